// One preference write: the atomic write the store does (a temporary file beside the real one,
// synced to disk, renamed over it) against a plain truncate-and-write of the same bytes, for the
// full set of preference keys. The ratio is the price of never losing the preferences to a crash.
// Each starts once what was written before it is on the disk.
#include "platform/desktop/PropertyListXml.h"
#include "platform/desktop/XmlPropertyListFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <bench_support/Disk.h>
#include <bench_support/Goals.h>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Every key the application stores, with values of their usual size.
QVariantMap fullKeyTable() {
  const QVariantMap shortcut{{QStringLiteral("shortcut_key"), 21}, {QStringLiteral("modifiers"), 655360}};
  return {
      {QStringLiteral("first_launch"), QStringLiteral("0")},
      {QStringLiteral("facebook_connect"), QStringLiteral("0")},
      {QStringLiteral("user:email"), QStringLiteral("someone.with.a.long.name@example.org")},
      {QStringLiteral("updated"), QStringLiteral("0")},
      {QStringLiteral("sounds_enabled"), true},
      {QStringLiteral("stay_awake"), QStringLiteral("1")},
      {QStringLiteral("upload_screenshots"), QStringLiteral("1")},
      {QStringLiteral("area_screenshot_shortcut"), shortcut},
      {QStringLiteral("fullscreen_screenshot_shortcut"), false},
      {QStringLiteral("asked_proxy_permission"), QStringLiteral("1")},
      {QStringLiteral("download_directory"), QStringLiteral("/home/someone/Downloads/Pelorin")},
      {QStringLiteral("accessed_addressbook"), QStringLiteral("1")},
      {QStringLiteral("addressbook_uploaded"), true},
  };
}

void AtomicWrite(benchmark::State& state) {
  QTemporaryDir dir;
  platform::XmlPropertyListFile file(dir.filePath(QStringLiteral("Pelorin/preferences.plist")));
  const QVariantMap values = fullKeyTable();
  bench_support::quietDiskStart();
  for (auto _ : state) {
    if (!file.save(values)) state.SkipWithError("save failed");
  }
}

// The same bytes, converted the same way, written over the old file in place.
void PlainWrite(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("preferences.plist"));
  const QVariantMap values = fullKeyTable();
  bench_support::quietDiskStart();
  for (auto _ : state) {
    const std::optional<QByteArray> xml = platform::propertyListToXml(values);
    QFile file(path);
    if (!xml || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(*xml) != xml->size()) {
      state.SkipWithError("write failed");
    }
  }
}

BENCHMARK(AtomicWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PlainWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The two writes' wall times side by side with their ratio: the medians when the run repeats,
  // else the single measurements.
  const auto runs = bench_support::runRecorded();
  using Time = bench_support::RecordedRuns::Time;
  const auto atomic = runs.ms("AtomicWrite", Time::Wall);
  const auto plain = runs.ms("PlainWrite", Time::Wall);
  if (atomic && plain && *plain > 0)
    std::printf("\natomic write %.1f us, plain write %.1f us, ratio %.2f\n", *atomic * 1e3, *plain * 1e3,
                *atomic / *plain);
  benchmark::Shutdown();
  return 0;
}
