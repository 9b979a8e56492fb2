#pragma once

// Logging helpers of the framework's sources: the components of the framework's classes and the
// conversion of Qt texts for vesk's formatter.

#include <vesk/log.h>

#include <Vorn/PelorinString.h>

#include <QString>

inline constexpr const char kStateManagerLog[] = "Vorn-Kit.StateManager";
inline constexpr const char kStateWrapperLog[] = "Vorn-Kit.StateWrapper";
inline constexpr const char kDirectoryManagerLog[] = "Vorn-Kit.DirectoryManager";
inline constexpr const char kLogManagerLog[] = "Vorn-Kit.LogManager";
inline constexpr const char kCrashReporterLog[] = "Vorn-Kit.CrashReporter";
inline constexpr const char kConnectionManagerLog[] = "Vorn-Kit.ConnectionManager";

// Writes a line to the system log (standard error and syslog), for the few messages that do not go
// through the framework's logger.
void pelorin_systemLog(const QString& text);
