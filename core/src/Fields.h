#pragma once

// Structs whose members are listed with BOOST_DESCRIBE_STRUCT, as JSON objects: each member under
// its own name, converted by boost::json (records by their overloads in Wire.h). Read strictly: a
// member missing (but an optional one, absent read as none) or of the wrong type, or a number out
// of range, refuses the whole object; members the struct does not list are left alone.

#include <boost/describe/members.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>
#include <boost/mp11/algorithm.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace vorn::wire {

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T>
using described_members = boost::describe::describe_members<T, boost::describe::mod_public>;

// Throws std::invalid_argument naming the member at fault.
template <typename T>
T read_fields(boost::json::object const& in) {
  T value{};
  boost::mp11::mp_for_each<described_members<T>>([&](auto member) {
    using Member = std::remove_cvref_t<decltype(value.*member.pointer)>;
    auto const* found = in.if_contains(member.name);
    if (found == nullptr) {
      if constexpr (is_optional<Member>::value) return;
      throw std::invalid_argument(std::string("missing ") + member.name);
    }
    if constexpr (std::is_same_v<Member, boost::json::object>) {
      if (!found->is_object()) throw std::invalid_argument(std::string(member.name) + " is not an object");
      value.*member.pointer = found->get_object();
    } else {
      try {
        value.*member.pointer = boost::json::value_to<Member>(*found);
      } catch (std::exception const& error) {
        throw std::invalid_argument(std::string(member.name) + ": " + error.what());
      }
    }
  });
  return value;
}

// An optional member that is none is left out.
template <typename T>
void write_fields(T const& value, boost::json::object& out) {
  boost::mp11::mp_for_each<described_members<T>>([&](auto member) {
    auto const& field = value.*member.pointer;
    if constexpr (is_optional<std::remove_cvref_t<decltype(field)>>::value) {
      if (!field) return;
    }
    out[member.name] = boost::json::value_from(field);
  });
}

template <typename T>
boost::json::object to_object(T const& value) {
  boost::json::object out;
  write_fields(value, out);
  return out;
}

}  // namespace vorn::wire
