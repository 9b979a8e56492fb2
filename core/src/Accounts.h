#pragma once

#include "Database.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vorn::detail {

struct NewAccount {
  std::string fullname;
  std::string email;   // normalized; empty for none
  std::string phone;   // normalized; empty for none
  std::string handle;  // empty: made from the full name
  std::optional<std::string> password_record;
  bool confirmed = true;
};

// Makes the account, or turns the ghost with that address into it. Throws
// Failure(-10003) when the address has an account. Inside a write transaction.
uint32_t create_account(Connection& connection, NewAccount const& account, double now);

bool valid_handle(std::string const& handle);
std::string lower(std::string text);
std::string free_handle(Connection& connection, std::string const& fullname);
// A service switch kept in the database ("1" is on).
bool setting(Connection& connection, char const* key);
// The user and everyone who has the user as a contact hear of a profile change.
void emit_profile_change(Connection& connection, uint32_t user, double now);
// nullopt when the password is the user's; else the status to answer.
std::optional<vorn_Status> check_password(Connection& connection, uint32_t user, std::string const& password);

}  // namespace vorn::detail
