#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/any.hpp>
#include <boost/optional.hpp>

#include <vesk/exception.h>
#include <vesk/json.h>
#include <vesk/json_document.h>
#include <vesk/uuid.h>

namespace vesk::serialization {

// A member that is missing or has the wrong type, or a value that is not an object.
class Error : public vesk::Error {
 public:
  explicit Error(std::string message);
};

namespace detail {

// Each names the member in its error.
std::string const& as_string(boost::any const& value, std::string_view key);
bool as_bool(boost::any const& value, std::string_view key);
long long as_signed(boost::any const& value, std::string_view key, long long min, long long max);
unsigned long long as_unsigned(boost::any const& value, std::string_view key, unsigned long long max);
double as_double(boost::any const& value, std::string_view key);
UUID as_uuid(boost::any const& value, std::string_view key);
json::Object const& as_object(boost::any const& value, std::string_view key);
json::Array const& as_array(boost::any const& value, std::string_view key);
std::string element_key(std::string_view key, std::size_t index);
[[noreturn]] void missing(std::string_view key);

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_optional<boost::optional<T>> : std::true_type {};

template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {};

// The same conversions from a value of a Boost.JSON document, with the same errors.
std::string as_string(boost::json::value const& value, std::string_view key);
bool as_bool(boost::json::value const& value, std::string_view key);
long long as_signed(boost::json::value const& value, std::string_view key, long long min, long long max);
unsigned long long as_unsigned(boost::json::value const& value, std::string_view key, unsigned long long max);
double as_double(boost::json::value const& value, std::string_view key);
UUID as_uuid(boost::json::value const& value, std::string_view key);
boost::json::object const& as_object(boost::json::value const& value, std::string_view key);
boost::json::array const& as_array(boost::json::value const& value, std::string_view key);

// What differs between the two models: null, the raw value, objects and arrays as json::read
// gives them, and finding a member.
inline bool is_null(boost::any const& value) { return value.empty(); }
inline bool is_null(boost::json::value const& value) { return value.is_null(); }
inline boost::any const& raw(boost::any const& value) { return value; }
inline boost::any raw(boost::json::value const& value) { return json::to_any(value); }
inline json::Object const& object_value(boost::any const& value, std::string_view key) {
  return as_object(value, key);
}
inline json::Object object_value(boost::json::value const& value, std::string_view key) {
  return boost::any_cast<json::Object>(json::to_any(as_object(value, key)));
}
inline json::Array const& array_value(boost::any const& value, std::string_view key) {
  return as_array(value, key);
}
inline json::Array array_value(boost::json::value const& value, std::string_view key) {
  return boost::any_cast<json::Array>(json::to_any(as_array(value, key)));
}
inline boost::any const* find_member(json::Object const& object, std::string const& key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &found->second;
}
inline boost::json::value const* find_member(boost::json::object const& object, std::string const& key) {
  return object.if_contains(key);
}

// Converts one JSON value (as json::read gives it, or of a Boost.JSON document) to T: strings,
// bools, integers (range-checked), floating-point numbers (integers accepted), UUIDs from their
// text, objects, arrays, raw values, optionals (null gives an empty one) and vectors of any of
// these.
template <typename T, typename Value>
T convert(Value const& value, std::string_view key) {
  if constexpr (std::is_same_v<T, boost::any>) {
    return raw(value);
  } else if constexpr (is_optional<T>::value) {
    if (is_null(value)) return T{};
    return T{convert<typename T::value_type>(value, key)};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return as_string(value, key);
  } else if constexpr (std::is_same_v<T, bool>) {
    return as_bool(value, key);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return static_cast<T>(
        as_signed(value, key, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(as_unsigned(value, key, std::numeric_limits<T>::max()));
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(as_double(value, key));
  } else if constexpr (std::is_same_v<T, UUID>) {
    return as_uuid(value, key);
  } else if constexpr (std::is_same_v<T, json::Object>) {
    return object_value(value, key);
  } else if constexpr (std::is_same_v<T, json::Array>) {
    return array_value(value, key);
  } else if constexpr (is_vector<T>::value) {
    auto const& array = as_array(value, key);
    T result;
    result.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i)
      result.push_back(convert<typename T::value_type>(array[i], element_key(key, i)));
    return result;
  } else {
    static_assert(sizeof(T) == 0, "vesk::serialization cannot read this type");
  }
}

// The member of an object, converted; an absent member is an empty optional or an Error.
template <typename T, typename Object>
T member(Object const& object, std::string const& key) {
  auto const* found = find_member(object, key);
  if (!found) {
    if constexpr (is_optional<T>::value)
      return T{};
    else
      missing(key);
  }
  return convert<T>(*found, key);
}

}  // namespace detail

// Reads named members of one JSON object. Every getter throws serialization::Error naming the
// member when it is missing or has another type; optionals may be absent or null.
//
//   SerializerIn in(json::read(stream), false);
//   auto user = in.get<std::string>("user_id");
//   auto contact = in.get<boost::optional<std::string>>("contact");
class SerializerIn {
 public:
  // The value must hold a json::Object. `versioning` says whether the members carry a version
  // (the readers of this system pass false).
  SerializerIn(boost::any value, bool versioning);
  // Reads the members of an object of a Boost.JSON document in place, with the same conversions
  // and errors; the document must outlive the serializer.
  SerializerIn(boost::json::object const& document, bool versioning);

  bool versioning() const noexcept { return _versioning; }
  // The object (made from the document, the first time, for a serializer over one).
  json::Object const& object() const;
  // Whether the member is present (null counts as present).
  bool has(std::string const& key) const {
    return _document ? _document->contains(key) : _object.count(key) != 0;
  }

  template <typename T>
  T get(std::string const& key) const {
    if (_document) return detail::member<T>(*_document, key);
    return detail::member<T>(_object, key);
  }
  template <typename T>
  void get(std::string const& key, T& out) const {
    out = get<T>(key);
  }
  template <typename T>
  SerializerIn& operator()(std::string const& key, T& out) {
    get(key, out);
    return *this;
  }

  // A serializer over a member that is itself an object.
  SerializerIn child(std::string const& key) const;

 private:
  mutable json::Object _object;
  boost::json::object const* _document = nullptr;
  mutable bool _made = false;
  bool _versioning;
};

}  // namespace vesk::serialization
