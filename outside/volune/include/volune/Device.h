#pragma once

#include <boost/uuid/uuid.hpp>

#include <iosfwd>
#include <optional>
#include <string>

namespace pelorin::kestrums::meta {

// One device of a user: a state signed in to the account from its own persistent
// folder.
struct Device {
  boost::uuids::uuid id{};
  std::string name;
  std::optional<std::string> model;
  std::optional<std::string> os;

  bool operator==(Device const&) const = default;
};

// The text form of a device identifier everywhere it crosses the core interface:
// lower-case 8-4-4-4-12 hexadecimal ("3f2b...-..."), the form boost and vesk
// write. Equal identifiers always give equal texts.
std::string device_id_text(boost::uuids::uuid const& id);
inline std::string device_id_text(Device const& device) { return device_id_text(device.id); }

// Parses the text form (upper or lower case); nullopt for anything else.
std::optional<boost::uuids::uuid> parse_device_id(std::string const& text);

std::ostream& operator<<(std::ostream& out, Device const& device);

}  // namespace pelorin::kestrums::meta
