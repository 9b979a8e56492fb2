// The notice a recipient waits for, between two machines on one network service: the real
// pelorin-service on a private PostgreSQL, and two real programs with homes of their own, each
// reaching the service over a link of its own (a loopback relay), on the desktop test harness.
//
//   notice   Ann's composer opens with a small file ("Send with Pelorin"), she types Bea's address
//            and clicks SEND; the time from the click to the Notify call of Bea's "Incoming!"
//            notice on the session bus (a recording notification server in place of dunst). 20
//            sends, one at a time, each a second after the last one's notice; median and 99th
//            percentile.
//
// Goals: median at most 250 ms, 99th percentile at most 1 s.

#include <test_desktop/DesktopHarness.h>
#include <test_desktop/PanelOnScreen.h>
#include <test_desktop/RunningProgram.h>
#include <test_postgres/Cluster.h>
#include <test_service/ServiceLink.h>
#include <test_service/ServiceProcess.h>
#include <test_wait/WaitUntil.h>

#include <PelorinApp/PAAddressBookSettings.h>
#include <PelorinApp/PAUserPrefs.h>

#include <bench_support/DesktopBench.h>
#include <bench_support/Goals.h>
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace test_desktop::panel_layout;
using Clock = std::chrono::steady_clock;
using test_desktop::DesktopHarness;
using test_desktop::PanelOnScreen;
using test_desktop::RunningProgram;

QString const kPassword = QStringLiteral("bench-pass-1");
constexpr int kSends = 20;
// The composer's recipient field, and its send button at the bottom right.
constexpr QPoint kRecipientField(160, 62);
constexpr int kSendButtonFromRight = 30;

DesktopHarness& harness() { return DesktopHarness::instance(); }

// A program with its own home on its own link to the service, its account registered and kept in
// the keyring as after an earlier sign-in.
struct Machine {
  QString name;
  QString email;
  std::unique_ptr<test_service::ServiceLink> link;
  std::unique_ptr<RunningProgram> program;
  std::unique_ptr<PanelOnScreen> panel;
};

bool setUp(Machine& machine, QString const& name, test_service::ServiceProcess& service, QString* error) {
  machine.name = name;
  machine.email = name + QStringLiteral("@example.org");
  machine.link = std::make_unique<test_service::ServiceLink>(service.port());
  auto const environment = [&](unsigned short port) {
    return QStringList{
        QStringLiteral("PELORIN_SERVICE_URL=https://127.0.0.1:%1").arg(port),
        QStringLiteral("PELORIN_SERVICE_FINGERPRINT=") + QString::fromStdString(service.fingerprint())};
  };
  RunningProgram::Options options;
  options.program = QStringLiteral(PELORIN_PROGRAM_PATH);
  options.home = harness().home() + QLatin1Char('/') + name;
  options.service_folder = options.home + QStringLiteral("/unused-service-folder");
  options.environment = environment(machine.link->port());
  machine.program = std::make_unique<RunningProgram>(options);
  machine.panel = std::make_unique<PanelOnScreen>(*machine.program);
  if (RunningProgram::registerAccount(QStringLiteral(PELORIN_E2E_PEER_PATH), options.service_folder,
                                      machine.email, kPassword, name, QStringLiteral("Bench"), error,
                                      environment(service.port())) == 0)
    return false;
  if (!machine.program->storeAccount(machine.email, kPassword) ||
      !machine.program->setPreference(
          PAPrefKeys::addressbook_consent.key(),
          PAAddressBookSettings::consentText(PAAddressBookSettings::Consent::denied)) ||
      !machine.program->start() || !machine.program->waitUntilDocked())
    return *error = machine.program->lastError(), false;
  if (!machine.program->waitForLog(QStringLiteral(": completed login")))
    return *error = name + QStringLiteral(" never signed in"), false;
  return true;
}

// The "Incoming!" notices the recording notification server has had (the recipient's: the sender's
// notices say other things).
int incomingNotices() {
  auto const events = harness().recorderEvents(QStringLiteral("notifications"));
  return static_cast<int>(std::count_if(events.begin(), events.end(), [](QString const& line) {
    return line.startsWith(QStringLiteral("Notify")) && line.contains(QStringLiteral("Incoming!"));
  }));
}

bool xdotool(QStringList const& arguments) {
  return harness().run(QStringList{QStringLiteral("xdotool")} + arguments).exit_code == 0;
}

// Ann's composer with the file, Bea's address typed and made a token; then SEND, clicked again while
// the composer stays and no notice comes (a click before the button was enabled). From the click
// that sent to Bea's new "Incoming!" notice, in milliseconds, looking every 2 ms.
std::optional<double> noticeAfterSend(Machine& from, QString const& path, QString const& to) {
  int const seen = incomingNotices();
  if (from.program->secondStart({QStringLiteral("--send"), path}).exit_code != 0) return std::nullopt;
  auto const composer = from.program->waitForWindow();
  if (!composer || composer->geometry.width() != kWidth) return std::nullopt;
  if (!from.panel->click(kRecipientField) ||
      !xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), to}) ||
      !xdotool({QStringLiteral("key"), QStringLiteral("Return")}))
    return std::nullopt;
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto const panel = from.panel->window();
    if (!panel) return std::nullopt;
    auto const clicked = Clock::now();
    from.panel->click(QPoint(kWidth - kSendButtonFromRight, panel->geometry.height() - kFooter / 2));
    // A click that sent closes the composer; one that did not leaves it, and is made again.
    while (Clock::now() - clicked < 30s) {
      if (incomingNotices() > seen)
        return std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
      if (Clock::now() - clicked > 1500ms && from.panel->window()) break;
      std::this_thread::sleep_for(2ms);
    }
  }
  return std::nullopt;
}

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  auto const rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, rank > 0 ? rank - 1 : 0)];
}

std::optional<double> median_ms, p99_ms;

void notice(benchmark::State& state) {
  for (auto _ : state) {
    if (!harness().startTrayer() || !harness().startKeyring() ||
        !harness().startRecorder(QStringLiteral("notifications"),
                                 {QStringLiteral("actions"), QStringLiteral("body")}))
      return state.SkipWithError(qPrintable(harness().lastError()));
    std::string const database = test_postgres::Cluster::shared().create_database();
    test_service::ServiceProcess service({"--database", database, "--data-folder",
                                          (harness().home() + QStringLiteral("/service-data")).toStdString(),
                                          "--listen", "127.0.0.1:0"});
    if (!service.listening()) return state.SkipWithError(service.errors().c_str());
    Machine ann, bea;
    QString error;
    if (!setUp(ann, QStringLiteral("ann"), service, &error) ||
        !setUp(bea, QStringLiteral("bea"), service, &error))
      return state.SkipWithError(qPrintable(error));
    QString const outbox = ann.program->home() + QStringLiteral("/outbox");
    QDir().mkpath(outbox);
    std::vector<double> times;
    for (int send_number = 0; send_number < kSends; ++send_number) {
      QString const path = outbox + QStringLiteral("/note-%1.txt").arg(send_number);
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly) || file.write("a note\n") != 7)
        return state.SkipWithError("no file");
      file.close();
      auto const latency = noticeAfterSend(ann, path, bea.email);
      if (!latency) return state.SkipWithError("the send did not go, or no notice came for Bea");
      times.push_back(*latency);
      std::printf("send %d: %.0f ms\n", send_number + 1, times.back());
      test_wait::runEventLoopFor(1s);
    }
    median_ms = percentile(times, 0.5);
    p99_ms = percentile(times, 0.99);
    state.SetIterationTime(*median_ms / 1000);
    state.counters["median_ms"] = *median_ms;
    state.counters["p99_ms"] = *p99_ms;
    state.counters["max_ms"] = percentile(times, 1);
    for (Machine* machine : {&ann, &bea}) machine->program->terminate();
  }
}

}  // namespace

BENCHMARK(notice)->Name("notice")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return bench_support::runOnDesktopHarness(argc, argv, QStringLiteral("bench_notice_latency"), [] {
    auto const runs = bench_support::runRecorded();
    if (!runs.measured("a notice from SEND to the recipient's desktop", "notice") || !median_ms) return 0;
    bench_support::goalAtMost("a notice from SEND to the recipient's desktop, median", *median_ms, 250,
                              " ms");
    bench_support::goalAtMost("a notice from SEND to the recipient's desktop, 99th percentile", *p99_ms, 1000,
                              " ms");
    return 0;
  });
}
