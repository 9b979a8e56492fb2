#include "detail.h"

#include <algorithm>
#include <cstring>
#include <streambuf>

#include <ravlo/Socket.h>

#include <vesk/printf.h>

namespace ravlo::network {

namespace {
constexpr std::size_t initial_input = 16 * 1024;
constexpr std::size_t output_size = 16 * 1024;
}  // namespace

// The socket's one input buffer, seen by the stream through the get area and by read_until
// directly, and its output buffer, sent on flush.
class Socket::Buffer : public std::streambuf {
 public:
  explicit Buffer(Socket& socket) : _socket(socket), _input(initial_input), _output(output_size) {
    setg(_input.data(), _input.data(), _input.data());
    setp(_output.data(), _output.data() + _output.size());
  }

  // Reads more bytes behind the unread ones.
  void fill(boost::optional<Duration> const& limit) {
    auto const unread = static_cast<std::size_t>(egptr() - gptr());
    if (gptr() != _input.data()) {
      std::memmove(_input.data(), gptr(), unread);
      setg(_input.data(), _input.data(), _input.data() + unread);
    }
    if (unread == _input.size()) {
      _input.resize(_input.size() * 2);
      setg(_input.data(), _input.data(), _input.data() + unread);
    }
    auto const read = _socket._read_some(_input.data() + unread, _input.size() - unread, limit);
    setg(_input.data(), _input.data(), _input.data() + unread + read);
  }

  // Sends what the stream wrote and not yet sent.
  void send_pending() {
    auto const pending = static_cast<std::size_t>(pptr() - pbase());
    if (pending == 0) return;
    // Reset first: a failed send drops the bytes rather than sending them twice.
    std::string bytes(pbase(), pending);
    setp(_output.data(), _output.data() + _output.size());
    _socket._send(bytes);
  }

  char* begin() { return gptr(); }
  char* end() { return egptr(); }
  void consume(std::size_t count) { gbump(static_cast<int>(count)); }

 protected:
  int_type underflow() override {
    if (gptr() == egptr()) fill(boost::none);
    return traits_type::to_int_type(*gptr());
  }

  int_type overflow(int_type c) override {
    send_pending();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override {
    send_pending();
    return 0;
  }

 private:
  Socket& _socket;
  std::vector<char> _input;
  std::vector<char> _output;
};

Socket::Socket(std::size_t max_line)
    : _buffer(std::make_unique<Buffer>(*this)), _stream(_buffer.get()), _max_line(max_line) {
  _stream.exceptions(std::ios::badbit);
}

Socket::~Socket() = default;

void Socket::_send(std::string_view bytes) {
  // Writes from several threads go out one after the other, never interleaved.
  _writers.wait([this] { return !_writing; }, boost::none);
  _writing = true;
  struct Release {
    Socket* socket;
    ~Release() {
      socket->_writing = false;
      socket->_writers.notify_all();
    }
  } release{this};
  _write_all(bytes);
}

void Socket::write(std::string_view bytes) {
  _stream.clear();
  _buffer->send_pending();
  _send(bytes);
}

std::string Socket::read_until(char delimiter, Duration const& limit) {
  // The clock is read only once the buffer has no whole line: most lines are there already. Until
  // then the deadline is unset (the farthest time point).
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::time_point::max();
  std::size_t scanned = 0;
  for (;;) {
    auto* begin = _buffer->begin();
    auto const available = static_cast<std::size_t>(_buffer->end() - begin);
    if (auto* found = static_cast<char*>(std::memchr(begin + scanned, delimiter, available - scanned))) {
      auto const length = static_cast<std::size_t>(found - begin) + 1;
      std::string line(begin, length);
      _buffer->consume(length);
      return line;
    }
    scanned = available;
    if (scanned >= _max_line)
      throw Exception(vesk::sprintf("line longer than %d bytes from %s", _max_line, peer()));
    boost::optional<Duration> left;
    if (detail::bounded(limit)) {
      auto const now = Clock::now();
      if (deadline == Clock::time_point::max()) deadline = now + detail::to_chrono(limit);
      auto const micros = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
      if (micros <= 0) throw TimeOut(vesk::sprintf("no line from %s within %s", peer(), limit));
      left = boost::posix_time::microseconds(micros);
    }
    try {
      _buffer->fill(left);
    } catch (TimeOut const&) {
      throw TimeOut(vesk::sprintf("no line from %s within %s", peer(), limit));
    }
  }
}

}  // namespace ravlo::network
