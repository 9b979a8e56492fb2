/*
 * Resolves a host and port to one endpoint through Boost.Asio's asynchronous resolver, run on the
 * calling thread's scheduler while that thread waits in detail::io_wait. resolve_tcp waits without
 * a limit; callers of detail_resolve may set one. Timeouts, resolver errors and empty answers
 * leave as exceptions.
 */
#include "detail.h"

#include <boost/asio/ip/tcp.hpp>

#include <vesk/printf.h>

#include <ravlo/network.h>

namespace ravlo::network {

Endpoint detail_resolve(std::string const& host, std::string const& port, bool prefer_ipv4,
                        boost::optional<Duration> const& limit) {
  auto& thread = detail::require_thread("resolve_tcp");
  boost::asio::ip::tcp::resolver resolver(thread.scheduler->io);
  boost::asio::ip::tcp::resolver::results_type results;
  // The completion handler writes to results by reference, so this frame must outlive it.
  auto const outcome = detail::io_wait(
      [&](boost::asio::cancellation_slot slot, detail::IoHandler handler) {
        resolver.async_resolve(host, port,
                               boost::asio::bind_cancellation_slot(
                                   slot, [&results, handler = std::move(handler)](
                                             boost::system::error_code error,
                                             boost::asio::ip::tcp::resolver::results_type found) {
                                     // Stored before handler runs, since that call reports
                                     // completion to the waiter, which then reads results.
                                     results = std::move(found);
                                     handler(error, 0);
                                   }));
      },
      limit);
  if (outcome.timed_out)
    throw TimeOut(vesk::sprintf("unable to resolve %s:%s within %s", host, port, *limit));
  if (outcome.error)
    throw Exception(vesk::sprintf("unable to resolve %s:%s: %s", host, port, outcome.error.message()));
  if (results.empty()) throw Exception(vesk::sprintf("unable to resolve %s:%s: no address", host, port));
  if (prefer_ipv4) {
    for (auto const& entry : results)
      if (entry.endpoint().address().is_v4()) return entry.endpoint();
  }
  return results.begin()->endpoint();
}

Endpoint resolve_tcp(std::string const& host, std::string const& port, bool prefer_ipv4) {
  return detail_resolve(host, port, prefer_ipv4, boost::none);
}

}  // namespace ravlo::network
