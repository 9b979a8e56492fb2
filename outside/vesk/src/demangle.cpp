/*
 * Turns mangled type names into readable ones. The overloads end in the char pointer one, which
 * returns its input when demangling fails.
 */
#include <vesk/demangle.h>

#include <cxxabi.h>
#include <cstdlib>
#include <memory>

namespace vesk {

std::string demangle(char const* mangled) {
  if (!mangled) return {};
  int status = 0;
  // __cxa_demangle allocates with malloc, so free releases the result.
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(mangled);
}

std::string demangle(std::string const& mangled) { return demangle(mangled.c_str()); }

std::string demangle(std::type_info const& type) { return demangle(type.name()); }

}  // namespace vesk
