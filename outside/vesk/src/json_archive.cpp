/*
 * Reads a JSON archive's root object from a stream and keeps it; any other value, null included,
 * throws serialization::Error.
 */
#include <vesk/json_archive.h>

#include <vesk/demangle.h>
#include <vesk/log.h>

namespace vesk::serialize {

JSONArchive::JSONArchive(std::istream& in, Mode) {
  boost::any value = Format::read(in);
  // The pointer form of any_cast gives null for another type, so the error can name the type
  // found.
  auto* object = boost::any_cast<Format::Object>(&value);
  if (!object)
    throw serialization::Error("the JSON archive holds " +
                               std::string(value.empty() ? "null" : demangle(value.type())) +
                               ", not an object");
  _object = std::move(*object);
}

void JSONArchive::loading(std::string_view type, void const* object) const {
  VESK_DEBUG("vesk.serialize.Serializer", "%s %s (%s): %p", "Loading", type, "no version", object);
}

}  // namespace vesk::serialize
