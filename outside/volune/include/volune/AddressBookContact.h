#pragma once

#include <string>
#include <vector>

namespace pelorin::kestrums::meta {

// One person of the user's address book, as uploaded: the phone numbers and
// e-mail addresses, each as the address book holds it.
struct AddressBookContact {
  std::vector<std::string> phones;
  std::vector<std::string> emails;

  bool operator==(AddressBookContact const&) const = default;
};

}  // namespace pelorin::kestrums::meta
