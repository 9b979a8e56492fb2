#pragma once

#include <functional>

#include <zelkor/export.h>

namespace pelorin::kestrums::zelkor {

// The notification server may order the hosting process to end (a message of type "suicide").
// The client obeys only on a connection whose server certificate matched the fingerprint, logs
// an error line first, then calls the process terminator, which by default sends SIGKILL to the
// process itself. An embedder (or a test) may replace it to observe the order; a terminator that
// returns leaves the client to treat the message as an unreadable one (it reconnects).
using ProcessTerminator = std::function<void()>;

// Installs a terminator (an empty one restores the default) and returns the previous one.
// Thread-safe.
ZELKOR_API ProcessTerminator set_process_terminator(ProcessTerminator terminator);

}  // namespace pelorin::kestrums::zelkor
