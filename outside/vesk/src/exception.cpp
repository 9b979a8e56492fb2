/*
 * Implements the exception classes, the stream output of printable objects and a text for the
 * exception being handled.
 */
#include <vesk/exception.h>

#include <cxxabi.h>
#include <ostream>

#include <vesk/demangle.h>
#include <vesk/printable.h>

namespace vesk {

std::ostream& operator<<(std::ostream& out, Printable const& printable) {
  printable.print(out);
  return out;
}

Exception::Exception(std::string message, int code) : _message(std::move(message)), _code(code) {}

char const* Exception::what() const noexcept { return _message.c_str(); }

void Exception::print(std::ostream& out) const { out << _message; }

Error::Error(std::string message) : Exception(std::move(message)) {}

// Rethrows the current exception to sort it by type, so it also works inside catch (...).
std::string exception_string() {
  std::exception_ptr current = std::current_exception();
  if (!current) return "no exception";
  try {
    std::rethrow_exception(current);
  } catch (std::exception const& error) {
    return error.what();
  } catch (...) {
    // Only the type is known here: after "throw 5" the text names int.
    std::type_info const* type = abi::__cxa_current_exception_type();
    return type ? "unknown exception of type " + demangle(*type) : "unknown exception";
  }
}

}  // namespace vesk
