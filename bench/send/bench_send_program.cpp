// The running program's start-up and idle memory with 50,000 cards in the contacts folder,
// against the same program with an empty contacts folder, in the same run on the desktop test
// harness (Xvfb, trayer, a private session bus, gnome-keyring, the local service).
//
// Both homes hold a signed-in account and the address-book answer "suggest" (the question is not
// asked again), so the cards could be read; nothing should read them before a recipient field is
// used. Goal: start-up and resident size unchanged by the cards.
//
// Start-up: from the start of the process to its icon docked and to its sign-in completed, the two
// homes started in turn, rounds with the order turning each round; medians.
// Footprint: both run side by side; RSS and PSS 30 s after their start, and again after 30 s more
// of idling.

#include <PelorinApp/PAUserPrefs.h>
#include <bench_support/BenchSupport.h>
#include <bench_support/DesktopBench.h>
#include <bench_support/Disk.h>
#include <bench_support/Goals.h>
#include <test_desktop/DesktopHarness.h>
#include <test_desktop/RunningProgram.h>

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_desktop::DesktopHarness;
using test_desktop::RunningProgram;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr int kCards = 50000;
constexpr int kCardFiles = 500;
const QString kPassword = QStringLiteral("bench-pass");
const char* const kFirst[] = {"Ada", "Ben", "Cleo", "Dev", "Eve", "Finn", "Gus", "Hal",  "Ivy",
                              "Jo",  "Kit", "Lea",  "Max", "Ned", "Ola",  "Pia", "Quin", "Rae",
                              "Sam", "Tea", "Uma",  "Vic", "Wes", "Xia",  "Yan", "Zoe"};
const char* const kLast[] = {"Stone", "Brook", "Field", "Marsh", "Hill",  "Wood",  "Lake",
                             "Ford",  "Dale",  "Moor",  "Glen",  "Ridge", "Shore", "Vale",
                             "Heath", "Crane", "Finch", "Lark",  "Wren",  "Reed"};

// One home: its account, and whether its contacts folder holds the cards.
struct Home {
  const char* name;
  QString folder;
  QString email;
};

Home emptyHome() {
  return {"no cards", DesktopHarness::instance().root() + QStringLiteral("/no-cards"),
          QStringLiteral("bea@example.org")};
}
Home cardsHome() {
  return {"50,000 cards", DesktopHarness::instance().root() + QStringLiteral("/cards"),
          QStringLiteral("cy@example.org")};
}

std::unique_ptr<RunningProgram> launch(const Home& home) {
  RunningProgram::Options options;
  options.program = QStringLiteral(PELORIN_PROGRAM_PATH);
  options.home = home.folder;
  options.service_folder = DesktopHarness::instance().root() + QStringLiteral("/service");
  return std::make_unique<RunningProgram>(options);
}

// The cards where the program looks by default ($XDG_DATA_HOME/contacts), as a desktop's contacts
// program keeps them: several files of many cards.
bool writeCards(const QString& home) {
  const QString folder = home + QStringLiteral("/.local/share/contacts");
  if (!QDir().mkpath(folder)) return false;
  int i = 0;
  for (int f = 0; f < kCardFiles; ++f) {
    QFile file(QStringLiteral("%1/part-%2.vcf").arg(folder).arg(f));
    if (!file.open(QIODevice::WriteOnly)) return false;
    for (int c = 0; c < kCards / kCardFiles; ++c, ++i) {
      file.write(QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nN:%1%2;%3;;;\r\nFN:%3 %1%2\r\n"
                                "EMAIL;TYPE=home:person%4@example.org\r\nTEL;TYPE=cell:+49 30 %4\r\n"
                                "END:VCARD\r\n")
                     .arg(QLatin1String(kLast[(i / 26) % 20]))
                     .arg(i / 520)
                     .arg(QLatin1String(kFirst[i % 26]))
                     .arg(i)
                     .toUtf8());
    }
  }
  return true;
}

struct StartTimes {
  double docked_ms = -1;
  double signed_in_ms = -1;
};

StartTimes timeStart(const Home& home) {
  auto program = launch(home);
  StartTimes times;
  const auto start = Clock::now();
  if (!program->start() || !program->waitUntilDocked(60s)) return times;
  times.docked_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!program->waitForLog(QStringLiteral(": completed login"), 60s)) return times;
  times.signed_in_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // A crash at the end is no start to count.
  if (program->terminate() != 0) times.signed_in_ms = -1;
  return times;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_StartupWithCards(benchmark::State& state) {
  const std::vector<Home> homes = {emptyHome(), cardsHome()};
  for (auto _ : state) {
    // One start each first, untimed: cold caches stay out.
    for (const Home& home : homes) {
      if (timeStart(home).signed_in_ms < 0) {
        state.SkipWithError(
            (std::string(home.name) + ": did not start and sign in, or did not quit with status 0").c_str());
        return;
      }
    }
    std::vector<std::vector<double>> docked(homes.size()), signed_in(homes.size());
    for (int round = 0; round < kRounds; ++round) {
      for (size_t k = 0; k < homes.size(); ++k) {
        const size_t which = (k + static_cast<size_t>(round)) % homes.size();
        const StartTimes times = timeStart(homes[which]);
        if (times.signed_in_ms < 0) {
          state.SkipWithError(
              (std::string(homes[which].name) + ": did not start and sign in, or did not quit with status 0")
                  .c_str());
          return;
        }
        docked[which].push_back(times.docked_ms);
        signed_in[which].push_back(times.signed_in_ms);
      }
    }
    state.counters["docked_ms"] = median(docked[0]);
    state.counters["docked_cards_ms"] = median(docked[1]);
    state.counters["docked_x"] = median(docked[1]) / median(docked[0]);
    state.counters["signed_in_ms"] = median(signed_in[0]);
    state.counters["signed_in_cards_ms"] = median(signed_in[1]);
    state.counters["signed_in_x"] = median(signed_in[1]) / median(signed_in[0]);
    std::printf(
        "start-up, medians of %d: icon docked %.0f ms without cards, %.0f ms with 50,000 (%.2fx); "
        "signed in %.0f ms, %.0f ms (%.2fx)\n",
        kRounds, median(docked[0]), median(docked[1]), median(docked[1]) / median(docked[0]),
        median(signed_in[0]), median(signed_in[1]), median(signed_in[1]) / median(signed_in[0]));
  }
}
BENCHMARK(BM_StartupWithCards)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleMemoryWithCards(benchmark::State& state) {
  for (auto _ : state) {
    auto plain = launch(emptyHome());
    auto cards = launch(cardsHome());
    if (!plain->start() || !cards->start()) {
      state.SkipWithError("cannot start");
      return;
    }
    std::this_thread::sleep_for(30s);
    if (!plain->log().contains(QStringLiteral(": completed login")) ||
        !cards->log().contains(QStringLiteral(": completed login"))) {
      state.SkipWithError("a program did not sign in");
      return;
    }
    const auto read = [&](const char* when) {
      const double rss = bench_support::processRssKiB(plain->pid()).value_or(0) / 1024;
      const double rss_cards = bench_support::processRssKiB(cards->pid()).value_or(0) / 1024;
      const double pss = bench_support::processPssKiB(plain->pid()).value_or(0) / 1024;
      const double pss_cards = bench_support::processPssKiB(cards->pid()).value_or(0) / 1024;
      state.counters[std::string("rss_mib_") + when] = rss;
      state.counters[std::string("rss_cards_mib_") + when] = rss_cards;
      state.counters[std::string("pss_mib_") + when] = pss;
      state.counters[std::string("pss_cards_mib_") + when] = pss_cards;
      std::printf("%s: RSS %.1f MiB without cards, %.1f MiB with 50,000 (%+.1f MiB); PSS %.1f, %.1f MiB\n",
                  when, rss, rss_cards, rss_cards - rss, pss, pss_cards);
    };
    read("30s");
    std::this_thread::sleep_for(30s);
    read("60s");
  }
}
BENCHMARK(BM_IdleMemoryWithCards)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both homes: an account registered on the local service, its e-mail address in the program's
// preferences, its password in the keyring, the address-book answer given; the cards in one.
bool prepareHomes(QString* error) {
  auto& harness = DesktopHarness::instance();
  if (!harness.startTrayer() || !harness.startKeyring()) {
    *error = harness.lastError();
    return false;
  }
  for (const Home& home : {emptyHome(), cardsHome()}) {
    auto program = launch(home);
    if (RunningProgram::registerAccount(QStringLiteral(PELORIN_E2E_PEER_PATH), program->serviceFolder(),
                                        home.email, kPassword, QStringLiteral("Bench"),
                                        QStringLiteral("Home"), error) == 0)
      return false;
    if (!program->storeAccount(home.email, kPassword) ||
        !program->setPreference(PAPrefKeys::addressbook_consent.key(), QStringLiteral("suggest"))) {
      *error = program->lastError();
      return false;
    }
    if (!QDir().mkpath(home.folder + QStringLiteral("/.local/share/contacts"))) {
      *error = QStringLiteral("cannot make the contacts folder");
      return false;
    }
  }
  if (!writeCards(cardsHome().folder)) {
    *error = QStringLiteral("cannot write the cards");
    return false;
  }
  bench_support::quietDiskStart();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return bench_support::runOnDesktopHarness(argc, argv, QStringLiteral("bench_send_program"), [] {
    QString error;
    if (!prepareHomes(&error)) {
      std::fprintf(stderr, "bench_send_program: %s\n", qPrintable(error));
      return 1;
    }
    const auto runs = bench_support::runRecorded();
    // Unchanged by the cards: within the spread of starts, and within a MiB of memory.
    runs.counterAtMost("start-up to the docked icon with 50,000 cards", "BM_StartupWithCards", "docked_x",
                       1.1, "x without");
    runs.counterAtMost("start-up to the sign-in with 50,000 cards", "BM_StartupWithCards", "signed_in_x", 1.1,
                       "x without");
    if (runs.measured("resident size 60 s after start with 50,000 cards", "BM_IdleMemoryWithCards")) {
      const auto mib = [&](const char* counter) {
        return runs.counter("BM_IdleMemoryWithCards", counter).value_or(NAN);
      };
      bench_support::goalAtMost("resident size 60 s after start with 50,000 cards",
                                mib("rss_cards_mib_60s") - mib("rss_mib_60s"), 1, " MiB over without");
    }
    return 0;
  });
}
