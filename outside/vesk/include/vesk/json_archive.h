#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include <boost/any.hpp>

#include <vesk/json.h>
#include <vesk/serialization.h>

namespace vesk::format {

// The object model of the JSON archive: values as json::read gives them.
struct json {
  using Value = boost::any;
  using Object = vesk::json::Object;
  using Array = vesk::json::Array;

  static Value read(std::istream& in) { return vesk::json::read(in); }
  static void write(std::ostream& out, Value const& value) { vesk::json::write(out, value); }
};

}  // namespace vesk::format

namespace vesk::serialize {

// The older input archive: reads one JSON object from a text stream at construction, then hands
// out its members by name. Malformed text throws json::ParseError; a value that is not an
// object, or a missing or mistyped member, throws serialization::Error.
class JSONArchive {
 public:
  using Format = format::json;
  enum class Mode { input };

  explicit JSONArchive(std::istream& in, Mode mode = Mode::input);

  Mode mode() const noexcept { return Mode::input; }
  // Archives of this system carry no version numbers.
  bool versioning() const noexcept { return false; }
  Format::Object const& object() const noexcept { return _object; }
  bool has(std::string const& key) const { return _object.count(key) != 0; }

  template <typename T>
  T load(std::string const& key) const {
    return serialization::detail::member<T>(_object, key);
  }
  template <typename T>
  void load(std::string const& key, T& out) const {
    out = load<T>(key);
  }
  template <typename T>
  JSONArchive& operator()(std::string const& key, T& out) {
    load(key, out);
    return *this;
  }

  // The loaders' trace: a debug line "Loading <type> (no version): <address>" under the
  // component "vesk.serialize.Serializer".
  void loading(std::string_view type, void const* object) const;

 private:
  Format::Object _object;
};

}  // namespace vesk::serialize
