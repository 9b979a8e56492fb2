#pragma once

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QScrollBar>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

// What the panel's benchmarks share: one full render of a widget into an image, a first paint
// (make, render, and the widget's destruction outside the timing), and scrolling frame by frame.
namespace panel_bench {

inline void paint(QWidget& widget) {
  static QImage frame;
  if (frame.size() != widget.size()) frame = QImage(widget.size(), QImage::Format_ARGB32_Premultiplied);
  widget.render(&frame);
  benchmark::DoNotOptimize(frame.constBits());
}

template <class Make>
void firstPaint(benchmark::State& state, Make make) {
  for (auto _ : state) {
    auto widget = make();
    paint(*widget);
    state.PauseTiming();
    widget.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}

// `step` further per frame (back to the top at the end); the p95 of the frames as a counter.
inline void scroll(benchmark::State& state, QAbstractScrollArea& area, QWidget& widget, int step) {
  std::vector<double> frames;
  int value = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    value = value >= area.verticalScrollBar()->maximum() ? 0 : value + step;
    area.verticalScrollBar()->setValue(value);
    paint(widget);
    frames.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(frames.begin(), frames.end());
  state.counters["p95_ms"] = frames.empty() ? 0 : frames[frames.size() * 95 / 100];
}

// The frames of one pass through a list's whole length, in milliseconds: wall-clock times and the
// main thread's CPU times (the worst wall-clock frame on a busy machine is often a frame the
// thread waited for the processor through, not one it worked for).
struct Frames {
  std::vector<double> wall;
  std::vector<double> cpu;

  static double at(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<size_t>(share * static_cast<double>(values.size())))];
  }
  double median() const { return at(wall, 0.5); }
  double worst() const { return at(wall, 1); }
  double medianCpu() const { return at(cpu, 0.5); }
  double worstCpu() const { return at(cpu, 1); }
  double p99() const { return at(wall, 0.99); }
};

inline double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Scrolls from the top to the bottom `step` points a frame, as the wheel (a notch is 72 points) or a
// dragged knob (a page or more a frame) does. A frame is the scroll (the rows that come into view
// made and measured, those that leave dropped), one full render, and the posted events that follow
// (the dropped rows' deletion), as one turn of the program's event loop does them.
inline Frames scrollThrough(QAbstractScrollArea& area, QWidget& widget, int step) {
  Frames frames;
  QScrollBar* bar = area.verticalScrollBar();
  bar->setValue(0);
  paint(widget);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Rows measured on the way make the content taller: the end is where the value stops.
  while (bar->value() < bar->maximum()) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = threadCpuMs();
    bar->setValue(bar->value() + step);
    paint(widget);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    frames.cpu.push_back(threadCpuMs() - cpu);
    frames.wall.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return frames;
}

// Runs scrollThrough once per iteration and reports the last pass: frames, median, p99 and worst
// (wall and CPU) as counters, and a line saying so.
inline Frames reportScrollThrough(benchmark::State& state, const char* what, QAbstractScrollArea& area,
                                  QWidget& widget, int step) {
  Frames frames;
  for (auto _ : state) frames = scrollThrough(area, widget, step);
  state.counters["frames"] = static_cast<double>(frames.wall.size());
  state.counters["median_ms"] = frames.median();
  state.counters["p99_ms"] = frames.p99();
  state.counters["worst_ms"] = frames.worst();
  state.counters["median_cpu_ms"] = frames.medianCpu();
  state.counters["worst_cpu_ms"] = frames.worstCpu();
  std::printf(
      "%s, %d points a frame: %zu frames, median %.2f ms, p99 %.2f ms, worst %.2f ms (CPU: median %.2f, "
      "worst %.2f ms)\n",
      what, step, frames.wall.size(), frames.median(), frames.p99(), frames.worst(), frames.medianCpu(),
      frames.worstCpu());
  return frames;
}

}  // namespace panel_bench
