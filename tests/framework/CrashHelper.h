#pragma once

#include <QString>

namespace framework_test {

// Runs the helper that enables crash capture in `folder` and crashes ("segv" or "abort"); whether it
// crashed. Started without fork(), which neither the threads of this process nor ThreadSanitizer
// would survive.
bool runCrasher(const QString& folder, const char* mode);

}  // namespace framework_test
