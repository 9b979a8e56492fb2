#pragma once

#include <platform/OperationQueue.h>

// The running operation as its body sees it: a long body tests isCancelled(), and a sign-out names
// its own operation as the one to keep when it cancels all the others.
using PelorinOperation = platform::Operation;
