/*
 * Resolves functions from a shared library at run time in two passes: one looks up the symbols and
 * stops at the first that is absent, the other fills the caller's pointers.
 */
#include "LoadedLibrary.h"

#include <dlfcn.h>

#include <cstring>

namespace vorn::detail {

std::string load_library(char const* library, char const* what,
                         std::vector<LibraryFunction> const& functions) {
  std::string const failure = std::string("cannot load ") + what + ": ";
  // RTLD_NOW makes unresolved references fail here rather than at a later call.
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Fetched once into a variable, because dlerror clears its message when read.
    char const* reason = ::dlerror();
    return failure + (reason != nullptr ? reason : library);
  }
  std::vector<void*> found;
  found.reserve(functions.size());
  for (LibraryFunction const& function : functions) {
    void* symbol = ::dlsym(handle, function.name);
    if (symbol == nullptr) {
      ::dlclose(handle);
      return failure + library + " has no " + function.name;
    }
    found.push_back(symbol);
  }
  // A function pointer has the size and form of an object pointer where dlsym is defined.
  static_assert(sizeof(void*) == sizeof(void (*)()));
  for (size_t i = 0; i < functions.size(); ++i) std::memcpy(functions[i].slot, &found[i], sizeof(void*));
  return {};
}

}  // namespace vorn::detail
