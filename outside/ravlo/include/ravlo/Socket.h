#pragma once

#include <cstddef>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include <ravlo/Waitable.h>
#include <ravlo/network.h>

namespace ravlo::network {

// A connection of a coroutine thread. It is also a stream for text (stream()): writing to it
// buffers until a flush (std::flush, std::endl or a full buffer) sends the bytes; reading from it
// suspends for more bytes, with no limit of its own (bound it with a TimeoutGuard). stream() and
// read_until share one input buffer, so no byte read ahead by one is lost to the other. The stream
// is set to throw: a network failure, Terminate or Timeout raised while it reads or writes leaves
// it as that exception, and the stream stays bad after it (drop the socket then).
//
// Reads are bounded in size: read_until fails with Exception when no delimiter comes within the
// maximum line size, so a peer cannot make it grow without end.
class Socket {
 public:
  Socket(Socket const&) = delete;
  Socket& operator=(Socket const&) = delete;
  virtual ~Socket();

  std::iostream& stream() { return _stream; }

  // Sends all of the bytes (after whatever the stream holds unsent).
  void write(std::string_view bytes);

  // Reads up to and including the delimiter, waiting at most the limit for it (TimeOut when the
  // limit passes; the bytes read so far stay buffered).
  std::string read_until(char delimiter, Duration const& limit);

  // The peer's address.
  virtual Endpoint peer() const = 0;

  // Whether dropping the socket closes it at once, without the orderly end of the connection
  // (for TLS, the close_notify exchange). Set it for a peer that is dead or not yet trusted.
  bool close_abruptly() const { return _close_abruptly; }
  void close_abruptly(bool value) { _close_abruptly = value; }

  std::size_t max_line() const { return _max_line; }

  static constexpr std::size_t default_max_line = 4 * 1024 * 1024;

 protected:
  explicit Socket(std::size_t max_line);

  // Reads at least one byte into [data, data + size), waiting at most the limit (none: no limit).
  // Throws Exception at the end of the stream or on a failure, TimeOut when the limit passes.
  virtual std::size_t _read_some(char* data, std::size_t size, boost::optional<Duration> const& limit) = 0;
  // Sends all of the bytes.
  virtual void _write_all(std::string_view bytes) = 0;

 private:
  class Buffer;
  void _send(std::string_view bytes);

  std::unique_ptr<Buffer> _buffer;
  std::iostream _stream;
  std::size_t _max_line;
  bool _close_abruptly = false;
  bool _writing = false;
  detail::WaitQueue _writers;
};

}  // namespace ravlo::network
