/*
 * Compares version numbers at two depths: the Release functions look at major and minor, the
 * others at bugfix too. Each "less" is defined as neither greater nor equal, and each "greater or
 * equal" as not less, so a change to the greater or equal test carries through to the rest.
 */
#include "PelorinApp/PelorinOSVersion.h"

QString PelorinOSVersion::osVersionString() {
  return QString::asprintf("%d.%d.%d", kLevel.major, kLevel.minor, kLevel.bugfix);
}

// Bugfix is ignored: 10.9.5 and 10.9.2 are the same release, although greaterThan puts the first
// above the second.
bool PelorinOSVersion::equalToRelease(PelorinOSVersionStruct running, PelorinOSVersionStruct given) {
  return running.major == given.major && running.minor == given.minor;
}

bool PelorinOSVersion::greaterThanRelease(PelorinOSVersionStruct running, PelorinOSVersionStruct given) {
  return running.major > given.major || (running.major == given.major && running.minor > given.minor);
}

bool PelorinOSVersion::lessThanRelease(PelorinOSVersionStruct running, PelorinOSVersionStruct given) {
  return !greaterThanRelease(running, given) && !equalToRelease(running, given);
}

bool PelorinOSVersion::greaterThanEqualToRelease(PelorinOSVersionStruct running,
                                                 PelorinOSVersionStruct given) {
  return !lessThanRelease(running, given);
}

bool PelorinOSVersion::equalTo(PelorinOSVersionStruct running, PelorinOSVersionStruct given) {
  return running == given;
}

// A lower field counts only when the higher ones tie, so 10.10.0 is above 10.9.5.
bool PelorinOSVersion::greaterThan(PelorinOSVersionStruct running, PelorinOSVersionStruct given) {
  if (running.major > given.major) return true;
  if (running.major != given.major) return false;
  return running.minor > given.minor || (running.minor == given.minor && running.bugfix > given.bugfix);
}

bool PelorinOSVersion::lessThan(PelorinOSVersionStruct running, PelorinOSVersionStruct given) {
  return !greaterThan(running, given) && !equalTo(running, given);
}

bool PelorinOSVersion::greaterThanEqualTo(PelorinOSVersionStruct running, PelorinOSVersionStruct given) {
  return !lessThan(running, given);
}
