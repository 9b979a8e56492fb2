// The notice a recipient waits for, between two computers on one network service, on the bed of
// separate computers (test_bed): the service installed and run as its own user in a network
// namespace of its own, each program as its user with a private home, on a desktop of its own, in a
// namespace of its own, all joined only by the bed's network.
//
//   notice   Ann's composer opens with a small file ("Send with Pelorin"), she types Bea's address
//            and clicks SEND on her screen; the time from the click to the Notify call of Bea's
//            "Incoming!" notice on Bea's session bus (a recording notification server in place of
//            dunst). 20 sends, one at a time, each a second after the last one's notice; median and
//            99th percentile.
//
// Goals: median at most 250 ms, 99th percentile at most 1 s. The bed needs root.

#include <test_bed/Bed.h>
#include <test_desktop/DesktopHarness.h>
#include <test_desktop/PanelOnScreen.h>
#include <test_desktop/RunningProgram.h>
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

// A user at their computer on the bed: the program on its desktop, signed in to their account.
struct User {
  QString name;
  QString email;
  test_bed::Computer* computer = nullptr;
  RunningProgram* program = nullptr;
  std::unique_ptr<PanelOnScreen> panel;
};

// The user's computer with a tray, a window manager and an unlocked keyring (the recipient's also
// with the recording notification server), the account registered from elsewhere and stored as
// after an earlier sign-in; the program started and signed in.
bool setUp(test_bed::Bed& bed, User& user, QString const& name, bool records_notices, QString* error) {
  user.name = name;
  user.email = name + QStringLiteral("@example.org");
  user.computer = bed.addComputer(name);
  if (user.computer == nullptr) return *error = bed.lastError(), false;
  DesktopHarness& desktop = user.computer->desktop();
  if (!desktop.startTrayer() || !desktop.startWindowManager() || !desktop.startKeyring() ||
      (records_notices && !desktop.startRecorder(QStringLiteral("notifications"),
                                                 {QStringLiteral("actions"), QStringLiteral("body")})))
    return *error = desktop.lastError(), false;
  if (user.computer->registerAccount(QStringLiteral(PELORIN_E2E_PEER_PATH), user.email, kPassword, name,
                                     QStringLiteral("Bench")) == 0)
    return *error = user.computer->lastError(), false;
  RunningProgram::Options options;
  options.program = QStringLiteral(PELORIN_PROGRAM_PATH);
  user.program = &user.computer->program(options);
  user.panel = std::make_unique<PanelOnScreen>(*user.program);
  if (!user.program->storeAccount(user.email, kPassword) ||
      !user.program->setPreference(
          PAPrefKeys::addressbook_consent.key(),
          PAAddressBookSettings::consentText(PAAddressBookSettings::Consent::denied)) ||
      !user.program->start() || !user.program->waitUntilDocked())
    return *error = user.program->lastError(), false;
  if (!user.program->waitForLog(QStringLiteral(": completed login")))
    return *error = name + QStringLiteral(" never signed in"), false;
  return true;
}

// The "Incoming!" notices the recipient's recording notification server has had.
int incomingNotices(User& to) {
  auto const events = to.computer->desktop().recorderEvents(QStringLiteral("notifications"));
  return static_cast<int>(std::count_if(events.begin(), events.end(), [](QString const& line) {
    return line.startsWith(QStringLiteral("Notify")) && line.contains(QStringLiteral("Incoming!"));
  }));
}

bool xdotool(User& at, QStringList const& arguments) {
  return at.computer->desktop().run(QStringList{QStringLiteral("xdotool")} + arguments).exit_code == 0;
}

// Ann's composer with the file, Bea's address typed and made a token; then SEND, clicked again while
// the composer stays and no notice comes (a click before the button was enabled). From the click
// that sent to Bea's new "Incoming!" notice, in milliseconds, looking every 2 ms.
std::optional<double> noticeAfterSend(User& from, QString const& path, User& to) {
  int const seen = incomingNotices(to);
  if (from.program->secondStart({QStringLiteral("--send"), path}).exit_code != 0) return std::nullopt;
  auto const composer = from.program->waitForWindow();
  if (!composer || composer->geometry.width() != kWidth) return std::nullopt;
  if (!from.panel->click(kRecipientField) ||
      !xdotool(from, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), to.email}) ||
      !xdotool(from, {QStringLiteral("key"), QStringLiteral("Return")}))
    return std::nullopt;
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto const panel = from.panel->window();
    if (!panel) return std::nullopt;
    auto const clicked = Clock::now();
    from.panel->click(QPoint(kWidth - kSendButtonFromRight, panel->geometry.height() - kFooter / 2));
    // A click that sent closes the composer; one that did not leaves it, and is made again.
    while (Clock::now() - clicked < 30s) {
      if (incomingNotices(to) > seen)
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
    test_bed::Bed bed;
    if (!bed.start()) return state.SkipWithError(qPrintable(bed.lastError()));
    User ann, bea;
    QString error;
    if (!setUp(bed, ann, QStringLiteral("ann"), false, &error) ||
        !setUp(bed, bea, QStringLiteral("bea"), true, &error))
      return state.SkipWithError(qPrintable(error));
    QString const outbox = ann.computer->home() + QStringLiteral("/outbox");
    QDir().mkpath(outbox);
    if (!ann.computer->own(outbox)) return state.SkipWithError(qPrintable(ann.computer->lastError()));
    std::vector<double> times;
    for (int send_number = 0; send_number < kSends; ++send_number) {
      QString const path = outbox + QStringLiteral("/note-%1.txt").arg(send_number);
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly) || file.write("a note\n") != 7)
        return state.SkipWithError("no file");
      file.close();
      if (!ann.computer->own(path)) return state.SkipWithError(qPrintable(ann.computer->lastError()));
      auto const latency = noticeAfterSend(ann, path, bea);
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
    for (User* user : {&ann, &bea}) user->program->terminate();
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
