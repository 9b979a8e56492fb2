#pragma once

#include <QString>

#include <cstdint>

// Whether the machine has a network route at all.
enum PelorinNetworkStatus : uint64_t {
  NotReachable = 0,
  ReachableViaLAN = 1,
};
