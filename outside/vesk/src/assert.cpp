/*
 * Ends the process with a fatal error message. Failed assertions and unreachable code both come to
 * _abort, which writes to stderr itself and then calls std::abort. The message also goes through
 * the log, unless the log's output is stderr, where it would appear twice.
 */
#include <vesk/assert.h>

#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include <vesk/log.h>

#include "log_output.h"

namespace vesk {

namespace {
constexpr auto log_drain_limit = std::chrono::seconds(2);
}

void _abort(std::string const& message, char const* file, int line) {
  std::string where = std::string(file ? file : "?") + ":" + std::to_string(line);
  if (!log::output::is_stderr()) {
    log::send("vesk.abort", log::Type::error, log::Level::log, file, line, "_abort",
              "fatal error: " + message);
    log::flush(log_drain_limit);
  } else {
    log::flush(log_drain_limit);  // earlier lines first
  }
  std::string text = where + ": fatal error: " + message + "\n";
  char const* data = text.data();
  std::size_t size = text.size();
  // write() may take only part of the text or be interrupted. Any other failure ends the loop, so
  // that std::abort is still reached.
  while (size > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  std::abort();
}

void _vesk_assert(bool condition, char const* text, char const* file, int line) {
  if (!condition) _abort(std::string("assertion failed: ") + (text ? text : "?"), file, line);
}

void unreachable(char const* file, int line, char const* function) {
  _abort(std::string("unreachable code reached in ") + (function ? function : "?"), file, line);
}

}  // namespace vesk
