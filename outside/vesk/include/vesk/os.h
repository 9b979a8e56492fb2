#pragma once

#include <string>

namespace vesk::os {

// Whether the environment variable is present (an empty value counts).
bool inenv(char const* name);
bool inenv(std::string const& name);

}  // namespace vesk::os

namespace vesk::system::platform {

// The operating system's name ("Linux") and its version (the kernel release).
std::string os_name();
std::string os_version();

}  // namespace vesk::system::platform
