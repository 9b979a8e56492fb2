#pragma once

#include <zelkor/export.h>

namespace pelorin::kestrums::zelkor::detail {

// Carries out the server's order to end the process through the installed terminator. Returns
// only when a replaced terminator returns.
ZELKOR_API void terminate_process();

}  // namespace pelorin::kestrums::zelkor::detail
