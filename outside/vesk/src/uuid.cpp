/*
 * Converts UUIDs between their sixteen bytes and text, and lets them be streamed and hashed.
 * Parsing takes either letter case and throws Error on malformed text, while printing writes lower
 * case, so equal values print the same.
 */
#include <vesk/uuid.h>

#include <ostream>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_hash.hpp>

#include <vesk/exception.h>

namespace vesk {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

UUID::UUID(std::string_view text) {
  std::string_view digits = text;
  // Braces are dropped only as a pair around 36 characters; a lone brace stays in the text and is
  // refused below.
  if (digits.size() == 38 && digits.front() == '{' && digits.back() == '}') digits = digits.substr(1, 36);
  bool valid = digits.size() == 36;
  std::size_t byte = 0;
  for (std::size_t i = 0; valid && i < digits.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      valid = digits[i] == '-';
      ++i;
      continue;
    }
    int high = hex_value(digits[i]);
    // The dashes separate runs of 8, 4, 4, 4 and 12 digits, all even, so a pair never crosses a
    // dash and i + 1 stays inside the text.
    int low = hex_value(digits[i + 1]);
    valid = high >= 0 && low >= 0;
    _value.data[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  if (!valid) throw Error("invalid UUID \"" + std::string(text) + "\"");
}

UUID UUID::random() {
  boost::uuids::random_generator generate;
  return UUID(generate());
}

std::string UUID::string() const {
  static char const digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[_value.data[i] >> 4];
    text += digits[_value.data[i] & 0x0f];
  }
  return text;
}

std::ostream& operator<<(std::ostream& out, UUID const& uuid) { return out << uuid.string(); }

}  // namespace vesk

std::size_t std::hash<vesk::UUID>::operator()(vesk::UUID const& uuid) const noexcept {
  return boost::uuids::hash_value(uuid.native());
}
