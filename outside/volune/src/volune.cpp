/*
 * Gives account data its text forms: device identifiers are written and parsed here, and devices,
 * linked identities and accounts get a one-line stream output.
 */
#include <volune/volune.h>

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <ostream>

namespace pelorin::kestrums::meta {

std::string device_id_text(boost::uuids::uuid const& id) { return boost::uuids::to_string(id); }

std::optional<boost::uuids::uuid> parse_device_id(std::string const& text) {
  // The string generator also takes braces and the 32-digit form; only the
  // canonical dashed form is an identifier here.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return std::nullopt;
  try {
    // The checks above settle only the length and the dashes; a character that is no hexadecimal
    // digit makes the generator throw, which becomes nullopt.
    return boost::uuids::string_generator{}(text);
  } catch (std::exception const&) {
    return std::nullopt;
  }
}

std::ostream& operator<<(std::ostream& out, Device const& device) {
  out << "Device(" << device_id_text(device.id) << ", " << device.name;
  if (device.model) out << ", " << *device.model;
  if (device.os) out << ", " << *device.os;
  return out << ")";
}

std::ostream& operator<<(std::ostream& out, ExternalAccount const& account) {
  return out << "ExternalAccount(" << account.type << ", " << account.id << ")";
}

namespace {

void print_quota(std::ostream& out, Account::UsageQuota const& quota) {
  out << quota.usage << "/";
  // Tests whether a quota is present, not its value: usage 5 prints "5/10" with quota 10, "5/0"
  // with quota 0 and "5/unlimited" without one.
  if (quota.quota)
    out << *quota.quota;
  else
    out << "unlimited";
}

}  // namespace

// The custom domain, link format and referrals are left out, so unequal accounts can print the
// same line.
std::ostream& operator<<(std::ostream& out, Account const& account) {
  out << "Account(plan " << account.plan << ", links ";
  print_quota(out, account.link_usage);
  out << ", send to self ";
  print_quota(out, account.send_to_self_usage);
  out << ", transfer limit ";
  if (account.transfer_limit)
    out << *account.transfer_limit;
  else
    out << "none";
  return out << ")";
}

}  // namespace pelorin::kestrums::meta
