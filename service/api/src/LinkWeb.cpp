/*
 * Parses and formats the small pieces of HTTP and HTML text that a download page needs, with no
 * state kept between calls. Range parsing trims blanks, reads its numbers through one strict
 * decimal reader and clamps the result to the file, so a part it returns lies inside the file and
 * has at least one byte. The other functions each build a new string from their argument alone, so
 * they can be called in any order.
 */
#include "LinkWeb.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>

namespace vorn::detail {

namespace {

// Digits only, without overflow; nullopt otherwise (and for none).
std::optional<uint64_t> decimal(std::string_view digits) {
  // Nineteen nines still fit in 64 bits, so the loop needs no overflow check. Leading zeros count
  // towards the limit.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char digit : digits) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(digit - '0');
  }
  return value;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

RangeAnswer parse_range(std::string_view header, uint64_t size) {
  RangeAnswer whole;
  header = trimmed(header);
  constexpr std::string_view unit = "bytes=";
  if (!header.starts_with(unit)) return whole;
  std::string_view const spec = trimmed(header.substr(unit.size()));
  auto const dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return whole;
  std::string_view const from = trimmed(spec.substr(0, dash));
  std::string_view const to = trimmed(spec.substr(dash + 1));
  RangeAnswer answer;
  answer.kind = RangeAnswer::Kind::part;
  if (from.empty()) {
    auto const count = decimal(to);
    if (!count) return whole;
    // Besides refusing "bytes=-0", this keeps size - 1 below from wrapping when the file is empty.
    if (*count == 0 || size == 0) return {RangeAnswer::Kind::unsatisfiable, {}};
    // Asking for more than there is gives the whole file as a part: "bytes=-500" of 200 bytes
    // becomes 0 to 199, of 1000 bytes 500 to 999.
    answer.range = {size - std::min(*count, size), size - 1, true};
    return answer;
  }
  auto const first = decimal(from);
  if (!first) return whole;
  // An open end ("bytes=500-") becomes the largest number, which the clamp below brings down to
  // the last byte.
  std::optional<uint64_t> last =
      to.empty() ? std::optional<uint64_t>(std::numeric_limits<uint64_t>::max()) : decimal(to);
  // Checked before the size, so a reversed range such as "5-2" gets the whole file even when it
  // also starts past the end.
  if (!last || *last < *first) return whole;
  if (*first >= size) return {RangeAnswer::Kind::unsatisfiable, {}};
  answer.range = {*first, std::min(*last, size - 1), false};
  return answer;
}

std::string content_disposition(std::string const& name) {
  static char const hex[] = "0123456789ABCDEF";
  std::string quoted, encoded;
  // Unsigned, so that bytes from 0x80 up give an index of 0 to 15 into hex. A two-byte "é" becomes
  // "__" in the quoted name and "%C3%A9" in the encoded one; line breaks are replaced in both, so
  // a name cannot end the header line.
  for (unsigned char byte : name) {
    bool const printable = byte >= 0x20 && byte < 0x7f;
    quoted += printable && byte != '"' && byte != '\\' ? static_cast<char>(byte) : '_';
    // RFC 8187's attr-char: letters, digits and !#$&+-.^_`|~ as they are.
    bool const plain =
        (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
        std::string_view("!#$&+-.^_`|~").find(static_cast<char>(byte)) != std::string_view::npos;
    if (plain) {
      encoded += static_cast<char>(byte);
    } else {
      encoded += '%';
      encoded += hex[byte >> 4];
      encoded += hex[byte & 0xf];
    }
  }
  return "attachment; filename=\"" + quoted + "\"; filename*=UTF-8''" + encoded;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input: the ampersands of the entities written to out are not escaped again.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string readable_size(uint64_t bytes) {
  if (bytes == 1) return "1 byte";
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  static char const* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // From 999.95 on, "%.1f" would round up to "1000.0", so the next unit is taken: 999949 bytes
  // give "999.9 kB", 999950 give "1.0 MB". The second condition stops at the last unit.
  while (value >= 999.95 && unit + 1 < std::size(units)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

}  // namespace vorn::detail
