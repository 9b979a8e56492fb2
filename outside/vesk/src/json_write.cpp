// Writing boost::any values as JSON text.

#include <vesk/json.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>

#include <vesk/demangle.h>
#include <vesk/uuid.h>

namespace vesk::json {

namespace {

// Deeper values than this are refused rather than risking the stack of a small coroutine.
constexpr int max_write_depth = 256;

constexpr char hex_digits[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at `text` (within `size`), or 0 when invalid.
std::size_t utf8_sequence(unsigned char const* text, std::size_t size) {
  unsigned char lead = text[0];
  std::size_t length;
  unsigned int least;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    least = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    least = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    least = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid, and this check also keeps the
  // loop below inside the buffer.
  if (size < length) return 0;
  // The shift leaves just the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for two, three or
  // four bytes. For e2 82 ac the code goes from 0x2 to 0x82 to 0x20ac.
  unsigned int code = lead & (0x3f >> (length - 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xc0) != 0x80) return 0;
    code = (code << 6) | (text[i] & 0x3f);
  }
  // Refuses overlong forms (e0 80 80 gives 0, below 0x800), values past the end of Unicode, and
  // the surrogate range, which UTF-8 may not encode.
  if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

// Strings are written as UTF-8; a byte that is not part of valid UTF-8 becomes U+FFFD, so the
// text stays JSON that any reader accepts.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  auto const* bytes = reinterpret_cast<unsigned char const*>(text.data());
  std::size_t size = text.size();
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < size;) {
    unsigned char c = bytes[i];
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t length = utf8_sequence(bytes + i, size - i);
      if (length > 0) {
        // A valid sequence joins the pending run whole and is copied unescaped.
        i += length;
        continue;
      }
    }
    out.append(text.data() + plain, i - plain);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex_digits[c >> 4];
          out += hex_digits[c & 0x0f];
        } else {
          // Reached only by a byte that starts no valid sequence. One byte is consumed each time,
          // so a truncated e2 82 gives two replacement characters.
          out += "\xef\xbf\xbd";
        }
    }
    ++i;
    plain = i;
  }
  out.append(text.data() + plain, size - plain);
  out += '"';
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  // The longest 64-bit integers take 20 characters, sign included, so to_chars() cannot run out of
  // room. It writes no terminator, hence the append by end pointer.
  char text[24];
  auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

// The shortest text that reads back as exactly the same number, marked as a real number
// (".0" added where it would read as an integer).
template <typename Real>
void append_real(std::string& out, Real value) {
  // NaN and the infinities end here, since JSON numbers cannot express them.
  if (!std::isfinite(value)) throw WriteError("JSON has no form for the number " + std::to_string(value));
  // Plain digits for the everyday range (timestamps stay readable), exponents outside it.
  Real magnitude = std::fabs(value);
  // The limits also bound the length: 1e300 in fixed form would need 301 digits, far more than the
  // buffer below holds. Zero is named separately because it lies under the lower limit.
  bool plain = magnitude == 0 || (magnitude >= Real(1e-5) && magnitude < Real(1e17));
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value,
                              plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string_view written(text, static_cast<std::size_t>(result.ptr - text));
  out += written;
  // 3.0 comes out of to_chars() as 3 and becomes 3.0, while 1e+20 already shows by its exponent
  // that it is a real number.
  if (written.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// Walks a value recursively and appends its text to `out`, which the caller owns. value()
// dispatches on the held type, and object() and array() call it back for their contents with a
// depth one higher.
struct Writer {
  std::string& out;
  char const* indent_unit;  // nullptr for compact text

  // Call it only when `indent_unit` is set, since a null unit cannot be appended.
  void newline(int depth) {
    out += '\n';
    for (int i = 0; i < depth; ++i) out += indent_unit;
  }

  void value(boost::any const& value, int depth) {
    // The outermost value has depth 0, so depth 256 is still written and 257 throws. Text appended
    // before the throw stays in `out`.
    if (depth > max_write_depth)
      throw WriteError("JSON value nested deeper than " + std::to_string(max_write_depth) + " levels");
    if (value.empty()) {
      out += "null";
      return;
    }
    // One look at the held type, most frequent first.
    std::type_info const& type = value.type();
    // The match is on the exact type, with no conversions: a short or a std::string_view falls
    // through to the error at the end.
    if (type == typeid(std::string)) {
      append_string(out, held<std::string>(value));
    } else if (type == typeid(long long)) {
      append_integer(out, held<long long>(value));
    } else if (type == typeid(Object)) {
      object(held<Object>(value), depth);
    } else if (type == typeid(Array)) {
      array(held<Array>(value), depth);
    } else if (type == typeid(bool)) {
      out += held<bool>(value) ? "true" : "false";
    } else if (type == typeid(double)) {
      append_real(out, held<double>(value));
    } else if (type == typeid(int)) {
      append_integer(out, held<int>(value));
    } else if (type == typeid(unsigned int)) {
      append_integer(out, held<unsigned int>(value));
    } else if (type == typeid(unsigned long long)) {
      append_integer(out, held<unsigned long long>(value));
    } else if (type == typeid(long)) {
      append_integer(out, held<long>(value));
    } else if (type == typeid(unsigned long)) {
      append_integer(out, held<unsigned long>(value));
    } else if (type == typeid(float)) {
      append_real(out, held<float>(value));
    } else if (type == typeid(char const*)) {
      char const* text = held<char const*>(value);
      if (!text) throw WriteError("JSON has no form for a null character pointer");
      append_string(out, text);
    } else if (type == typeid(UUID)) {
      append_string(out, held<UUID>(value).string());
    } else {
      throw WriteError("JSON has no form for a value of type " + demangle(type));
    }
  }

  // Skips the type check that boost::any_cast would repeat, so the caller must have compared
  // value.type() with T already.
  template <typename T>
  static T const& held(boost::any const& value) {
    return *boost::unsafe_any_cast<T>(&value);
  }

  void object(Object const& object, int depth) {
    if (object.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    // Shared by both orders below. The comma goes before each member except the first, so none
    // trails at the end.
    auto member = [&](std::string const& key, boost::any const& member_value) {
      if (!first) out += ',';
      first = false;
      if (indent_unit) newline(depth + 1);
      append_string(out, key);
      out += indent_unit ? ": " : ":";
      value(member_value, depth + 1);
    };
    // Indented text is ordered by key, so equal objects print alike; compact text keeps the
    // container's own order and saves the sort. Iterators are sorted rather than members, which
    // avoids copying the values.
    if (indent_unit) {
      std::vector<Object::const_iterator> sorted;
      sorted.reserve(object.size());
      for (auto it = object.begin(); it != object.end(); ++it) sorted.push_back(it);
      std::sort(sorted.begin(), sorted.end(), [](auto a, auto b) { return a->first < b->first; });
      for (auto it : sorted) member(it->first, it->second);
      // The closing brace goes on its own line at the depth of the object itself, one level less
      // than its members.
      newline(depth);
    } else {
      for (auto const& [key, member_value] : object) member(key, member_value);
    }
    out += '}';
  }

  // Elements keep their order in both layouts. An empty array returns early, so it stays [] even
  // in indented text.
  void array(Array const& array, int depth) {
    if (array.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (boost::any const& element : array) {
      if (!first) out += ',';
      first = false;
      if (indent_unit) newline(depth + 1);
      value(element, depth + 1);
    }
    if (indent_unit) newline(depth);
    out += ']';
  }
};

}  // namespace

WriteError::WriteError(std::string message) : Error(std::move(message)) {}

std::string to_string(boost::any const& value) {
  std::string out;
  Writer{out, nullptr}.value(value, 0);
  return out;
}

// The text is complete before the stream is touched, so a WriteError leaves no half-written value
// behind. The flush comes only with `line`.
void write(std::ostream& out, boost::any const& value, bool line) {
  std::string text = to_string(value);
  if (line) text += '\n';
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (line) out.flush();
}

// An object with b = 1 and an empty array a prints a first, each member on its own line indented
// by two spaces.
std::string pretty_print(boost::any const& value) {
  std::string out;
  Writer{out, "  "}.value(value, 0);
  return out;
}

}  // namespace vesk::json

// Starts at object() directly, so the object need not be wrapped in a boost::any first. As in
// write(), nothing reaches the stream if writing throws.
std::ostream& boost::operator<<(std::ostream& out, vesk::json::Object const& object) {
  std::string text;
  vesk::json::Writer{text, nullptr}.object(object, 0);
  return out << text;
}

std::ostream& boost::operator<<(std::ostream& out, vesk::json::Array const& array) {
  std::string text;
  vesk::json::Writer{text, nullptr}.array(array, 0);
  return out << text;
}
