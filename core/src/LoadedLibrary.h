#pragma once

// Libraries that only some uses of the core need (SQLite, libpq) are loaded at their first use,
// so that a process which never opens such a store neither maps them nor pays for what they load.

#include <string>
#include <vector>

namespace vorn::detail {

// A function to find in the library, and the function pointer to set to it.
struct LibraryFunction {
  char const* name;
  void* slot;  // the address of a function pointer
};

// Opens `library` for good and sets every slot; the reason, beginning "cannot load <what>: ", when
// the library cannot be opened or lacks one of the functions (then no slot is set).
std::string load_library(char const* library, char const* what,
                         std::vector<LibraryFunction> const& functions);

}  // namespace vorn::detail
