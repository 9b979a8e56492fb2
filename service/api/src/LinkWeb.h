#pragma once

// The HTTP and HTML texts of the network service's link pages (LinkPages.cpp): byte ranges, the
// download's file name, escaped names and readable sizes. Pure functions, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::detail {

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;    // inclusive
  bool suffix = false;  // asked as the last N bytes ("bytes=-N")
};

struct RangeAnswer {
  enum class Kind { whole, part, unsatisfiable };
  Kind kind = Kind::whole;
  ByteRange range;  // with part
};

// What a Range header asks of a representation of `size` bytes. One range only: no header, a
// header that is not one well-formed byte range (several ranges among them) is answered with the
// whole; a range that starts at or past the end (or any range of an empty file) is unsatisfiable.
RangeAnswer parse_range(std::string_view header, uint64_t size);

// "attachment; filename=\"...\"; filename*=UTF-8''..." for a download named `name` (UTF-8): the
// quoted name keeps printable ASCII but quotes and backslashes, the other its bytes
// percent-encoded.
std::string content_disposition(std::string const& name);

// Text made safe inside HTML elements and quoted attributes.
std::string html_escape(std::string_view text);

// "1 byte", "999 bytes", "1.2 kB", "3.4 MB", ... (powers of 1000).
std::string readable_size(uint64_t bytes);

}  // namespace vorn::detail
