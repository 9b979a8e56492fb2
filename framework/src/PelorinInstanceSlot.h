#pragma once

#include <platform/ResettableSingleton.h>

// The process-wide slot behind each framework class's sharedInstance(), defined beside the class.
// The framework's testing library puts a test's own instance in it.
template <typename T>
platform::ResettableSingleton<T>& pelorinInstanceSlot();
