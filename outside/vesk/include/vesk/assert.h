#pragma once

#include <string>

namespace vesk {

// Ends the process: writes "file:line: fatal error: message" to standard error, logs it as an
// error under "vesk.abort", flushes the log and aborts.
[[noreturn]] void _abort(std::string const& message, char const* file, int line);

// Does nothing when the condition holds; otherwise ends the process like _abort with
// "assertion failed: <text>".
void _vesk_assert(bool condition, char const* text, char const* file, int line);

// Marks code that cannot be reached; ends the process naming the place when it is.
// (The defaults name the caller's place; every compiler the project uses has these built-ins.)
[[noreturn]] void unreachable(char const* file = __builtin_FILE(), int line = __builtin_LINE(),
                              char const* function = __builtin_FUNCTION());

}  // namespace vesk

#define VESK_ASSERT(condition) \
  ::vesk::_vesk_assert(static_cast<bool>(condition), #condition, __FILE__, __LINE__)
#define VESK_ABORT(message) ::vesk::_abort((message), __FILE__, __LINE__)
