/*
 * Directs JSONReporter's events to one host and port, with the destination as the URL path.
 */
#include <metrics/reporters/PelorinReporter.h>

#include <vesk/printf.h>

namespace pelorin::metrics {

PelorinReporter::PelorinReporter(std::string const& host, int port)
    : JSONReporter("Pelorin reporter", ravlo::http::StatusCode::ok), _host(host), _port(port) {}

// Polling must end while _host and _port, which _url() reads, still exist.
PelorinReporter::~PelorinReporter() { _end_polling(); }

std::string PelorinReporter::_url(std::string const& destination) const {
  return vesk::sprintf("http://%s:%d/%s", _host, _port, destination);
}

}  // namespace pelorin::metrics
