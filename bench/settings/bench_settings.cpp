// The settings window, its panes and the tutorial against plain widgets in the same run, offscreen.
//
// First paint: construct, lay out and render each pane into an image, against a plain widget
// with as many labels. Memory: the process's resident size (VmRSS) before and after opening the
// settings window through its three panes and closing it, while the instance lives and after it
// is dropped, and before and after a tutorial played through its five pages; the baselines are a
// QMainWindow with three plain panes of the same sizes and a plain window of the tutorial's size.
// The avatar drop: the main thread's time for a dropped 12-megapixel JPEG against QImageReader
// reading the same file.

#include "PelorinOnboarding/PelorinOnboardingWindowController.h"
#include "PelorinSettings/PelorinSettingsAccountView.h"
#include "PelorinSettings/PelorinSettingsGeneralView.h"
#include "PelorinSettings/PelorinSettingsScreenshotView.h"
#include "PelorinSettings/PelorinSettingsWindow.h"

#include <Vorn/PelorinUser.h>

#include <platform/desktop/FakeHotKeyService.h>
#include <platform/desktop/RecordingWorkspace.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMainWindow>
#include <QMimeData>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <bench_support/BenchSupport.h>
#include <bench_support/Goals.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using bench_support::drainMain;
using bench_support::rssKiB;

// Measures how long the settings panes take to paint, how much memory the settings window and the
// tutorial leave behind, and how long a dropped picture holds the main thread. The panes are built
// from stub services and a delegate that does nothing, so their timings include no server work.
// Each benchmark publishes its figures as times or named counters; main runs the benchmarks first
// and then looks these up by benchmark and counter name to hold them against limits. Renaming a
// benchmark, a counter or a pane index therefore means changing main too.
class NoDelegate : public PelorinSettingsGeneralProtocol, public PelorinSettingsAccountProtocol {
 public:
  bool pelorinInLoginItems(PelorinSettingsGeneralView*) override { return true; }
  void setPelorinInLoginItems(PelorinSettingsGeneralView*, bool) override {}
  bool stayAwake(PelorinSettingsGeneralView*) override { return true; }
  void setStayAwake(PelorinSettingsGeneralView*, bool) override {}
  void checkForUpdate(PelorinSettingsGeneralView*) override {}
  // The benchmarks that pass this delegate use a pane on its own, without a settings window, so
  // there is none to return.
  QWidget* getWindow(PelorinSettingsAccountView*) override { return nullptr; }
  void closeSettingsWindow(PelorinSettingsAccountView*) override {}
};

// Services without a framework: a signed-in user with a name, no calls to the servers.
PelorinSettingsServices benchServices() {
  PelorinSettingsServices s;
  auto user = PelorinUser::create(
      PelorinUser::Init{.id_ = 0, .fullname = QStringLiteral("Ann Smith"), .handle = QStringLiteral("ann")});
  s.connected = [] { return true; };
  // The lambda captures the user by value, so repeated calls return the same user after this
  // function has returned.
  s.me = [user] { return user; };
  s.selfEmail = [] { return QStringLiteral("ann@example.org"); };
  // This setter and the next three drop their handler without calling it, so no success or failure
  // is ever reported back to the pane.
  s.setSelfFullname = [](const QString&, PelorinResultHandler) {};
  s.setSelfHandle = [](const QString&, PelorinResultHandler) {};
  s.changeFromPassword = [](const QString&, const QString&, PelorinResultHandler) {};
  s.setSelfAvatar = [](const QImage&, PelorinResultHandler) {};
  s.webLoginToken = [](PelorinSettingsServices::TokenCompletion) {};
  s.updateKeychainPassword = [](const QString&, const QString&) {};
  s.workspace = std::make_shared<platform::RecordingWorkspace>();
  s.downloadDestination = [] { return QStringLiteral("/tmp"); };
  s.setDownloadDestination = [](const QString&) {};
  s.soundsEnabled = [] { return true; };
  s.setSoundsEnabled = [](bool) {};
  s.updateDevices = [] {};
  s.thisDeviceName = [] { return QStringLiteral("laptop"); };
  s.setThisDeviceName = [](const QString&) {};
  // Any path counts as writable, so the answer does not depend on the disk of the machine running
  // the benchmark.
  s.isWritableFolder = [](const QString&) { return true; };
  s.screenshotWatch = [] { return false; };
  s.setScreenshotWatch = [](bool) {};
  // An empty optional stands for no shortcut set; the area shortcut below starts the same way.
  s.fullscreenShortcut = [] { return std::optional<PelorinKeyboardShortcut>(); };
  s.setFullscreenShortcut = [](std::optional<PelorinKeyboardShortcut>) {};
  s.areaShortcut = [] { return std::optional<PelorinKeyboardShortcut>(); };
  s.setAreaShortcut = [](std::optional<PelorinKeyboardShortcut>) {};
  auto hot_keys = std::make_shared<platform::FakeHotKeyService>();
  s.hotKeys = [hot_keys] { return std::shared_ptr<platform::HotKeyService>(hot_keys); };
  return s;
}

// Panes are handed the delegate's address, so callers declare the delegate before the pane and it
// is destroyed after it. Any index other than 0 or 1 gives the screenshot pane.
std::unique_ptr<PelorinSettingsViewController> makePane(int which, NoDelegate& delegate) {
  switch (which) {
    case 0:
      return std::make_unique<PelorinSettingsAccountView>(&delegate, benchServices());
    case 1:
      return std::make_unique<PelorinSettingsGeneralView>(&delegate, benchServices());
    default:
      return std::make_unique<PelorinSettingsScreenshotView>(benchServices());
  }
}

// Indexed by the same number as makePane's switch; the order of the two has to stay equal or
// labels and goals name the wrong pane.
const char* kPaneNames[] = {"account", "general", "screenshots"};

// Construction, the image's allocation and the pane's destruction all fall inside the timed loop,
// so a slow constructor shows up here as much as slow painting does.
void BM_PaneFirstPaint(benchmark::State& state) {
  NoDelegate delegate;
  const int which = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto pane = makePane(which, delegate);
    // The pane is never shown, so nothing else gives it its size; the image below is made from
    // that size.
    pane->resize(pane->startSize().toSize());
    QImage image(pane->size(), QImage::Format_ARGB32_Premultiplied);
    pane->render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.SetLabel(kPaneNames[which]);
}
// DenseRange(0, 2) registers the arguments 0, 1 and 2, which end the run names, as in
// BM_PaneFirstPaint/1 for the general pane. main builds the same names.
BENCHMARK(BM_PaneFirstPaint)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// A plain widget with as many labels as the pane has child widgets.
void BM_PlainWidgetFirstPaint(benchmark::State& state) {
  NoDelegate delegate;
  const int which = static_cast<int>(state.range(0));
  const auto reference = makePane(which, delegate);
  // findChildren searches recursively, so nested widgets count too. The reference pane is built
  // before the loop and costs the baseline no time.
  const auto children = reference->findChildren<QWidget*>().size();
  const QSize size = reference->startSize().toSize();
  for (auto _ : state) {
    QWidget plain;
    auto* layout = new QVBoxLayout(&plain);
    for (qsizetype i = 0; i < children; ++i) layout->addWidget(new QLabel(QStringLiteral("Label %1").arg(i)));
    plain.resize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    plain.render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.SetLabel(kPaneNames[which]);
}
BENCHMARK(BM_PlainWidgetFirstPaint)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_SettingsWindowMemory(benchmark::State& state) {
  PelorinSettingsWindow::setServices(benchServices());
  for (auto _ : state) {
    // The baseline first: a main window with three plain panes of the same sizes.
    const double plain_before = rssKiB();
    {
      // The block destroys this window before plain_after is read, so the difference is what the
      // process kept, not what an open window uses.
      QMainWindow plain;
      auto* content = new QWidget;
      auto* layout = new QVBoxLayout(content);
      // Three panes of 12 labels each make 36 labels.
      for (int h : {380, 330, 280}) {
        auto* pane = new QWidget;
        pane->setFixedHeight(h);
        auto* inner = new QVBoxLayout(pane);
        for (int i = 0; i < 12; ++i) inner->addWidget(new QLabel(QStringLiteral("Label")));
        layout->addWidget(pane);
      }
      // The content widget was created without a parent; the main window takes ownership here and
      // deletes it, panes included.
      plain.setCentralWidget(content);
      plain.show();
      drainMain();
      plain.close();
    }
    const double plain_after = rssKiB();

    // One cycle: opened through its three panes, closed (the instance lives), dropped.
    auto cycle = [] {
      // Both results are differences from this one reading. With 100000 KiB before, 102048 after
      // closing and 100512 after the drop, the cycle returns 2048 and 512.
      const double before = rssKiB();
      auto* window = PelorinSettingsWindow::sharedInstance();
      window->showWindow();
      window->accountClicked();
      window->screenshotsClicked();
      window->generalClicked();
      drainMain();
      window->close();
      const double living = rssKiB();
      // Dropping has to follow the living reading and precede the last one. It also makes the next
      // cycle start without the old instance.
      PelorinSettingsWindow::dropSharedInstance();
      return std::pair<double, double>(living - before, rssKiB() - before);
    };
    const auto [first_living, first_dropped] = cycle();
    // What the first cycle loaded once for the whole process is already in this cycle's starting
    // value, so growth here points to memory kept on every opening.
    const auto [second_living, second_dropped] = cycle();
    state.counters["first_living_kib"] = first_living;
    state.counters["first_dropped_kib"] = first_dropped;
    state.counters["again_living_kib"] = second_living;
    state.counters["again_dropped_kib"] = second_dropped;
    state.counters["plain_after_kib"] = plain_after - plain_before;
  }
}
// One iteration only: the counters are overwritten on each pass, and in a second pass the "first"
// cycle would no longer be the first.
BENCHMARK(BM_SettingsWindowMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TutorialMemory(benchmark::State& state) {
  for (auto _ : state) {
    const double before = rssKiB();
    double playing = 0;
    {
      auto tutorial = PelorinOnboardingWindowController::create();
      tutorial->showWindow();
      // Only pages two to five are stepped through explicitly, after showWindow has run.
      const std::vector<PWOnboardingAbstractViewController*> pages{
          tutorial->onboarding_2(), tutorial->onboarding_3(), tutorial->onboarding_4(),
          tutorial->onboarding_5()};
      for (auto* page : pages) {
        tutorial->showOnboardingController(page, false, false);
        drainMain();
      }
      // Events are processed for at least 300 ms, so that timer-driven work of the last page gets
      // to run before the memory is read.
      QElapsedTimer frames;
      frames.start();
      while (frames.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      // Read while the tutorial is still shown; the closed figure is read only after the block has
      // released this function's hold on it.
      playing = rssKiB();
      tutorial->hide();
    }
    const double closed = rssKiB();
    state.counters["playing_kib"] = playing - before;
    state.counters["after_close_kib"] = closed - before;
  }
}
BENCHMARK(BM_TutorialMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

QString bigJpeg(const QTemporaryDir& dir) {
  const QString path = dir.filePath(QStringLiteral("photo.jpg"));
  if (QFile::exists(path)) return path;
  QImage image(4000, 3000, QImage::Format_RGB32);
  auto* random = QRandomGenerator::global();
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    // Red and green step once every 8 pixels and wrap after 2048: x = 2100 gives 262 % 256 = 6.
    // The blue noise, 0 to 63, keeps the JPEG from shrinking to almost nothing, as flat areas
    // would.
    for (int x = 0; x < image.width(); ++x) line[x] = qRgb((x / 8) % 256, (y / 8) % 256, random->bounded(64));
  }
  image.save(path, "JPG", 80);
  return path;
}

void BM_AvatarDropMainThread(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = bigJpeg(dir);
  NoDelegate delegate;
  PelorinSettingsAccountView pane(&delegate, benchServices());
  for (auto _ : state) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    QEventLoop decoded;
    // Connected before the drop is sent, so the signal has its receiver in time. The connection
    // ends with the local event loop, so iterations do not pile up receivers on the shared pane.
    QObject::connect(pane.avatar(), &PelorinSettingsAvatarView::dropFinished, &decoded, &QEventLoop::quit);
    QElapsedTimer main_thread;
    main_thread.start();
    // A drag enter comes before the drop, as in a real drag, and its handling counts towards the
    // measured time.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pane.avatar(), &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pane.avatar(), &drop);
    // Taken before the wait below, so time spent waiting for dropFinished is not included.
    double spent = static_cast<double>(main_thread.nsecsElapsed());
    state.PauseTiming();
    // Limits the wait to 30 seconds if dropFinished does not come; the timer is bound to the loop
    // object and goes away with it.
    QTimer::singleShot(30000, &decoded, &QEventLoop::quit);
    decoded.exec();
    state.ResumeTiming();
    // The decoded image's arrival: cropping and drawing the round avatar, on the main thread.
    state.counters["file_bytes"] = static_cast<double>(QFile(path).size());
    // Manual time is given in seconds: 12,000,000 ns become 0.012 s, reported as 12 ms.
    state.SetIterationTime(spent / 1e9);
  }
}
BENCHMARK(BM_AvatarDropMainThread)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_QImageReaderBaseline(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = bigJpeg(dir);
  for (auto _ : state) {
    // A new reader for each pass, so opening the file is timed together with the full-size decode.
    QImageReader reader(path);
    QImage image = reader.read();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_QImageReaderBaseline)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform plugin when constructed. A value
  // already in the environment is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  const auto runs = bench_support::runRecorded();
  using Time = bench_support::RecordedRuns::Time;
  for (int pane = 0; pane < 3; ++pane)
    runs.msAtMost(std::string(kPaneNames[pane]) + " pane's first paint, wall",
                  "BM_PaneFirstPaint/" + std::to_string(pane), 16, Time::Wall);
  const std::string window = "settings window opened and closed, instance alive";
  const std::string dropped = "settings window after the sign-out drop";
  // The round's name is also the counter's prefix: "again" looks up again_living_kib and
  // again_dropped_kib. The counters are in KiB and the limits in MiB, hence the 1024.
  for (const std::string round : {"first", "again"}) {
    runs.counterAtMost(window + ", " + round, "BM_SettingsWindowMemory", round + "_living_kib", 3, " MiB",
                       1024);
    runs.counterAtMost(dropped + ", " + round, "BM_SettingsWindowMemory", round + "_dropped_kib", 1, " MiB",
                       1024);
  }
  runs.counterAtMost("tutorial after closing", "BM_TutorialMemory", "after_close_kib", 5, " MiB", 1024);
  runs.msAtMost("dropped 12-megapixel picture, main thread", "BM_AvatarDropMainThread", 16, Time::Wall);
  benchmark::Shutdown();
  // Done while app still exists, because widgets must not outlive QApplication.
  PelorinSettingsWindow::dropSharedInstance();
  return 0;
}
