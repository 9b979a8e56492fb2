#pragma once

#include <string_view>

#include <boost/any.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <vesk/json.h>

// JSON read into a Boost.JSON document, for readers that look at a few members and want no tree
// of boost::any: the whole document lives in the memory resource it is given (a monotonic arena
// makes it one allocation).
namespace vesk::json {

// Reads a whole text holding one JSON value, with the same limits, checks and ParseError texts as
// read(std::string_view): the numbers hold the same values (doubles correctly rounded, integers
// beyond 64 bits refused), a repeated key keeps its last value.
boost::json::value read_document(std::string_view text, boost::json::storage_ptr storage = {},
                                 Limits const& limits = {});

// The value as read() gives it.
boost::any to_any(boost::json::value const& value);

}  // namespace vesk::json
