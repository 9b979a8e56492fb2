// Messages per second read line by line over loopback TLS: the coroutine library's socket against
// a plain blocking OpenSSL read loop, both reading the same stream from the same server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <ravlo/ravlo.h>

#include <test_tls/TlsServer.h>

#include "ratio.h"

namespace {

// Has to stay a multiple of the server's batch of 200 lines: 100,000 gives 500 writes and exactly
// as many lines as the clients wait for.
constexpr int messages = 100000;

Rates rates;

// Made once, so the server's certificate and the fingerprint the ravlo client expects come from
// the same object.
test_tls::Certificate const& certificate() {
  static auto const made = test_tls::make_certificate();
  return made;
}

// Sends `messages` JSON lines, in large writes, once the client says "go".
test_tls::TlsServer& server() {
  static test_tls::TlsServer instance(
      certificate(),
      [](test_tls::TlsConnection& connection) {
        // Holds the stream back until the client has sent its line; the content isn't checked.
        connection.read_line();
        std::string const line =
            "{\"notification_type\": 7, \"id\": \"4f1c\", \"status\": 5, \"files\": [\"a.txt\"]}\n";
        std::string batch;
        for (int i = 0; i < 200; ++i) batch += line;
        for (int sent = 0; sent < messages; sent += 200) connection.write(batch);
        // Keeps the connection open while the client reads the rest, for at most ten seconds.
        connection.wait_closed(std::chrono::seconds(10));
      },
      test_tls::TlsServer::Options{true, std::chrono::minutes(5), 1000});
  return instance;
}

void BM_ravlo_socket(benchmark::State& state) {
  auto& tls = server();
  auto took = std::chrono::steady_clock::duration::zero();
  long long read = 0;
  for (auto _ : state) {
    ravlo::Scheduler scheduler;
    ravlo::Thread reader(scheduler, "reader", [&] {
      ravlo::network::FingerprintedSocket socket({boost::asio::ip::address_v4::loopback(), tls.port()},
                                                 certificate().fingerprint(), boost::posix_time::seconds(5));
      socket.close_abruptly(true);
      socket.write("go\n");
      // Started after the connection is set up and "go" is written, so the handshake stays out of
      // the rate.
      auto const start = std::chrono::steady_clock::now();
      for (int i = 0; i < messages; ++i)
        benchmark::DoNotOptimize(socket.read_until('\n', boost::posix_time::seconds(5)));
      // Reached after all the messages are read; a failed read adds neither time nor count.
      took += std::chrono::steady_clock::now() - start;
      read += messages;
    });
    scheduler.run();
    // A failure inside the ravlo thread is looked up here, once the scheduler has returned, and
    // marks the benchmark as failed.
    if (reader.exception()) state.SkipWithError("the ravlo reader failed");
  }
  state.SetItemsProcessed(read);
  rates.add("ravlo socket", static_cast<double>(read), took);
}

void BM_blocking_openssl(benchmark::State& state) {
  auto& tls = server();
  auto took = std::chrono::steady_clock::duration::zero();
  long long read = 0;
  // One context serves all iterations, while each iteration makes its own connection and handshake
  // before its clock starts.
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  for (auto _ : state) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(tls.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("connect");
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) throw std::runtime_error("handshake");
    SSL_write(ssl, "go\n", 3);
    auto const start = std::chrono::steady_clock::now();
    // Carries an unfinished line from one read to the next, since reads don't end at line ends.
    std::string pending;
    // As large as the plaintext of a full TLS record, so one SSL_read can take a whole record.
    char data[16384];
    int lines = 0;
    while (lines < messages) {
      int const got = SSL_read(ssl, data, sizeof data);
      if (got <= 0) throw std::runtime_error("read");
      pending.append(data, static_cast<std::size_t>(got));
      std::size_t from = 0;
      // Takes out the complete lines. With "ab\ncd" pending, end is 2, "ab\n" is copied out and
      // from becomes 3; the next search finds nothing and "cd" stays for the following read.
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', from)) {
        benchmark::DoNotOptimize(std::string(pending, from, end + 1 - from));
        from = end + 1;
        ++lines;
      }
      // Erasing once per read, not once per line, moves the remaining bytes a single time.
      pending.erase(0, from);
    }
    took += std::chrono::steady_clock::now() - start;
    read += lines;
    // SSL_set_fd leaves the descriptor with the caller, so freeing the SSL object doesn't close it
    // and the close below is needed.
    SSL_free(ssl);
    ::close(fd);
  }
  SSL_CTX_free(context);
  state.SetItemsProcessed(read);
  // Replaces the rate of an earlier call, so the ratio uses the last one.
  rates.add("blocking OpenSSL", static_cast<double>(read), took);
}

}  // namespace

// Both run for at least a second, which spreads the measurement over several connections if one
// stream takes less.
BENCHMARK(BM_ravlo_socket)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_blocking_openssl)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Divides the first rate by the second, so a value above 1 means the ravlo socket read more
  // lines per second.
  rates.print_ratio("ravlo socket", "blocking OpenSSL");
  return 0;
}
