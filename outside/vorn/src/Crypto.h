#pragma once

#include <cstddef>
#include <string>

namespace vorn::detail {

// Bytes from the kernel's generator, as lower-case hexadecimal (2 characters
// per byte). Throws when the generator fails.
std::string random_hex(std::size_t bytes);
// A code of `length` characters from an alphabet without look-alikes
// (no 0/O, 1/l/I), for codes people type.
std::string random_code(std::size_t length);
// A version 4 UUID in its lower-case dashed text form.
std::string random_uuid();

std::string sha256_hex(std::string const& data);
// The SHA-256 of a whole open file, read from its start. Throws std::system_error.
std::string sha256_file_hex(int fd);

// A salted scrypt record of the password (r = 8) ("scrypt$N$r$p$salt$key"), and its check.
std::string hash_password(std::string const& password);
bool verify_password(std::string const& password, std::string const& record);

} // namespace vorn::detail
