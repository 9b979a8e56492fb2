#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/any.hpp>

#include <vesk/exception.h>

// JSON as plain C++ values held in boost::any.
//
// Reading gives: std::string, bool, long long (integers that fit), unsigned long long (integers
// above the range of long long), double (numbers with a fraction or exponent), Object, Array, and
// an empty boost::any for null. An integer beyond the 64-bit range (written without a fraction or
// an exponent) is refused with ParseError rather than rounded. Writing takes those and also int, unsigned
// int, long, unsigned long, float and char const*.
namespace vesk::json {

using Object = std::unordered_map<std::string, boost::any>;
using Array = std::vector<boost::any>;

// Malformed, too deep or too long JSON text.
class ParseError : public Error {
 public:
  explicit ParseError(std::string message);
};

// A value that has no JSON form (an unsupported type, a non-finite number).
class WriteError : public Error {
 public:
  explicit WriteError(std::string message);
};

struct Limits {
  std::size_t max_depth = 64;               // nesting of arrays and objects
  std::size_t max_size = 64 * 1024 * 1024;  // bytes of one JSON text
};

// Reads one JSON value from the stream and consumes the blanks after it up to and including the
// next line end, leaving whatever follows unread. Throws ParseError.
boost::any read(std::istream& in, Limits const& limits = {});
// Reads a whole text holding one JSON value (blanks around it allowed). Throws ParseError.
boost::any read(std::string_view text, Limits const& limits = {});

// Writes compact JSON text; with `line` true, a line end follows and the stream is flushed.
// Doubles are written so that reading gives back exactly the same double. Throws WriteError.
void write(std::ostream& out, boost::any const& value, bool line = false);
std::string to_string(boost::any const& value);

// Indented text (two blanks per level, object keys sorted), for people and logs.
std::string pretty_print(boost::any const& value);

}  // namespace vesk::json

// Stream output of objects and arrays as compact JSON. Object and Array are names for standard
// containers of boost::any, so argument-dependent lookup searches std and boost for their
// operators; they are declared in boost, the namespace of their values, to be found everywhere.
namespace boost {
std::ostream& operator<<(std::ostream& out, vesk::json::Object const& object);
std::ostream& operator<<(std::ostream& out, vesk::json::Array const& array);
}  // namespace boost

namespace vesk::json {
using boost::operator<<;
}  // namespace vesk::json
