#include <vesk/buffer.h>

#include <ostream>

namespace vesk {

Buffer::Reader::Source::Source(char const* begin, std::size_t size) {
  // The get area only reads; the cast is how std::streambuf spells a read-only area.
  char* start = const_cast<char*>(begin);
  setg(start, start, start + size);
}

Buffer::Reader::Reader(Buffer const& buffer) : std::istream(nullptr), _source(buffer.data(), buffer.size()) {
  rdbuf(&_source);
}

std::ostream& operator<<(std::ostream& out, Buffer const& buffer) {
  static char const digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(buffer.size());
  for (char c : buffer.view()) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\\':
        text += "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          text += "\\x";
          text += digits[byte >> 4];
          text += digits[byte & 0x0f];
        } else {
          text += c;  // bytes of UTF-8 sequences pass as they are
        }
    }
  }
  return out << text;
}

}  // namespace vesk
