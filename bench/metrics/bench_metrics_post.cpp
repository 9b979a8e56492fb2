// Metric events per second, from the caller's call to the collector's receipt, over a kept-alive
// loopback connection: the reporters (queue, polling thread, composite fan-out, JSON building,
// HTTP post) against a plain Beast client posting the same JSON text.
#include <chrono>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <ravlo/Scheduler.h>
#include <ravlo/Thread.h>
#include <ravlo/sleep.h>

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

void wait_for_receipt(Collector const& collector, std::size_t count) {
  while (collector.count() < count) ravlo::sleep(boost::posix_time::microseconds(20));
}

template <typename Caller>
void measure(benchmark::State& state, Collector& collector, Caller& caller) {
  caller.start();
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) report(caller, i);
    wait_for_receipt(collector, batch);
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
  Collector collector;
  on_scheduler([&] {
    CompositeReporter composite;
    composite.add_reporter(std::make_unique<PelorinReporter>("127.0.0.1", collector.port()));
    measure(state, collector, composite);
  });
}

// The service reporter fed directly, to tell the composite's share from the posting's.
void BM_ServiceReporterAlone(benchmark::State& state) {
  Collector collector;
  on_scheduler([&] {
    PelorinReporter reporter("127.0.0.1", collector.port());
    measure(state, collector, reporter);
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
