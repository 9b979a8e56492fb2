// The cost of one animation frame of the status item, as handed to the tray: a QIcon holding the
// frame at the sizes of the screen's scale. Drawn from the SVGs each time (TrayFrame_fromSvg), as the item
// does it with the renderer's kept images (TrayFrame_kept), against handing over pixmaps rendered beforehand
// (the baseline). Prints each pair's ratio.

#include "PelorinApp/PelorinStatusIconRenderer.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

namespace {

using Look = PelorinStatusIconLook;

// Frame k of the turning arc; range 1 adds a counter badge.
Look frameLook(int k, bool badge) { return Look::lookFor(false, true, true, badge ? 3 : 0, k); }

// The sizes the item's icons hold on this screen.
std::vector<int> iconSizes() { return PelorinStatusIconRenderer::iconSizes(qGuiApp->devicePixelRatio()); }

void TrayFrame_fromSvg(benchmark::State& state) {
  int k = 0;
  for (auto _ : state) {
    const Look look = frameLook(k++ % Look::kFrames, state.range(0) != 0);
    QIcon icon;
    for (int size : iconSizes())
      icon.addPixmap(QPixmap::fromImage(PelorinStatusIconRenderer::renderUncached(look, size)));
    benchmark::DoNotOptimize(icon);
  }
}

void TrayFrame_kept(benchmark::State& state) {
  PelorinStatusIconRenderer renderer;
  renderer.prerender();
  int k = 0;
  for (auto _ : state) {
    QIcon icon = renderer.icon(frameLook(k++ % Look::kFrames, state.range(0) != 0));
    benchmark::DoNotOptimize(icon);
  }
}

void TrayFrame_baseline(benchmark::State& state) {
  std::vector<std::vector<QPixmap>> frames(Look::kFrames);
  for (int k = 0; k < Look::kFrames; ++k)
    for (int size : iconSizes())
      frames[k].push_back(QPixmap::fromImage(
          PelorinStatusIconRenderer::renderUncached(frameLook(k, state.range(0) != 0), size)));
  int k = 0;
  for (auto _ : state) {
    QIcon icon;
    for (const QPixmap& pixmap : frames[k++ % Look::kFrames]) icon.addPixmap(pixmap);
    benchmark::DoNotOptimize(icon);
  }
}

BENCHMARK(TrayFrame_fromSvg)->ArgName("badge")->Arg(0)->Arg(1);
BENCHMARK(TrayFrame_kept)->ArgName("badge")->Arg(0)->Arg(1);
BENCHMARK(TrayFrame_baseline)->ArgName("badge")->Arg(0)->Arg(1);

// Keeps each run's time and prints every measured run against the baseline of the same argument.
class FrameRatios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print() const {
    for (const char* arg : {"/badge:0", "/badge:1"}) {
      const auto baseline = times_.find(std::string("TrayFrame_baseline") + arg);
      if (baseline == times_.end()) continue;
      for (const char* measured : {"TrayFrame_fromSvg", "TrayFrame_kept"})
        if (auto it = times_.find(measured + std::string(arg)); it != times_.end())
          std::printf("%s%s: %.0f ns against %.0f ns, ratio %.1f\n", measured, arg, it->second,
                      baseline->second, it->second / baseline->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FrameRatios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print();
  benchmark::Shutdown();
  return 0;
}
