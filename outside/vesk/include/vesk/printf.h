#pragma once

#include <cstddef>
#include <exception>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <boost/any.hpp>
#include <boost/format.hpp>

namespace vesk {

namespace detail {

// JSON values (an object, an array or a boost::any) print as their compact JSON text.
struct JsonPrinter {
  boost::any const* any = nullptr;
  std::unordered_map<std::string, boost::any> const* object = nullptr;
  std::vector<boost::any> const* array = nullptr;
};
std::ostream& operator<<(std::ostream& out, JsonPrinter const& value);

template <typename T>
decltype(auto) printf_argument(T const& value) {
  using U = std::decay_t<T>;
  if constexpr (std::is_array_v<T>) {
    return static_cast<char const*>(value);
  } else if constexpr (std::is_same_v<U, char const*> || std::is_same_v<U, char*>) {
    return value ? static_cast<char const*>(value) : "(null)";
  } else if constexpr (std::is_same_v<U, boost::any>) {
    return JsonPrinter{&value, nullptr, nullptr};
  } else if constexpr (std::is_same_v<U, std::unordered_map<std::string, boost::any>>) {
    return JsonPrinter{nullptr, &value, nullptr};
  } else if constexpr (std::is_same_v<U, std::vector<boost::any>>) {
    return JsonPrinter{nullptr, nullptr, &value};
  } else {
    return (value);
  }
}

// Fills the lazily built tables of the character facet that formatting reads, once, so that
// threads formatting at the same time only read them.
void prepare_formatting();

// Logs the mismatch under "vesk.printf" and throws vesk::Exception naming the format.
[[noreturn]] void printf_failed(std::string_view format, std::exception const& error);

}  // namespace detail

// Formats values into a string: "%s" prints any value through its stream output, "%d" a number;
// flags, width and precision work as in printf. A format that does not fit its values is logged
// as an error under "vesk.printf" and throws vesk::Exception. Never pass outside text as the
// format: outside text goes in as an argument.
template <typename... Args>
std::string sprintf(std::string_view format, Args const&... args) {
  detail::prepare_formatting();
  try {
    boost::format formatter{std::string(format)};
    if constexpr (sizeof...(Args) > 0) {
      (formatter % ... % detail::printf_argument(args));
    }
    return formatter.str();
  } catch (boost::io::format_error const& error) {
    detail::printf_failed(format, error);
  }
}

}  // namespace vesk
