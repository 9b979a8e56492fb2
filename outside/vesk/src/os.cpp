/*
 * Answers whether an environment variable is set, and what uname() reports as the system's name
 * and release.
 */
#include <vesk/os.h>

#include <sys/utsname.h>
#include <cstdlib>

namespace vesk::os {

// A variable set to empty text counts as present; a null name does not.
bool inenv(char const* name) { return name && std::getenv(name) != nullptr; }

bool inenv(std::string const& name) { return inenv(name.c_str()); }

}  // namespace vesk::os

namespace vesk::system::platform {

namespace {
utsname system_names() {
  utsname names{};
  // After a failure the names are empty, so os_name() falls back to "Linux" and os_version()
  // returns empty text.
  if (::uname(&names) != 0) names = utsname{};
  return names;
}
}  // namespace

std::string os_name() {
  std::string name = system_names().sysname;
  return name.empty() ? "Linux" : name;
}

std::string os_version() { return system_names().release; }

}  // namespace vesk::system::platform
