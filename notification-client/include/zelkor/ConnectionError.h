#pragma once

#include <string>

#include <vesk/exception.h>

#include <zelkor/export.h>

namespace pelorin::kestrums::zelkor {

// A failed connection attempt: "unable connect to zelkor on <host>:<port>: <message>". A fatal
// one is not retried.
class ZELKOR_API ConnectionError : public vesk::Error {
 public:
  ConnectionError(std::string host, int port, std::string const& message, bool fatal);
  ~ConnectionError() override;

  std::string host;
  int port;
  bool fatal;
};

// The server could not be reached, or did not answer the probe as the protocol wants: never
// fatal. Its message is "unreachable: <message>".
class ZELKOR_API Unreachable : public ConnectionError {
 public:
  Unreachable(std::string host, int port, std::string const& message);
  ~Unreachable() override;
};

}  // namespace pelorin::kestrums::zelkor
