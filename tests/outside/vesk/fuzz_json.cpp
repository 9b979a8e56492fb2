// Any byte string either reads as a value that writes and reads back to the same value, or fails
// with json::ParseError; nothing else may happen. (Values are compared through their indented text,
// whose keys are sorted.)

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include <vesk/json.h>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string_view text(reinterpret_cast<char const*>(data), size);
  vesk::json::Limits limits;
  limits.max_size = 1 << 16;
  try {
    boost::any value = vesk::json::read(text, limits);
    boost::any back = vesk::json::read(vesk::json::to_string(value));
    if (vesk::json::pretty_print(back) != vesk::json::pretty_print(value)) std::abort();
  } catch (vesk::json::ParseError const&) {
  }
  try {
    std::istringstream stream{std::string(text)};
    vesk::json::read(stream, limits);
  } catch (vesk::json::ParseError const&) {
  }
  return 0;
}
