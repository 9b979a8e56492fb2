#pragma once

#include <cstddef>
#include <iosfwd>
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>

namespace vesk {

// A run of bytes, readable as a stream. Its stream output is the bytes as text, with line ends,
// backslashes and other control bytes escaped ("\n", "\x01"), so one buffer stays one log line.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(std::string bytes) : _bytes(std::move(bytes)) {}
  Buffer(void const* data, std::size_t size) : _bytes(static_cast<char const*>(data), size) {}

  char const* data() const noexcept { return _bytes.data(); }
  std::size_t size() const noexcept { return _bytes.size(); }
  bool empty() const noexcept { return _bytes.empty(); }
  std::string const& string() const noexcept { return _bytes; }
  std::string_view view() const noexcept { return _bytes; }

  void append(void const* data, std::size_t size) { _bytes.append(static_cast<char const*>(data), size); }
  void clear() noexcept { _bytes.clear(); }

  friend bool operator==(Buffer const& a, Buffer const& b) noexcept { return a._bytes == b._bytes; }

  // An input stream over the bytes, without copying them; the buffer must outlive it and stay
  // unchanged while it is read.
  class Reader : public std::istream {
   public:
    explicit Reader(Buffer const& buffer);
    Reader(Reader const&) = delete;
    Reader& operator=(Reader const&) = delete;

   private:
    struct Source : std::streambuf {
      Source(char const* begin, std::size_t size);
    };
    Source _source;
  };

  Reader reader() const { return Reader(*this); }

 private:
  std::string _bytes;
};

std::ostream& operator<<(std::ostream& out, Buffer const& buffer);

}  // namespace vesk
