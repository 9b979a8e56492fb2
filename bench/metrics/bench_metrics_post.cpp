// Metric events per second, from the caller's call to the collector's receipt, over a kept-alive
// loopback connection: the reporters (queue, polling thread, composite fan-out, JSON building,
// HTTP post) against a plain Beast client posting the same JSON text.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <ravlo/Scheduler.h>
#include <ravlo/Signal.h>
#include <ravlo/Thread.h>

#include <metrics/CompositeReporter.h>
#include <metrics/reporters/PelorinReporter.h>

#include "Collector.h"

namespace {

using pelorin::metrics::CompositeReporter;
using pelorin::metrics::PelorinReporter;
using pelorin::metrics::TransferExitReason;
using pelorin::metrics::TransferMethod;
using pelorin::metrics::testing::Collector;
using pelorin::metrics::testing::Received;

constexpr int batch = 200;

void report(pelorin::metrics::Reporter& reporter, int i) {
  reporter.transaction_transfer_end("transfer-" + std::to_string(i), TransferMethod::cloud_buffering, 1.25f,
                                    1048576ULL * i, TransferExitReason::finished, "done", 1);
}

// Runs the body as a coroutine thread on a scheduler of this OS thread.
void on_scheduler(std::function<void()> const& body) {
  ravlo::Scheduler scheduler;
  ravlo::Thread thread(scheduler, "benchmark", body);
  scheduler.run();
}

// Tells the benchmark's coroutine thread that the collector received a whole batch: the
// collector's thread counts the requests and, at the last one of a batch, posts to the event loop
// of the benchmark's scheduler, so the waiting thread wakes without polling.
class Receipts {
 public:
  Collector::Policy policy() {
    return [this](Received const&) {
      if (++_seen % batch == 0)
        if (auto* loop = _loop.load()) boost::asio::post(*loop, [this] { _arrived(); });
      return pelorin::metrics::testing::Answer{};
    };
  }
  // On the scheduler's OS thread, before the first batch.
  void attach(ravlo::Scheduler& scheduler) { _loop = &scheduler.io_context(); }
  // Waits, in a coroutine thread, for the batch under way.
  void wait_for_batch() {
    while (!_complete) _signal.wait();
    _complete = false;
  }

 private:
  void _arrived() {
    _complete = true;
    _signal.signal();
  }
  std::atomic<int> _seen{0};
  std::atomic<boost::asio::io_context*> _loop{nullptr};
  bool _complete = false;  // touched on the scheduler's OS thread only
  ravlo::Signal _signal{"batch received"};
};

template <typename Caller>
void measure(benchmark::State& state, Collector& collector, Receipts& receipts, Caller& caller) {
  receipts.attach(ravlo::scheduler());
  caller.start();
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) report(caller, i);
    receipts.wait_for_batch();
    state.PauseTiming();
    collector.clear();
    state.ResumeTiming();
  }
  caller.stop();
  if (collector.connections() != 1) state.SkipWithError("the reporter did not keep its connection alive");
  state.SetItemsProcessed(state.iterations() * batch);
}

// The path a caller takes: a composite that fans each event out to its service reporter.
void BM_Reporter(benchmark::State& state) {
  Receipts receipts;
  Collector collector(receipts.policy());
  on_scheduler([&] {
    CompositeReporter composite;
    composite.add_reporter(std::make_unique<PelorinReporter>("127.0.0.1", collector.port()));
    measure(state, collector, receipts, composite);
  });
}

// The service reporter fed directly, to tell the composite's share from the posting's.
void BM_ServiceReporterAlone(benchmark::State& state) {
  Receipts receipts;
  Collector collector(receipts.policy());
  on_scheduler([&] {
    PelorinReporter reporter("127.0.0.1", collector.port());
    measure(state, collector, receipts, reporter);
  });
}

// The request the reporter sends, as the collector received it.
Received sample_request() {
  Collector collector;
  on_scheduler([&] {
    CompositeReporter composite;
    composite.add_reporter(std::make_unique<PelorinReporter>("127.0.0.1", collector.port()));
    composite.start();
    report(composite, 1);
    composite.stop();
  });
  if (collector.count() != 1) throw std::runtime_error("no sample request arrived");
  return collector.requests().front();
}

void BM_PlainBeastClient(benchmark::State& state) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  auto const sample = sample_request();
  Collector collector;
  boost::asio::io_context context;
  beast::tcp_stream stream(context);
  stream.connect({boost::asio::ip::address_v4::loopback(), collector.port()});
  beast::flat_buffer buffer;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      http::request<http::string_body> request{http::verb::post, sample.target, 11};
      request.set(http::field::host, sample.header("Host"));
      request.set(http::field::content_type, "application/json");
      request.set(http::field::user_agent, sample.header("User-Agent"));
      request.keep_alive(true);
      request.body() = sample.body;
      request.prepare_payload();
      http::write(stream, request);
      http::response<http::string_body> response;
      http::read(stream, buffer, response);
    }
    state.PauseTiming();
    collector.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}

BENCHMARK(BM_Reporter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServiceReporterAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainBeastClient)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
