/*
 * Sends each message to two places, syslog(3) and the program's own log, with the severity
 * translated separately for each. The constructor opens the syslog connection once per process,
 * however many objects are made.
 */
#include "platform/desktop/SyslogSystemLog.h"

#include <vesk/log.h>

#include <syslog.h>

#include <mutex>
#include <string>

namespace platform {

namespace {

constexpr char kComponent[] = "Pelorin.system";

int priorityOf(SystemLog::Severity severity) {
  switch (severity) {
    case SystemLog::Severity::info:
      return LOG_INFO;
    case SystemLog::Severity::warning:
      return LOG_WARNING;
    case SystemLog::Severity::error:
      return LOG_ERR;
  }
  // Reached only by a value outside the enum, which is then logged as an error rather than
  // dropped.
  return LOG_ERR;
}

vesk::log::Type typeOf(SystemLog::Severity severity) {
  switch (severity) {
    case SystemLog::Severity::info:
      return vesk::log::Type::info;
    case SystemLog::Severity::warning:
      return vesk::log::Type::warning;
    case SystemLog::Severity::error:
      return vesk::log::Type::error;
  }
  return vesk::log::Type::error;
}

}  // namespace

SyslogSystemLog::SyslogSystemLog() {
  // openlog keeps the ident pointer: it must stay valid for the whole process.
  static std::once_flag once;
  std::call_once(once, [] { openlog("Pelorin", LOG_PID, LOG_USER); });
}

void SyslogSystemLog::write(Severity severity, std::string_view message) {
  // A string_view need not end in a null character, which "%s" relies on, so the text is copied
  // first.
  const std::string text(message);
  // The message is an argument, never the format.
  syslog(LOG_USER | priorityOf(severity), "%s", text.c_str());
  VESK_LOG(kComponent, typeOf(severity), vesk::log::Level::log, "%s", text);
}

}  // namespace platform
