// HTTP POSTs per second with keep-alive to a loopback collector: the coroutine library's request
// against a plain synchronous Beast client on one kept-alive connection.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <ravlo/ravlo.h>

#include <test_tls/HttpServer.h>

#include "ratio.h"

namespace {

constexpr int posts = 2000;
std::string const body =
    "{\"event\":\"app/heartbeat\",\"user\":\"u1\",\"device_id\":\"unknown\",\"version\":\"0.9.44\"}\n";

// Filled by both benchmarks and read in main after they have run.
Rates rates;

// Started by the first call and then shared, so both clients post to the same server. Both
// benchmarks call it before their clock starts.
test_tls::HttpServer& collector() {
  static test_tls::HttpServer instance({}, std::chrono::minutes(5));
  return instance;
}

void BM_ravlo_request(benchmark::State& state) {
  auto const url = "http://127.0.0.1:" + std::to_string(collector().port()) + "/users";
  // Adds up the posting spans alone, so the rate given to rates leaves out the setup of scheduler
  // and thread, which the library's own time includes.
  auto took = std::chrono::steady_clock::duration::zero();
  long long sent = 0;
  for (auto _ : state) {
    ravlo::Scheduler scheduler;
    ravlo::Thread poster(scheduler, "poster", [&] {
      ravlo::http::Request::Configuration config;
      config.timeout = boost::posix_time::seconds(10);
      config.header_add("User-Agent", "Pelorin/0.9.44 (OS X)");
      auto const start = std::chrono::steady_clock::now();
      for (int i = 0; i < posts; ++i) {
        ravlo::http::Request request(url, ravlo::http::Method::POST, "application/json", config);
        request << body;
        // Waits for this request to finish before the next is made, so there is one request in
        // flight, as in the Beast loop.
        ravlo::wait(request);
      }
      // Time and count grow together after the last post. If a request throws, that iteration adds
      // to neither.
      took += std::chrono::steady_clock::now() - start;
      sent += posts;
    });
    scheduler.run();
    if (poster.exception()) state.SkipWithError("the ravlo poster failed");
  }
  state.SetItemsProcessed(sent);
  // The library may call this function several times while it settles the iteration count. Each
  // add overwrites the rate under this name, so the last call's rate is printed.
  rates.add("ravlo request", static_cast<double>(sent), took);
}

void BM_sync_beast(benchmark::State& state) {
  namespace http = boost::beast::http;
  auto took = std::chrono::steady_clock::duration::zero();
  long long sent = 0;
  for (auto _ : state) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::address_v4::loopback(), collector().port()});
    // Turns off Nagle's algorithm, which could hold back small writes while earlier data awaits
    // its acknowledgement.
    socket.set_option(boost::asio::ip::tcp::no_delay(true));
    // Lives across the requests because a read may take in more bytes than one response needs; the
    // rest belongs to the next read.
    boost::beast::flat_buffer buffer;
    auto const start = std::chrono::steady_clock::now();
    for (int i = 0; i < posts; ++i) {
      http::request<http::string_body> request{http::verb::post, "/users", 11};
      request.set(http::field::host, "127.0.0.1:" + std::to_string(collector().port()));
      request.set(http::field::content_type, "application/json");
      request.set(http::field::user_agent, "Pelorin/0.9.44 (OS X)");
      request.keep_alive(true);
      request.body() = body;
      // Sets Content-Length from the body, so it has to come after the body is assigned.
      request.prepare_payload();
      http::write(socket, request);
      http::response<http::string_body> response;
      // The response is read in full before the next request goes out on the same connection.
      http::read(socket, buffer, response);
      if (response.result_int() != 200) state.SkipWithError("unexpected status");
    }
    took += std::chrono::steady_clock::now() - start;
    sent += posts;
  }
  state.SetItemsProcessed(sent);
  rates.add("synchronous Beast", static_cast<double>(sent), took);
}

}  // namespace

BENCHMARK(BM_ravlo_request)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_sync_beast)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The names have to match those given to rates.add. If one is absent, for example because a
  // filter left out its benchmark, nothing is printed.
  rates.print_ratio("ravlo request", "synchronous Beast");
  return 0;
}
