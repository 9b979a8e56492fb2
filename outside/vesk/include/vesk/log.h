#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <string_view>

#include <vesk/printf.h>

// The process-wide logger.
//
// A line has a dotted component ("pelorin.metrics.Reporter"), a type (info, warning, error), a
// level (log, trace, debug, dump: rising verbosity), its source position and function, and text.
// Callers ask enabled() first and format only then; the VESK_* macros below do both.
//
// Configuration (read from the environment at first use and again by reload_environment()):
//   VESK_LOG       comma-separated rules "component=setting"; a rule applies to its component and
//                  to every component below it ("pelorin.metrics" covers "pelorin.metrics.Reporter"),
//                  the longest matching rule wins, and "*" (or an empty component) is the default.
//                  setting: a level (off, log, trace, debug, dump), optionally followed by ":" and
//                  the least type shown (info, warning, error). Without any rule: "*=log".
//                  Example: VESK_LOG="*=log:warning,pelorin.kestrums.zelkor=dump,Vorn-Kit=trace"
//   VESK_LOG_FILE  append the lines to this file (created with mode 0600) instead of standard error.
//   VESK_LOG_TIME  when set to anything but "" or "0", each line starts with the local time.
//
// Thread-safe. Lines are queued and written by a writer thread, so a caller never waits for the
// I/O of another thread; flush() waits for what is queued. No lock is held while user code runs.
namespace vesk::log {

enum class Type { info, warning, error };
enum class Level { log, trace, debug, dump };

char const* to_string(Type type);
char const* to_string(Level level);
std::ostream& operator<<(std::ostream& out, Type type);
std::ostream& operator<<(std::ostream& out, Level level);

// Whether a line of this component, type and level would be written (always true while a
// log::Capture is alive, so that tests see every line).
bool enabled(std::string_view component, Type type, Level level);

// Sends one line. Nothing is returned and nothing is thrown for I/O failures.
void send(std::string_view component, Type type, Level level, char const* file, int line,
          char const* function, std::string text);

// Replaces the rules (same format as VESK_LOG); throws vesk::Error on a malformed rule and keeps
// the previous ones then.
void configure(std::string_view rules);
// Writes to this file from now on (appending); falls back to standard error when it cannot be
// opened, and says so there. An empty path means standard error.
void set_output_file(std::string const& path);
void set_output_stderr();
// Turns the time prefix on or off.
void set_time_stamps(bool on);
// Reads VESK_LOG, VESK_LOG_FILE and VESK_LOG_TIME again (call after changing the environment).
void reload_environment();
// Waits until every line sent before the call is written, at most `limit`; says whether all were.
bool flush(std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace vesk::log

#define VESK_LOG(component, type, level, ...)                                       \
  do {                                                                              \
    if (::vesk::log::enabled((component), (type), (level)))                         \
      ::vesk::log::send((component), (type), (level), __FILE__, __LINE__, __func__, \
                        ::vesk::sprintf(__VA_ARGS__));                              \
  } while (false)

#define VESK_INFO(component, ...) \
  VESK_LOG(component, ::vesk::log::Type::info, ::vesk::log::Level::log, __VA_ARGS__)
#define VESK_WARN(component, ...) \
  VESK_LOG(component, ::vesk::log::Type::warning, ::vesk::log::Level::log, __VA_ARGS__)
#define VESK_ERR(component, ...) \
  VESK_LOG(component, ::vesk::log::Type::error, ::vesk::log::Level::log, __VA_ARGS__)
#define VESK_TRACE(component, ...) \
  VESK_LOG(component, ::vesk::log::Type::info, ::vesk::log::Level::trace, __VA_ARGS__)
#define VESK_DEBUG(component, ...) \
  VESK_LOG(component, ::vesk::log::Type::info, ::vesk::log::Level::debug, __VA_ARGS__)
#define VESK_DUMP(component, ...) \
  VESK_LOG(component, ::vesk::log::Type::info, ::vesk::log::Level::dump, __VA_ARGS__)
