#pragma once

// The library is built with hidden symbols; what a caller uses is marked with ZELKOR_API so that
// its type information and virtual tables are one across the library boundary (callers catch the
// errors and cast the records by type).
#define ZELKOR_API __attribute__((visibility("default")))
