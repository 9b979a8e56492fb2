#pragma once

#include <iosfwd>
#include <string>

namespace pelorin::kestrums::meta {

// An identity linked to an account: an e-mail address, a Facebook identity or a
// phone number. `type` is "email", "facebook" or "phone".
struct ExternalAccount {
  std::string id;
  std::string type;

  bool operator==(ExternalAccount const&) const = default;
};

std::ostream& operator<<(std::ostream& out, ExternalAccount const& account);

}  // namespace pelorin::kestrums::meta
