#pragma once

#include <string>

#include <metrics/reporters/JSONReporter.h>

namespace pelorin::metrics {

// The reporter of the service's own metrics server: posts every event to
// "http://<host>:<port>/<destination>" and counts a 200 answer as success.
class TALLEX_EXPORT PelorinReporter : public JSONReporter {
 public:
  PelorinReporter(std::string const& host, int port);
  ~PelorinReporter() override;

 protected:
  std::string _url(std::string const& destination) const override;

 private:
  std::string const _host;
  int const _port;
};

}  // namespace pelorin::metrics
