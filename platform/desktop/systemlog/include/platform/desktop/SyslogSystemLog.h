#pragma once

#include "platform/desktop/SystemLog.h"

namespace platform {

// Writes each message to syslog(3) (facility LOG_USER, ident "Pelorin", with the process id) and
// the same line to the program's own log under the component "Pelorin.system", so a message is in
// the log file beside its context too.
class SyslogSystemLog : public SystemLog {
 public:
  SyslogSystemLog();

  void write(Severity severity, std::string_view message) override;
};

}  // namespace platform
