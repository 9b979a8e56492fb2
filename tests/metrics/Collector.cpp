/*
 * Serves HTTP on a loopback port so that tests can see what a client sent and choose how it is
 * answered. One coroutine accepts connections and starts another for each, which reads a request,
 * asks the policy for an answer, records the request and then resets, holds, delays or replies.
 * These coroutines share one thread, while the test thread reads the recorded requests and the
 * connection count under the mutex. Waiting tests are woken after each recorded request.
 */
#include "Collector.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace pelorin::metrics::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
// Errors come back as a value beside the result instead of being thrown, so a closed connection
// simply ends its coroutine.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

std::string lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}
}  // namespace

std::string Received::header(std::string const& name) const {
  // A missing header and an empty one both give an empty string.
  auto found = headers.find(lower(name));
  return found == headers.end() ? std::string() : found->second;
}

boost::json::object Received::json() const {
  auto value = boost::json::parse(body);
  if (!value.is_object()) throw std::runtime_error("body is not a JSON object: " + body);
  return value.as_object();
}

struct Collector::Impl {
  Collector& owner;
  asio::io_context context;
  tcp::acceptor acceptor{context};
  asio::steady_timer lifetime{context};
  // Held requests wait on it; release() makes it expire for good.
  asio::steady_timer gate{context, asio::steady_timer::time_point::max()};
  // Cancelling the gate wakes just the waits pending at that moment, so this flag lets requests
  // held later pass. It needs no lock because it is used on the collector's thread alone.
  bool released = false;

  explicit Impl(Collector& o) : owner(o) {}

  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(nothrow);
      if (ec) co_return;
      int index;
      {
        std::lock_guard lock(owner._mutex);
        index = owner._connections;
        // The count never goes down, so the limit covers the collector's whole life and not the
        // connections open at once. Indices run from 0 to 255.
        if (index >= max_connections) continue;  // the socket closes as it goes out of scope
        ++owner._connections;
      }
      asio::co_spawn(context, serve(std::move(socket), index), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket, int index) {
    beast::tcp_stream stream(std::move(socket));
    // Kept across requests, because a read may already take in the first bytes of the next one on
    // the same connection.
    beast::flat_buffer buffer;
    asio::steady_timer pause(context);
    for (;;) {
      http::request<http::string_body> request;
      auto [read_error, read_size] = co_await http::async_read(stream, buffer, request, nothrow);
      if (read_error) co_return;

      Received received;
      received.method = std::string(request.method_string());
      received.target = std::string(request.target());
      received.version = request.version() == 11 ? "1.1" : "1.0";
      // When a header name repeats, the last value wins.
      for (auto const& field : request)
        received.headers[lower(std::string(field.name_string()))] = field.value();
      received.body = request.body();
      received.connection = index;
      received.at = std::chrono::steady_clock::now();
      // The policy runs on the collector's thread without the mutex, so it may call requests() or
      // count(), which do not yet include this request. Recording comes before any hold, delay or
      // reset, so a test can wait for a request that is never answered.
      Answer answer = owner._answer(received);
      owner._record(std::move(received));

      if (answer.reset) {
        // Closing with a zero linger time sends a reset in place of the orderly end.
        boost::system::error_code ignored;
        stream.socket().set_option(asio::socket_base::linger(true, 0), ignored);
        stream.socket().close(ignored);
        co_return;
      }
      // Hold and delay add up: a held request with a delay of 50 ms is answered 50 ms after
      // release().
      if (answer.held && !released) co_await gate.async_wait(nothrow);
      if (answer.delay.count() > 0) {
        pause.expires_after(answer.delay);
        co_await pause.async_wait(nothrow);
      }
      http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
      response.set(http::field::content_type, "application/json");
      response.keep_alive(request.keep_alive());
      response.body() = "{}";
      response.prepare_payload();
      auto [write_error, write_size] = co_await http::async_write(stream, response, nothrow);
      if (write_error || !request.keep_alive()) co_return;
    }
  }
};

Collector::Collector(Policy policy, std::chrono::seconds lifetime)
    : _policy(std::move(policy)), _impl(std::make_unique<Impl>(*this)) {
  // Port 0 lets the system pick a free port, which is read back once the socket is bound.
  tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  _impl->acceptor.open(loopback.protocol());
  _impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
  _impl->acceptor.bind(loopback);
  _impl->acceptor.listen();
  _port = _impl->acceptor.local_endpoint().port();
  _impl->lifetime.expires_after(lifetime);
  // Stopping the context ends run() and abandons open connections, but the thread still has to be
  // joined.
  _impl->lifetime.async_wait([this](boost::system::error_code) { _impl->context.stop(); });
  asio::co_spawn(_impl->context, _impl->accept(), asio::detached);
  // Started last, so the port and the pending work are in place before the other thread runs.
  _thread = std::thread([this] { _impl->context.run(); });
}

Collector::~Collector() {
  // run() must be told to stop before the join, or the join would last until the lifetime ends.
  // After it, no handler can touch the members being destroyed.
  _impl->context.stop();
  _thread.join();
}

void Collector::_record(Received&& received) {
  {
    std::lock_guard lock(_mutex);
    _requests.push_back(std::move(received));
  }
  // Notified after the lock is released, so a woken waiter does not block on it at once.
  _arrived.notify_all();
}

Answer Collector::_answer(Received const& received) const { return _policy ? _policy(received) : Answer{}; }

void Collector::release() {
  // Asio timers may not be used from two threads at once, so the change is posted to the
  // collector's thread.
  asio::post(_impl->context, [impl = _impl.get()] {
    impl->released = true;
    impl->gate.cancel();
  });
}

void Collector::clear() {
  std::lock_guard lock(_mutex);
  // This also restarts the count that wait_for() compares with, while connections() keeps its
  // total.
  _requests.clear();
}

std::vector<Received> Collector::requests() const {
  std::lock_guard lock(_mutex);
  return _requests;
}

std::size_t Collector::count() const {
  std::lock_guard lock(_mutex);
  return _requests.size();
}

int Collector::connections() const {
  std::lock_guard lock(_mutex);
  return _connections;
}

bool Collector::wait_for(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(_mutex);
  // Counts requests since the last clear(), not since this call: with three recorded, waiting for
  // three returns at once.
  return _arrived.wait_for(lock, limit, [&] { return _requests.size() >= n; });
}

}  // namespace pelorin::metrics::testing
