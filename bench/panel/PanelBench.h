#pragma once

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QImage>
#include <QScrollBar>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

}  // namespace panel_bench
