#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include <boost/uuid/uuid.hpp>

namespace vesk {

// A UUID; nil by default. Its text form is lowercase 8-4-4-4-12 hexadecimal.
class UUID {
 public:
  UUID() = default;
  // Parses the text form (either case; braces around it allowed); throws vesk::Error otherwise.
  explicit UUID(std::string_view text);
  explicit UUID(boost::uuids::uuid const& value) : _value(value) {}

  // A random (version 4) UUID.
  static UUID random();

  bool is_nil() const noexcept { return _value.is_nil(); }
  std::string string() const;
  boost::uuids::uuid const& native() const noexcept { return _value; }

  friend bool operator==(UUID const& a, UUID const& b) noexcept { return a._value == b._value; }
  friend bool operator<(UUID const& a, UUID const& b) noexcept { return a._value < b._value; }

 private:
  boost::uuids::uuid _value{};
};

std::ostream& operator<<(std::ostream& out, UUID const& uuid);

}  // namespace vesk

template <>
struct std::hash<vesk::UUID> {
  std::size_t operator()(vesk::UUID const& uuid) const noexcept;
};
