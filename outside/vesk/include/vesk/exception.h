#pragma once

#include <exception>
#include <iosfwd>
#include <string>

#include <vesk/printable.h>

namespace vesk {

// The library's base exception: a message and a numeric code (0 unless a caller needs one).
// what() and the stream output give the message.
class Exception : public std::exception, public Printable {
 public:
  explicit Exception(std::string message, int code = 0);

  char const* what() const noexcept override;
  int code() const noexcept { return _code; }
  std::string const& message() const noexcept { return _message; }
  void print(std::ostream& out) const override;

 private:
  std::string _message;
  int _code;
};

// A failure of an operation (as opposed to a programming error reported by Exception).
class Error : public Exception {
 public:
  explicit Error(std::string message);
};

// Text of the exception being handled: what() of a std::exception, a fixed text naming the type
// otherwise, "no exception" outside a handler. Call only from inside a catch block.
std::string exception_string();

}  // namespace vesk
