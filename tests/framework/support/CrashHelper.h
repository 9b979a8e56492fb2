#pragma once

#include <QString>

namespace framework_test {

// Runs the helper that enables crash capture in `folder` and crashes ("segv", "abort", or "twice":
// capture enabled twice, then a segv); whether it crashed (a helper that hangs is ended by its
// alarm, which does not count). Started without fork(), which neither the threads of this process
// nor ThreadSanitizer would survive.
bool runCrasher(const QString& folder, const char* mode);

}  // namespace framework_test
