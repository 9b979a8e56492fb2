#pragma once

namespace bench_support {

// Before a case (or an iteration) that writes to the disk: returns once what earlier cases wrote
// and removed is on the disk and the disks have gone quiet (at most five seconds after the sync),
// so that their write-back and discards do not run while it is measured.
void quietDiskStart();

}  // namespace bench_support
