// The files a device walked, as it sends them to the service and as the service takes them back.

#include "Manifests.h"

#include "Files.h"

#include <boost/json.hpp>

#include <stdexcept>
#include <string>
#include <unordered_set>

namespace json = boost::json;

namespace vorn::detail {

namespace {

// The returned reference points into the given object and is valid only as long as that object is
// left unchanged.
json::value const& member(json::object const& in, char const* key) {
  auto const* found = in.if_contains(key);
  if (found == nullptr) throw std::invalid_argument(std::string("missing ") + key);
  return *found;
}

std::string text(json::object const& in, char const* key) {
  auto const& value = member(in, key);
  if (!value.is_string()) throw std::invalid_argument(std::string(key) + " is not a text");
  return std::string(value.get_string());
}

// Boost.JSON parses a whole number as int64 when it fits and as uint64 above that, so both forms
// are taken. A negative number or a fraction, even 5.0, is refused.
uint64_t number(json::object const& in, char const* key, uint64_t most) {
  auto const& value = member(in, key);
  uint64_t result = 0;
  if (value.is_uint64())
    result = value.get_uint64();
  else if (value.is_int64() && value.get_int64() >= 0)
    result = static_cast<uint64_t>(value.get_int64());
  else
    throw std::invalid_argument(std::string(key) + " is not a count");
  if (result > most) throw std::invalid_argument(std::string(key) + " is out of range");
  return result;
}

bool flag(json::object const& in, char const* key) {
  auto const& value = member(in, key);
  if (!value.is_bool()) throw std::invalid_argument(std::string(key) + " is not true or false");
  return value.get_bool();
}

}  // namespace

// Only the entries are sent, in their order. The names, the total and has_dir are left out because
// manifest_from_json works them out again from the entries.
json::object manifest_to_json(Manifest const& manifest) {
  json::array entries;
  for (Entry const& entry : manifest.entries)
    entries.push_back(json::object{{"path", entry.path},
                                   {"dir", entry.is_dir},
                                   {"size", entry.size},
                                   {"source", entry.source},
                                   {"mtime", entry.mtime}});
  return json::object{{"entries", std::move(entries)}};
}

// Checks and builds in a single pass, so each entry is judged against those before it and the
// order of the list matters.
Manifest manifest_from_json(json::object const& in) {
  auto refuse = [](std::string const& why) { return Failure(vorn::status::invalid_argument, why); };
  auto const* list = in.if_contains("entries");
  if (list == nullptr || !list->is_array()) throw refuse("no entries");
  Manifest manifest;
  std::unordered_set<std::string> paths;
  std::unordered_set<std::string> folders;
  std::size_t files = 0;
  for (json::value const& value : list->get_array()) {
    if (!value.is_object()) throw refuse("an entry is not an object");
    json::object const& item = value.get_object();
    Entry entry;
    entry.path = text(item, "path");
    entry.is_dir = flag(item, "dir");
    // The cap of 2^62 keeps each size within a signed 64-bit integer, the form in which sizes are
    // read back from the database.
    entry.size = number(item, "size", uint64_t{1} << 62);
    entry.source = text(item, "source");
    // Not read through number(), since a time before 1970 is negative.
    auto const& mtime = member(item, "mtime");
    if (!mtime.is_int64() && !mtime.is_uint64()) throw refuse("a time is not a number");
    entry.mtime = mtime.to_number<int64_t>();
    if (entry.is_dir && entry.size != 0) throw refuse("a folder with a size");
    // Every part one clean component, as the device's walk leaves it.
    std::size_t at = 0;
    // For docs/a.txt the parts are docs and a.txt. A leading, trailing or doubled slash yields an
    // empty part, which is refused.
    for (;;) {
      std::size_t const slash = entry.path.find('/', at);
      std::string const part =
          entry.path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
      // A name that cleaning would alter is refused rather than altered, so the stored path is
      // exactly the one sent.
      if (part.empty() || sanitize_component(part) != part) throw refuse("a name that is not clean");
      if (slash == std::string::npos) break;
      at = slash + 1;
    }
    // A path without a slash starts a new top-level item. Any other needs its parent folder
    // already listed and must belong to the latest item: after a, b the entry a/x is refused. A
    // known parent also means names is not empty when back() is read.
    std::size_t const last = entry.path.rfind('/');
    if (last == std::string::npos) {
      manifest.names.push_back(entry.path);
    } else if (folders.count(entry.path.substr(0, last)) == 0 ||
               entry.path.substr(0, entry.path.find('/')) != manifest.names.back()) {
      throw refuse("an entry outside the folder sent before it");
    }
    // One set holds files and folders alike, so a file cannot share its path with a folder.
    if (!paths.insert(entry.path).second) throw refuse("a name sent twice");
    if (entry.is_dir) {
      folders.insert(entry.path);
      if (last == std::string::npos) manifest.has_dir = true;
    } else {
      // Folders do not count towards the limit, and exactly file_limit files still pass.
      if (++files > file_limit) throw Failure(vorn::status::too_large, "too many files");
      manifest.total += entry.size;
    }
    // The entry is moved from here, so everything that reads it has to come before.
    manifest.entries.push_back(std::move(entry));
  }
  if (manifest.entries.empty()) throw refuse("nothing to send");
  return manifest;
}

}  // namespace vorn::detail
