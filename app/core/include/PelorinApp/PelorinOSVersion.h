#pragma once

#include <QString>

#include <cstdint>

// An operating-system version level, as the program's version-dependent branches compare it.
struct PelorinOSVersionStruct {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t bugfix = 0;
  bool operator==(const PelorinOSVersionStruct&) const = default;
};

constexpr PelorinOSVersionStruct PelorinOSVersionMake(int32_t major, int32_t minor, int32_t bugfix) {
  return {major, minor, bugfix};
}
constexpr PelorinOSVersionStruct PelorinOSReleaseMake(int32_t major, int32_t minor) {
  return {major, minor, 0};
}

// The level the program runs at. Its branches were written for the releases of another desktop;
// on Linux every branch takes the newest path, so the level is one constant, kLevel (10.15.0):
// the button-variant status item, desktop notifications present, notification buttons allowed.
// The comparisons are pure; the two-argument forms compare any version with another. Any thread.
class PelorinOSVersion {
 public:
  static constexpr PelorinOSVersionStruct kLevel{10, 15, 0};

  PelorinOSVersion() = delete;

  // "10.15.0"
  static QString osVersionString();

  // Releases compare major and minor only.
  static bool equalToRelease(PelorinOSVersionStruct version) { return equalToRelease(kLevel, version); }
  static bool greaterThanRelease(PelorinOSVersionStruct version) {
    return greaterThanRelease(kLevel, version);
  }
  static bool lessThanRelease(PelorinOSVersionStruct version) { return lessThanRelease(kLevel, version); }
  static bool greaterThanEqualToRelease(PelorinOSVersionStruct version) {
    return greaterThanEqualToRelease(kLevel, version);
  }
  // Versions compare all three parts.
  static bool equalTo(PelorinOSVersionStruct version) { return equalTo(kLevel, version); }
  static bool greaterThan(PelorinOSVersionStruct version) { return greaterThan(kLevel, version); }
  static bool lessThan(PelorinOSVersionStruct version) { return lessThan(kLevel, version); }
  static bool greaterThanEqualTo(PelorinOSVersionStruct version) {
    return greaterThanEqualTo(kLevel, version);
  }

  static bool equalToRelease(PelorinOSVersionStruct running, PelorinOSVersionStruct given);
  static bool greaterThanRelease(PelorinOSVersionStruct running, PelorinOSVersionStruct given);
  static bool lessThanRelease(PelorinOSVersionStruct running, PelorinOSVersionStruct given);
  static bool greaterThanEqualToRelease(PelorinOSVersionStruct running, PelorinOSVersionStruct given);
  static bool equalTo(PelorinOSVersionStruct running, PelorinOSVersionStruct given);
  static bool greaterThan(PelorinOSVersionStruct running, PelorinOSVersionStruct given);
  static bool lessThan(PelorinOSVersionStruct running, PelorinOSVersionStruct given);
  static bool greaterThanEqualTo(PelorinOSVersionStruct running, PelorinOSVersionStruct given);
};
