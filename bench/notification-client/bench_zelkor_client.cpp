// The notification client's throughput: decoding a realistic mix of server messages against a
// plain Boost.JSON parse of the same lines, and notifications carried end to end (loopback TLS
// server to poll()) against a plain Asio TLS reader that parses the same lines with Boost.JSON.
// Each pair runs in the same process; the ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>

#include <ravlo/Scheduler.h>
#include <ravlo/Thread.h>
#include <vesk/log.h>

#include <zelkor/Client.h>

#include "BenchServer.h"
#include "Decoder.h"

namespace zelkor = pelorin::kestrums::zelkor;

namespace {

// What a connected client mostly receives: transfer updates first, then presence, pings and the
// rest.
std::vector<std::string> message_mix() {
  std::vector<std::string> mix;
  // Every ten lines hold four of type 7, two of type 8, and one each of 208 and 6; the last two
  // places alternate by tens. So i = 8 gives type 41 and i = 18 type 11, i = 9 gives 217 and i =
  // 19 gives 9. The same hundred lines come out each run.
  for (int i = 0; i < 100; ++i) {
    auto const id = std::to_string(1000 + i);
    if (i % 10 < 4)
      mix.push_back(
          R"({"notification_type": 7, "id": "p)" + id + R"(", "status": )" + std::to_string(i % 12) +
          R"(, "mtime": 1731000000.25, "sender_id": "u1", "recipient_id": "u)" + id +
          R"(", "sender_device_id": "0b7f2c4e-9a61-4d3e-8f25-6c1d0e9a7b34", "files": ["report.pdf", "photo-)" +
          id + R"(.jpg"], "total_size": 48213907, "is_directory": false, "message": "for you"})");
    else if (i % 10 < 6)
      mix.push_back(R"({"notification_type": 8, "user_id": "u)" + id +
                    R"(", "status": true, "device_status": )" + (i % 2 ? "true" : "false") +
                    R"(, "device_id": "0b7f2c4e-9a61-4d3e-8f25-6c1d0e9a7b34"})");
    else if (i % 10 == 6)
      mix.push_back(R"({"notification_type": 208})");
    else if (i % 10 == 7)
      mix.push_back(R"({"notification_type": 6, "id": "l)" + id +
                    R"(", "status": 7, "name": "screenshot.png", "share_link": "https://example.org/s/)" +
                    id + R"(", "click_count": 12, "size": 181234})");
    else if (i % 10 == 8)
      mix.push_back(
          i % 20 < 10
              ? R"({"notification_type": 41, "transaction_id": "p)" + id + R"(", "paused": true})"
              : R"({"notification_type": 11, "transaction_id": "p)" + id +
                    R"(", "status": true, "peer_endpoints": {"locals": [{"ip": "192.168.1.20", "port": 51234}], "externals": [{"ip": "203.0.113.9", "port": 443}]}})");
    else
      mix.push_back(i % 20 < 10 ? R"({"notification_type": 217, "message": "Your plan renews tomorrow"})"
                                : R"({"notification_type": 9, "user_id": "u)" + id +
                                      R"(", "contact": "friend@example.org"})");
  }
  // The newline ends a message on the wire, so lines can simply be joined into a batch; for the
  // JSON parser it is trailing whitespace.
  for (auto& line : mix) line += '\n';
  return mix;
}

// Built at the first call and kept, so both sides of a pair work on the same strings.
std::vector<std::string> const& mix() {
  static std::vector<std::string> const lines = message_mix();
  return lines;
}

void BM_ZelkorDecode(benchmark::State& state) {
  for (auto _ : state) {
    for (auto const& line : mix())
      benchmark::DoNotOptimize(zelkor::notification_from_line(line, zelkor::Origin::unverified));
  }
  // Counts single lines, a hundred per iteration, which gives the items per second that
  // RatioReporter divides.
  state.SetItemsProcessed(state.iterations() * static_cast<long>(mix().size()));
}
BENCHMARK(BM_ZelkorDecode);

void BM_BoostJsonParse(benchmark::State& state) {
  for (auto _ : state) {
    for (auto const& line : mix()) benchmark::DoNotOptimize(boost::json::parse(line));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(mix().size()));
}
BENCHMARK(BM_BoostJsonParse);

// One batch: the mix without its pings, which never reach poll(), ten times over.
std::string batch(int& notifications) {
  std::string text;
  notifications = 0;
  for (int round = 0; round < 10; ++round) {
    for (auto const& line : mix()) {
      // Looks for the digits anywhere in the line, not just in the type. With ids from 1000 to
      // 1099 only the ten pings contain them, which leaves 90 lines a round and 900 a batch. A new
      // line with these digits elsewhere would be dropped too.
      if (line.find("208") != std::string::npos) continue;
      text += line;
      ++notifications;
    }
  }
  return text;
}

void BM_ZelkorEndToEnd(benchmark::State& state) {
  int notifications = 0;
  // The call to batch() also sets the count that the polling loop below relies on.
  zelkor_bench::BenchServer server(batch(notifications));
  ravlo::Scheduler scheduler;
  ravlo::Thread body(scheduler, "bench", [&] {
    zelkor::Client client(
        "127.0.0.1", server.port(), [](zelkor::ConnectionState) {}, [] {}, server.fingerprint(),
        boost::posix_time::seconds(1));
    // Far longer than the server's lifetime of five minutes; the batches carry no pings either.
    client.ping_period(boost::posix_time::hours(1));
    client.connect("bench", vesk::UUID::random(), "bench-session");
    // Connecting and authenticating end here, before the timed loop starts.
    ravlo::wait(client.connected());
    for (auto _ : state) {
      server.request_batch();
      // Takes as many notifications as the batch holds, so that one batch is used up before the
      // next is requested.
      for (int i = 0; i < notifications; ++i) benchmark::DoNotOptimize(client.poll());
    }
  });
  scheduler.run();
  state.SetItemsProcessed(state.iterations() * notifications);
}
// Wall-clock time, because the server's share of the work runs on a thread of its own. It also
// adds "/real_time" to the benchmark's name, which print_ratios() has to spell out.
BENCHMARK(BM_ZelkorEndToEnd)->UseRealTime();

void BM_AsioTlsLinesEndToEnd(benchmark::State& state) {
  namespace asio = boost::asio;
  int notifications = 0;
  zelkor_bench::BenchServer server(batch(notifications));
  asio::io_context io;
  asio::ssl::context context(asio::ssl::context::tls_client);
  asio::ssl::stream<asio::ip::tcp::socket> stream(io, context);
  stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), server.port()});
  stream.handshake(asio::ssl::stream_base::client);
  asio::streambuf input;
  auto line = [&] {
    // May read past the newline into later messages. What follows stays in the buffer for the next
    // call, so only the text up to and including the first newline is copied and consumed.
    asio::read_until(stream, input, '\n');
    std::string text(asio::buffers_begin(input.data()),
                     std::find(asio::buffers_begin(input.data()), asio::buffers_end(input.data()), '\n') + 1);
    input.consume(text.size());
    return text;
  };
  // The server echoes the first line and answers the second without looking at what they say, but
  // needs both before it sends a batch. Reading the two replies here keeps them from being counted
  // as notifications in the loop.
  asio::write(stream, asio::buffer(std::string("{\"poke\": \"hail\"}\n")));
  line();
  asio::write(stream, asio::buffer(std::string("{\"user_id\": \"bench\"}\n")));
  line();
  for (auto _ : state) {
    server.request_batch();
    for (int i = 0; i < notifications; ++i) benchmark::DoNotOptimize(boost::json::parse(line()));
  }
  state.SetItemsProcessed(state.iterations() * notifications);
}
BENCHMARK(BM_AsioTlsLinesEndToEnd)->UseRealTime();

// Prints the usual table, then each pair's ratio of items per second.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(std::vector<Run> const& runs) override {
    for (auto const& run : runs) {
      auto found = run.counters.find("items_per_second");
      // Present for benchmarks that set their items processed, and already a rate by now. A later
      // run of the same name replaces the earlier one.
      if (found != run.counters.end()) _rates[run.benchmark_name()] = found->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios() const {
    _ratio("decoding: zelkor decoder / Boost.JSON parse", "BM_ZelkorDecode", "BM_BoostJsonParse");
    _ratio("end to end: zelkor client / plain Asio TLS lines", "BM_ZelkorEndToEnd/real_time",
           "BM_AsioTlsLinesEndToEnd/real_time");
  }

 private:
  // Above 1 the first benchmark is the faster: 3 million items a second against 2 million prints
  // 1.5. With either rate absent, as when a filter left one of the pair out, nothing is printed.
  void _ratio(char const* what, std::string const& ours, std::string const& baseline) const {
    auto a = _rates.find(ours);
    auto b = _rates.find(baseline);
    if (a == _rates.end() || b == _rates.end() || b->second == 0) return;
    std::cout << "ratio " << what << ": " << a->second / b->second << "\n";
  }

  std::map<std::string, double> _rates;
};

}  // namespace

int main(int argc, char** argv) {
  vesk::log::configure("*=log:error");
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever is left is a mistake and ends the run
  // before anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The rates are gathered while the benchmarks run, so this has to follow them.
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
