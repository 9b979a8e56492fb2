#pragma once

#include <ravlo/Waitable.h>

namespace ravlo {

// Suspends the calling coroutine thread for the duration (Terminate and Timeout interrupt it).
void sleep(Duration const& duration);

}  // namespace ravlo
