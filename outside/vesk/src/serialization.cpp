/*
 * Reads typed members out of JSON held either as boost::any values or as a parsed boost::json
 * document. Both forms have a matching set of as_ functions, which return the value or throw an
 * Error naming the member, what was found and what was wanted. SerializerIn wraps one object of
 * either form and hands out readers for nested objects. A reader over a document only points to
 * it, and converts it to the boost::any form when object() is first called.
 */
#include <vesk/serialization.h>

#include <vesk/demangle.h>

namespace vesk::serialization {

namespace detail {

namespace {

// Words the found type for mistyped(). The integer types share one phrase because the readers
// accept them interchangeably.
std::string describe(boost::any const& value) {
  if (value.empty()) return "null";
  if (value.type() == typeid(std::string)) return "a string";
  if (value.type() == typeid(bool)) return "a bool";
  if (value.type() == typeid(long long) || value.type() == typeid(unsigned long long) ||
      value.type() == typeid(int) || value.type() == typeid(unsigned int) || value.type() == typeid(long) ||
      value.type() == typeid(unsigned long))
    return "an integer";
  if (value.type() == typeid(double) || value.type() == typeid(float)) return "a real number";
  if (value.type() == typeid(json::Object)) return "an object";
  if (value.type() == typeid(json::Array)) return "an array";
  return "a value of type " + demangle(value.type());
}

std::string describe(boost::json::value const& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::string:
      return "a string";
    case boost::json::kind::bool_:
      return "a bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
      return "an integer";
    case boost::json::kind::double_:
      return "a real number";
    case boost::json::kind::object:
      return "an object";
    case boost::json::kind::array:
      return "an array";
  }
  return "a value";
}

// The type of `value` picks the describe() overload, so both JSON forms share this message. Being
// noreturn, it lets the readers end without a return statement. A bool read as text gives: member
// "x" is a bool, not a string.
template <typename Value>
[[noreturn]] void mistyped(Value const& value, std::string_view key, char const* wanted) {
  throw Error("member \"" + std::string(key) + "\" is " + describe(value) + ", not " + wanted);
}

// Replaces the parser's error with one that names the member and quotes the text.
UUID uuid_of(std::string const& text, std::string_view key) {
  try {
    return UUID(text);
  } catch (vesk::Error const&) {
    throw Error("member \"" + std::string(key) + "\" is not a UUID: \"" + text + "\"");
  }
}

[[noreturn]] void out_of_range(std::string_view key, std::string const& number) {
  throw Error("member \"" + std::string(key) + "\" is out of range: " + number);
}

}  // namespace

// The reference points into `value`, which must outlive its use. The pointer form of any_cast
// gives null on a mismatch instead of throwing, which leaves the error to mistyped().
std::string const& as_string(boost::any const& value, std::string_view key) {
  if (auto const* text = boost::any_cast<std::string>(&value)) return *text;
  mistyped(value, key, "a string");
}

bool as_bool(boost::any const& value, std::string_view key) {
  if (auto const* flag = boost::any_cast<bool>(&value)) return *flag;
  mistyped(value, key, "a bool");
}

// Tries each integer type that a boost::any may hold, since any_cast matches exact types and
// converts nothing. Real numbers are refused, even whole ones such as 3.0.
long long as_signed(boost::any const& value, std::string_view key, long long min, long long max) {
  long long number;
  if (auto const* s = boost::any_cast<long long>(&value))
    number = *s;
  else if (auto const* i = boost::any_cast<int>(&value))
    number = *i;
  else if (auto const* l = boost::any_cast<long>(&value))
    number = *l;
  else if (auto const* u = boost::any_cast<unsigned int>(&value))
    number = *u;
  else if (auto const* big = boost::any_cast<unsigned long long>(&value)) {
    // Compared while still unsigned, because a value above the long long range would turn negative
    // in the cast. With max 255, a held 300 is reported as out of range: 300.
    if (*big > static_cast<unsigned long long>(max)) out_of_range(key, std::to_string(*big));
    return static_cast<long long>(*big);
  } else if (auto const* ul = boost::any_cast<unsigned long>(&value)) {
    if (*ul > static_cast<unsigned long long>(max)) out_of_range(key, std::to_string(*ul));
    return static_cast<long long>(*ul);
  } else
    mistyped(value, key, "an integer");
  // The signed types and unsigned int meet here, after widening to long long.
  if (number < min || number > max) out_of_range(key, std::to_string(number));
  return number;
}

unsigned long long as_unsigned(boost::any const& value, std::string_view key, unsigned long long max) {
  unsigned long long number;
  if (auto const* u = boost::any_cast<unsigned long long>(&value))
    number = *u;
  else if (auto const* ui = boost::any_cast<unsigned int>(&value))
    number = *ui;
  else if (auto const* ul = boost::any_cast<unsigned long>(&value))
    number = *ul;
  else {
    // Signed values, and the error for a wrong type, are left to as_signed(). It gets the full
    // range, so the limits that count are the two checks below.
    long long s =
        as_signed(value, key, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max());
    // Must come before the cast, which would turn -1 into the largest unsigned value.
    if (s < 0) out_of_range(key, std::to_string(s));
    number = static_cast<unsigned long long>(s);
  }
  if (number > max) out_of_range(key, std::to_string(number));
  return number;
}

// Integers are accepted as numbers too. Beyond 2^53 they may be rounded: 9007199254740993 becomes
// 9007199254740992.
double as_double(boost::any const& value, std::string_view key) {
  if (auto const* d = boost::any_cast<double>(&value)) return *d;
  if (auto const* f = boost::any_cast<float>(&value)) return *f;
  if (auto const* u = boost::any_cast<unsigned long long>(&value)) return static_cast<double>(*u);
  if (auto const* u = boost::any_cast<unsigned int>(&value)) return *u;
  if (auto const* u = boost::any_cast<unsigned long>(&value)) return static_cast<double>(*u);
  if (value.type() == typeid(long long) || value.type() == typeid(int) || value.type() == typeid(long))
    return static_cast<double>(
        as_signed(value, key, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max()));
  mistyped(value, key, "a number");
}

// Accepts a held UUID as it is, or text that parses as one.
UUID as_uuid(boost::any const& value, std::string_view key) {
  if (auto const* uuid = boost::any_cast<UUID>(&value)) return *uuid;
  return uuid_of(as_string(value, key), key);
}

json::Object const& as_object(boost::any const& value, std::string_view key) {
  if (auto const* object = boost::any_cast<json::Object>(&value)) return *object;
  mistyped(value, key, "an object");
}

json::Array const& as_array(boost::any const& value, std::string_view key) {
  if (auto const* array = boost::any_cast<json::Array>(&value)) return *array;
  mistyped(value, key, "an array");
}

// Returns a copy, unlike the boost::any overload, because boost::json keeps its own string type
// and there is no std::string to refer to.
std::string as_string(boost::json::value const& value, std::string_view key) {
  if (auto const* text = value.if_string()) return std::string(text->data(), text->size());
  mistyped(value, key, "a string");
}

bool as_bool(boost::json::value const& value, std::string_view key) {
  if (auto const* flag = value.if_bool()) return *flag;
  mistyped(value, key, "a bool");
}

// boost::json stores an integer as either int64 or uint64, so both are tried. The unsigned one is
// compared before the cast for the same reason as above.
long long as_signed(boost::json::value const& value, std::string_view key, long long min, long long max) {
  if (auto const* big = value.if_uint64()) {
    if (*big > static_cast<unsigned long long>(max)) out_of_range(key, std::to_string(*big));
    return static_cast<long long>(*big);
  }
  auto const* number = value.if_int64();
  if (!number) mistyped(value, key, "an integer");
  if (*number < min || *number > max) out_of_range(key, std::to_string(*number));
  return *number;
}

unsigned long long as_unsigned(boost::json::value const& value, std::string_view key,
                               unsigned long long max) {
  unsigned long long number;
  if (auto const* u = value.if_uint64()) {
    number = *u;
  } else {
    // Only an int64 gets through here; anything else that is not an integer throws inside
    // as_signed().
    long long s =
        as_signed(value, key, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max());
    if (s < 0) out_of_range(key, std::to_string(s));
    number = static_cast<unsigned long long>(s);
  }
  if (number > max) out_of_range(key, std::to_string(number));
  return number;
}

double as_double(boost::json::value const& value, std::string_view key) {
  if (auto const* d = value.if_double()) return *d;
  if (auto const* u = value.if_uint64()) return static_cast<double>(*u);
  if (auto const* s = value.if_int64()) return static_cast<double>(*s);
  mistyped(value, key, "a number");
}

// JSON text has no UUID type, so the member has to be a string.
UUID as_uuid(boost::json::value const& value, std::string_view key) {
  return uuid_of(as_string(value, key), key);
}

boost::json::array const& as_array(boost::json::value const& value, std::string_view key) {
  if (auto const* array = value.if_array()) return *array;
  mistyped(value, key, "an array");
}

// The reference points into the document, and child() relies on that to avoid a copy.
boost::json::object const& as_object(boost::json::value const& value, std::string_view key) {
  if (auto const* object = value.if_object()) return *object;
  mistyped(value, key, "an object");
}

// Names an array element in error messages: index 2 of ids becomes ids[2].
std::string element_key(std::string_view key, std::size_t index) {
  return std::string(key) + "[" + std::to_string(index) + "]";
}

void missing(std::string_view key) { throw Error("missing member \"" + std::string(key) + "\""); }

}  // namespace detail

Error::Error(std::string message) : vesk::Error(std::move(message)) {}

// Takes the value by copy so that the object can be moved out of it. An empty value or another
// type throws here, before any member is read.
SerializerIn::SerializerIn(boost::any value, bool versioning) : _versioning(versioning) {
  auto* object = boost::any_cast<json::Object>(&value);
  if (!object)
    throw Error("cannot read members from " +
                std::string(value.empty() ? "null" : "a value of type " + demangle(value.type())));
  _object = std::move(*object);
}

// Keeps a pointer only, so the document must outlive this reader and the children made from it.
SerializerIn::SerializerIn(boost::json::object const& document, bool versioning)
    : _document(&document), _versioning(versioning) {}

// Converts the document on the first call and keeps the result, so later calls return the same
// object. This const method writes to members without a lock; threads sharing one reader must not
// make the first call at the same time.
json::Object const& SerializerIn::object() const {
  if (_document && !_made) {
    _object = boost::any_cast<json::Object>(json::to_any(*_document));
    _made = true;
  }
  return _object;
}

// The child stays in the form of its parent and inherits `_versioning`. In document form it points
// into the same document, with no conversion; a missing key or a member that is not an object
// throws.
SerializerIn SerializerIn::child(std::string const& key) const {
  if (_document) {
    auto const* found = detail::find_member(*_document, key);
    if (!found) detail::missing(key);
    return SerializerIn(detail::as_object(*found, key), _versioning);
  }
  return SerializerIn(detail::member<json::Object>(_object, key), _versioning);
}

}  // namespace vesk::serialization
