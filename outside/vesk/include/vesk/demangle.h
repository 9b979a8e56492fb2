#pragma once

#include <string>
#include <typeinfo>

namespace vesk {

// Readable form of a mangled C++ symbol or type name; the input itself when it cannot be demangled.
std::string demangle(char const* mangled);
std::string demangle(std::string const& mangled);
std::string demangle(std::type_info const& type);

template <typename T>
std::string type_name() {
  return demangle(typeid(T));
}

}  // namespace vesk
