// The size count of the composer's file list over a 100,000-file tree against a bare
// std::filesystem walk summing the same sizes; how long a cancelled count takes to stop; the
// composer's opening to its first paint against an empty page's, also with 50,000 contacts in the
// framework's user manager; the main thread's part of showing the favourites overlay with 50,000
// contacts, the people worked out on the spot or beforehand during the drag's delay, against an
// overlay with nobody to show.

#include <PelorinApp/PAViewController.h>
#include <PelorinSend/PAFavouritesSendViewController.h>
#include <PelorinSend/PAUserSearchViewController.h>
#include <PelorinSend/PelorinAddressBookAccess.h>
#include <PelorinSend/PelorinSendViewController.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>
#include <bench_support/BenchSupport.h>
#include <bench_support/Disk.h>
#include <bench_support/Goals.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

constexpr int kFiles = 100'000;
constexpr int kPerFolder = 100;

// 1,000 folders of 100 small files each, made once per run.
const QString& tree() {
  static QTemporaryDir dir;
  static bool made = false;
  if (!made) {
    for (int f = 0; f < kFiles / kPerFolder; ++f) {
      const QString folder = dir.filePath(QStringLiteral("d%1").arg(f));
      QDir().mkpath(folder);
      for (int i = 0; i < kPerFolder; ++i) {
        QFile file(QStringLiteral("%1/f%2").arg(folder).arg(i));
        file.open(QIODevice::WriteOnly);
        file.write("12345", (f + i) % 5 + 1);
      }
    }
    made = true;
    // The tree's write-back done before anything is timed.
    bench_support::quietDiskStart();
  }
  static const QString path = dir.path();
  return path;
}

void SizeCount_Pelorin(benchmark::State& state) {
  const QStringList paths{tree()};
  for (auto _ : state) {
    auto total = PelorinSendFilesViewController::countSize(paths, [] { return false; });
    benchmark::DoNotOptimize(total);
  }
}

void SizeCount_BareWalk(benchmark::State& state) {
  const std::filesystem::path root(tree().toStdString());
  for (auto _ : state) {
    uint64_t total = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file(error)) total += it->file_size(error);
    }
    benchmark::DoNotOptimize(total);
  }
}

// From the cancel request to the count's return, while it walks the tree.
void SizeCount_CancelLatency(benchmark::State& state) {
  const QStringList paths{tree()};
  for (auto _ : state) {
    std::atomic<bool> cancelled{false};
    std::atomic<int64_t> stopped_at{0};
    std::thread counter([&] {
      PelorinSendFilesViewController::countSize(paths, [&] { return cancelled.load(); });
      stopped_at = std::chrono::steady_clock::now().time_since_epoch().count();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto asked = std::chrono::steady_clock::now();
    cancelled = true;
    counter.join();
    const auto latency =
        std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(stopped_at.load())) - asked;
    state.SetIterationTime(std::chrono::duration<double>(latency).count());
  }
}

struct NoCoordinator : PelorinSendViewProtocol {
  QStringList sendViewWantsFileList(PelorinSendViewController*) override { return {}; }
  void sendView(PelorinSendViewController*, int64_t) override {}
  void sendViewWantsOpenFileDialogBox(PelorinSendViewController*) override {}
  void sendView(PelorinSendViewController*, const QStringList&) override {}
  QList<uint32_t> sendView(PelorinSendViewController*, const QStringList&, const QList<PelorinRecipient>&,
                           const QString&) override {
    return {};
  }
  std::optional<uint32_t> sendView(PelorinSendViewController*, const QStringList&, const QString&) override {
    return {};
  }
  void sendViewWantsCancel(PelorinSendViewController*) override {}
  void sendViewWantsClose(PelorinSendViewController*) override {}
};

constexpr int kContacts = 50'000;

// The framework's user manager filled through its update method, nobody signed in; once per run.
void seedContacts() {
  static bool seeded = false;
  if (seeded) return;
  seeded = true;
  PelorinUserManager::clearModel();
  auto users = PelorinUserManager::sharedInstance();
  users->connectionStatusChanged(true);
  bench_support::drainMain();
  for (int i = 0; i < kContacts; ++i) {
    PelorinUser::Init init;
    init.id_ = static_cast<uint32_t>(100 + i);
    init.fullname = QStringLiteral("Contact %1").arg(i);
    init.swagger = true;
    users->updateUser(PelorinUser::create(init));
  }
  bench_support::drainMain();
}

void openComposer(benchmark::State& state) {
  NoCoordinator coordinator;
  for (auto _ : state) {
    PelorinSendViewController::Services services;
    services.limits = [] { return PelorinSendLimits{}; };
    services.thumbnails = nullptr;
    PelorinSendViewController composer(&coordinator, std::make_unique<PAUserSearchViewController>(), false,
                                       services);
    composer.resize(317, 400);
    QImage image(composer.size(), QImage::Format_ARGB32_Premultiplied);
    composer.render(&image);
    benchmark::DoNotOptimize(image.bits());
  }
}

void ComposerOpen_Pelorin(benchmark::State& state) { openComposer(state); }

void ComposerOpen_50000Contacts(benchmark::State& state) {
  seedContacts();
  openComposer(state);
}

struct NoDragTarget : PAFavouritesSendViewProtocol {
  QPointF favouritesViewWantsMidpoint(PAFavouritesSendViewController*) override { return {400, 40}; }
  void favouritesViewWantsClose(PAFavouritesSendViewController*) override {}
};

// The main thread's time from the delay's end to the overlay with its people; `prepare` works the
// people out first, as the drag's 0.4 s delay allows.
void showFavourites(benchmark::State& state, PAFavouritesSendViewController::PeopleSource people,
                    bool prepare) {
  PAFavouritesSendViewController::setCompositingOverride(false);
  NoDragTarget target;
  for (auto _ : state) {
    state.PauseTiming();
    auto overlay = std::make_unique<PAFavouritesSendViewController>(&target, nullptr, people);
    if (prepare) {
      overlay->preparePeople();
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    state.ResumeTiming();
    overlay->showFavourites();
    state.PauseTiming();
    overlay.reset();
    bench_support::drainMain();
    state.ResumeTiming();
  }
}

void FavouritesShow_50000Contacts_OnTheSpot(benchmark::State& state) {
  seedContacts();
  showFavourites(state, &PAFavouritesSendViewController::frameworkPeople, false);
}

void FavouritesShow_50000Contacts_Prepared(benchmark::State& state) {
  seedContacts();
  showFavourites(state, &PAFavouritesSendViewController::frameworkPeople, true);
}

void FavouritesShow_Nobody(benchmark::State& state) {
  showFavourites(
      state, [] { return QList<std::shared_ptr<PelorinUser>>(); }, false);
}

void ComposerOpen_EmptyPage(benchmark::State& state) {
  for (auto _ : state) {
    PAViewController page;
    page.resize(317, 400);
    QImage image(page.size(), QImage::Format_ARGB32_Premultiplied);
    page.render(&image);
    benchmark::DoNotOptimize(image.bits());
  }
}

}  // namespace

BENCHMARK(SizeCount_Pelorin)->Unit(benchmark::kMillisecond);
BENCHMARK(SizeCount_BareWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(SizeCount_CancelLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(ComposerOpen_Pelorin)->Unit(benchmark::kMillisecond);
BENCHMARK(ComposerOpen_EmptyPage)->Unit(benchmark::kMillisecond);
BENCHMARK(FavouritesShow_Nobody)->Unit(benchmark::kMillisecond);
BENCHMARK(ComposerOpen_50000Contacts)->Unit(benchmark::kMillisecond);
BENCHMARK(FavouritesShow_50000Contacts_OnTheSpot)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(FavouritesShow_50000Contacts_Prepared)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The recipient area would ask whether it may read the address book: no dialog here.
  PelorinAddressBookAccess::sharedInstance()->setAsker([](std::function<void(PelorinAddressBookConsent)>) {});
  benchmark::Initialize(&argc, argv);
  const auto runs = bench_support::runRecorded();
  using Time = bench_support::RecordedRuns::Time;
  runs.ratioAtMost("size count of 100,000 files, CPU", "SizeCount_Pelorin", "SizeCount_BareWalk", 1.2,
                   "a bare walk", Time::Cpu);
  runs.msAtMost("a cancelled count's stop", "SizeCount_CancelLatency", 10, Time::Wall);
  runs.msAtMost("composer open to first paint, wall", "ComposerOpen_Pelorin", 50, Time::Wall);
  runs.msAtMost("composer open to first paint with 50,000 contacts, wall", "ComposerOpen_50000Contacts", 50,
                Time::Wall);
  benchmark::Shutdown();
  return 0;
}
