/*
 * Builds the error texts of a failed connection attempt; Unreachable adds its own prefix and is
 * always non-fatal.
 */
#include <zelkor/ConnectionError.h>

#include <vesk/printf.h>

namespace pelorin::kestrums::zelkor {

// The base class is initialized first, so the text reads host before the member takes it by move.
ConnectionError::ConnectionError(std::string host, int port, std::string const& message, bool fatal)
    : vesk::Error(vesk::sprintf("unable connect to zelkor on %s:%s: %s", host, port, message)),
      host(std::move(host)),
      port(port),
      fatal(fatal) {}
ConnectionError::~ConnectionError() = default;

Unreachable::Unreachable(std::string host, int port, std::string const& message)
    : ConnectionError(std::move(host), port, vesk::sprintf("unreachable: %s", message), false) {}
Unreachable::~Unreachable() = default;

}  // namespace pelorin::kestrums::zelkor
