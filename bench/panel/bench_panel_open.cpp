// The panel's opening in the running program, from the click on the tray icon to the panel drawn
// on the screen, for an account with a long history (50,000 transfers with 5,000 people) against
// an account with no transfer on the same service, in the same run on the desktop test harness
// (Xvfb, trayer, openbox, private buses, gnome-keyring, the local service).
//
// Each round starts the program afresh in each home (the order turning each round), waits until it
// has signed in and gone quiet, then opens the panel once ("first": the first opening of the
// program's life) and again kLaterOpens times ("later"), closing it with Escape in between. The
// click is sent through the X server's XTEST extension on the benchmark's own connection, so its
// moment is known; the panel counts as drawn when three lines of the screen across it show the
// panel's settled look (read once per home before the rounds), polled every 0.25 ms. Goals: first
// under 60 ms, later under 25 ms, with the long history; medians.

#include <bench_support/BenchSupport.h>
#include <bench_support/DesktopBench.h>
#include <bench_support/Goals.h>
#include <bench_support/LongHistory.h>
#include <test_desktop/DesktopHarness.h>
#include <test_desktop/RunningProgram.h>
#include <test_desktop/XConnection.h>

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using bench_support::LongHistory;
using bench_support::LongHistoryPerson;
using test_desktop::DesktopHarness;
using test_desktop::RunningProgram;
using test_desktop::XConnection;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr int kLaterOpens = 5;
constexpr int kPanelWidth = 320;
// The share of the sampled pixels that must show the settled look (a late avatar or badge may
// differ in a few).
constexpr double kDrawnShare = 0.9;
// Where the pointer rests between clicks: off the tray and off the panel.
constexpr int16_t kRestX = 20;
constexpr int16_t kRestY = 780;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t const n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Pointer and keyboard input through XTEST on our own connection: the request is sent when click()
// returns. (The extension's client library is not installed with its headers; its one request is
// small enough to send as it stands.)
class FakeInput {
 public:
  explicit FakeInput(XConnection& x) : x_(x) {
    xcb_query_extension_reply_t const* data = xcb_get_extension_data(x_.get(), &extension_);
    ok_ = data && data->present;
  }

  bool ok() const { return ok_; }

  void move(int16_t x, int16_t y) { send(kMotion, 0, x, y); }
  void click(int16_t x, int16_t y) {
    move(x, y);
    send(kButtonPress, 1, 0, 0);
    send(kButtonRelease, 1, 0, 0);
    xcb_flush(x_.get());
  }

 private:
  static constexpr uint8_t kButtonPress = 4;
  static constexpr uint8_t kButtonRelease = 5;
  static constexpr uint8_t kMotion = 6;
  static constexpr uint8_t kFakeInputRequest = 2;

  struct Request {
    uint8_t major_opcode = 0;  // filled in by xcb
    uint8_t minor_opcode = 0;  // filled in by xcb
    uint16_t length = 0;       // filled in by xcb
    uint8_t type = 0;
    uint8_t detail = 0;
    uint16_t pad0 = 0;
    uint32_t time = 0;  // now
    uint32_t root = 0;
    uint8_t pad1[8] = {};
    int16_t root_x = 0;
    int16_t root_y = 0;
    uint8_t pad2[7] = {};
    uint8_t device = 0;
  };
  static_assert(sizeof(Request) == 36);

  void send(uint8_t type, uint8_t detail, int16_t x, int16_t y) {
    Request request;
    request.type = type;
    request.detail = detail;
    request.root = x_.root();
    request.root_x = x;
    request.root_y = y;
    iovec parts[4] = {};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    xcb_protocol_request_t const protocol = {2, &extension_, kFakeInputRequest, 1};
    xcb_send_request(x_.get(), 0, parts + 2, &protocol);
  }

  static inline xcb_extension_t extension_ = {"XTEST", 0};
  XConnection& x_;
  bool ok_ = false;
};

// Three lines of the screen across the panel, at a quarter, half and three quarters of its height.
class PanelLines {
 public:
  PanelLines(XConnection& x, QRect panel) : x_(x), panel_(panel) {}

  std::vector<uint32_t> read() {
    std::vector<uint32_t> pixels;
    pixels.reserve(static_cast<size_t>(panel_.width()) * 3);
    xcb_get_image_cookie_t cookies[3];
    for (int i = 0; i < 3; ++i) {
      int16_t const y = static_cast<int16_t>(panel_.top() + panel_.height() * (i + 1) / 4);
      cookies[i] =
          xcb_get_image(x_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x_.root(), static_cast<int16_t>(panel_.left()),
                        y, static_cast<uint16_t>(panel_.width()), 1, ~0u);
    }
    for (auto cookie : cookies) {
      xcb_get_image_reply_t* reply = xcb_get_image_reply(x_.get(), cookie, nullptr);
      if (!reply) continue;
      auto const* data = reinterpret_cast<uint32_t const*>(xcb_get_image_data(reply));
      int const count = xcb_get_image_data_length(reply) / 4;
      for (int i = 0; i < count; ++i) pixels.push_back(data[i] & 0xffffffu);
      free(reply);
    }
    return pixels;
  }

  static double shareAlike(std::vector<uint32_t> const& a, std::vector<uint32_t> const& b) {
    if (a.empty() || a.size() != b.size()) return 0;
    size_t same = 0;
    for (size_t i = 0; i < a.size(); ++i) same += a[i] == b[i] ? 1 : 0;
    return static_cast<double>(same) / static_cast<double>(a.size());
  }

 private:
  XConnection& x_;
  QRect panel_;
};

// One home: its account on the long-history service, and what the screen shows around the panel.
struct Home {
  const char* name;
  QString folder;
  LongHistoryPerson account;
  QRect panel;
  QPoint icon;
  std::vector<uint32_t> closed;  // the lines with the panel closed
  std::vector<uint32_t> open;    // the lines with the panel open and settled
};

std::unique_ptr<RunningProgram> program(Home const& home, LongHistory const& history) {
  RunningProgram::Options options;
  options.program = QStringLiteral(PELORIN_PROGRAM_PATH);
  options.home = home.folder;
  options.service_folder = history.serviceFolder();
  return std::make_unique<RunningProgram>(options);
}

// Starts the program in the home (whose account is stored) and waits until it has signed in.
std::unique_ptr<RunningProgram> launch(Home const& home, LongHistory const& history, QString* error) {
  auto program = ::program(home, history);
  if (!program->start() || !program->waitUntilDocked() ||
      !program->waitForLog(QStringLiteral(": completed login"), 120s)) {
    *error = QStringLiteral("%1: %2; the log ends: %3")
                 .arg(QString::fromLatin1(home.name), program->lastError(), program->log().right(1500));
    return nullptr;
  }
  // The sign-in fills the models: the user opens the panel once that is over.
  double cpu = bench_support::processCpuMs(program->pid()).value_or(0);
  for (auto const start = Clock::now(); Clock::now() - start < 60s;) {
    std::this_thread::sleep_for(500ms);
    double const now = bench_support::processCpuMs(program->pid()).value_or(0);
    if (now - cpu <= 10) break;
    cpu = now;
  }
  return program;
}

// Waits until the lines show `look` (or the time runs out); the milliseconds from `start`, or a
// negative value.
double waitForLook(PanelLines& lines, std::vector<uint32_t> const& look, Clock::time_point start,
                   std::chrono::milliseconds limit = 5s) {
  while (Clock::now() - start < limit) {
    if (PanelLines::shareAlike(lines.read(), look) >= kDrawnShare) return msSince(start);
    std::this_thread::sleep_for(250us);
  }
  return -1;
}

bool pressEscape() {
  return DesktopHarness::instance()
             .run({QStringLiteral("xdotool"), QStringLiteral("key"), QStringLiteral("Escape")})
             .exit_code == 0;
}

// Learns where the panel opens and how it looks, untimed, in a first start of the home (which
// also warms the caches the timed starts find warm).
bool learnPanel(Home& home, LongHistory const& history, XConnection& x, FakeInput& input, QString* error) {
  if (!history.storeAccount(*::program(home, history), home.account, error)) return false;
  auto program = launch(home, history, error);
  if (!program) return false;
  auto const icon = program->iconGeometry();
  if (!icon) {
    *error = QStringLiteral("%1: no icon").arg(QString::fromLatin1(home.name));
    return false;
  }
  home.icon = icon->center();
  input.move(kRestX, kRestY);
  xcb_flush(x.get());
  std::this_thread::sleep_for(300ms);
  input.click(static_cast<int16_t>(home.icon.x()), static_cast<int16_t>(home.icon.y()));
  std::optional<RunningProgram::Window> panel;
  for (auto const start = Clock::now(); !panel && Clock::now() - start < 20s;) {
    auto const window = program->waitForWindow({}, 1s);
    if (window && window->geometry.width() == kPanelWidth) panel = window;
  }
  if (!panel) {
    *error = QStringLiteral("%1: the panel did not open").arg(QString::fromLatin1(home.name));
    return false;
  }
  home.panel = panel->geometry;
  input.move(kRestX, kRestY);
  xcb_flush(x.get());
  std::this_thread::sleep_for(500ms);
  PanelLines lines(x, home.panel);
  home.open = lines.read();
  if (!pressEscape() || !program->waitForNoWindow({}, 20s)) {
    *error = QStringLiteral("%1: the panel did not close").arg(QString::fromLatin1(home.name));
    return false;
  }
  home.closed = lines.read();
  if (PanelLines::shareAlike(home.open, home.closed) > 1 - kDrawnShare) {
    *error = QStringLiteral("%1: the panel's lines look like the desktop under them")
                 .arg(QString::fromLatin1(home.name));
    return false;
  }
  if (program->terminate() != 0) {
    *error = QStringLiteral("%1: the program did not quit with status 0").arg(QString::fromLatin1(home.name));
    return false;
  }
  return true;
}

// One opening: the milliseconds from the click to the panel drawn, then the panel closed again.
double timeOpening(Home const& home, RunningProgram& program, XConnection& x, FakeInput& input) {
  PanelLines lines(x, home.panel);
  if (waitForLook(lines, home.closed, Clock::now()) < 0) return -1;
  input.click(static_cast<int16_t>(home.icon.x()), static_cast<int16_t>(home.icon.y()));
  auto const clicked = Clock::now();
  double const ms = waitForLook(lines, home.open, clicked);
  input.move(kRestX, kRestY);
  xcb_flush(x.get());
  if (ms < 0) return -1;
  // Past the opening fade, as a user looks before closing.
  std::this_thread::sleep_for(600ms);
  if (!pressEscape() || !program.waitForNoWindow({}, 20s, 300ms)) return -1;
  return ms;
}

struct Times {
  std::vector<double> first;
  std::vector<double> later;
};

void BM_PanelOpen(benchmark::State& state) {
  auto& harness = DesktopHarness::instance();
  QString error;
  auto const history = LongHistory::prepare(harness.root() + QStringLiteral("/service"), &error);
  if (!history) {
    state.SkipWithError(("long history: " + error).toStdString().c_str());
    return;
  }
  XConnection x;
  FakeInput input(x);
  if (!x.ok() || !input.ok()) {
    state.SkipWithError("no X connection with XTEST");
    return;
  }
  std::vector<Home> homes = {
      {"long history", harness.root() + QStringLiteral("/long-history"), history->user(), {}, {}, {}, {}},
      {"no transfers",
       harness.root() + QStringLiteral("/no-transfers"),
       history->emptyUser(),
       {},
       {},
       {},
       {}},
  };
  for (auto _ : state) {
    for (auto& home : homes) {
      if (!learnPanel(home, *history, x, input, &error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
      }
    }
    std::vector<Times> times(homes.size());
    for (int round = 0; round < kRounds; ++round) {
      for (size_t k = 0; k < homes.size(); ++k) {
        size_t const which = (k + static_cast<size_t>(round)) % homes.size();
        Home const& home = homes[which];
        auto program = launch(home, *history, &error);
        if (!program) {
          state.SkipWithError(error.toStdString().c_str());
          return;
        }
        for (int open = 0; open <= kLaterOpens; ++open) {
          double const ms = timeOpening(home, *program, x, input);
          if (ms < 0) {
            state.SkipWithError((std::string(home.name) + ": the panel was not drawn").c_str());
            return;
          }
          (open == 0 ? times[which].first : times[which].later).push_back(ms);
        }
        if (!bench_support::quitCleanly(program->terminate(), home.name, state)) return;
      }
    }
    double const first = median(times[0].first);
    double const later = median(times[0].later);
    double const empty_first = median(times[1].first);
    double const empty_later = median(times[1].later);
    state.counters["first_ms"] = first;
    state.counters["later_ms"] = later;
    state.counters["empty_first_ms"] = empty_first;
    state.counters["empty_later_ms"] = empty_later;
    state.counters["first_x"] = empty_first > 0 ? first / empty_first : 0;
    state.counters["later_x"] = empty_later > 0 ? later / empty_later : 0;
    std::printf(
        "panel open, from the click to the panel drawn, medians of %d first and %d later openings: "
        "50,000 transfers first %.1f ms, later %.1f ms; no transfers first %.1f ms, later %.1f ms "
        "(%.2fx, %.2fx)\n",
        kRounds, kRounds * kLaterOpens, first, later, empty_first, empty_later,
        empty_first > 0 ? first / empty_first : 0, empty_later > 0 ? later / empty_later : 0);
  }
}
BENCHMARK(BM_PanelOpen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The program must log its sign-in, which a narrower log level given to the benchmark would hide.
  unsetenv("VESK_LOG");
  return bench_support::runOnDesktopHarness(argc, argv, QStringLiteral("bench_panel_open"), [] {
    auto& harness = DesktopHarness::instance();
    if (!harness.startTrayer() || !harness.startWindowManager() || !harness.startKeyring()) {
      std::fprintf(stderr, "bench_panel_open: %s\n", qPrintable(harness.lastError()));
      return 1;
    }
    const auto runs = bench_support::runRecorded();
    runs.counterAtMost("panel open with 50,000 transfers, first, from the click to the panel drawn",
                       "BM_PanelOpen", "first_ms", 60, " ms");
    runs.counterAtMost("panel open with 50,000 transfers, later, from the click to the panel drawn",
                       "BM_PanelOpen", "later_ms", 25, " ms");
    return 0;
  });
}
