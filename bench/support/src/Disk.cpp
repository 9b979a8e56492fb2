#include <bench_support/Disk.h>

#include <unistd.h>

namespace bench_support {

void quietDiskStart() { ::sync(); }

}  // namespace bench_support
