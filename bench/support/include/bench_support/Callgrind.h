#pragma once

// What callgrind counted in a profile it wrote (one event, the instructions: its default), read for
// the benchmarks that compare work in instructions rather than in time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bench_support {

class CallgrindProfile {
 public:
  // The profile in `path`, written with --compress-strings=no and --compress-pos=no; nothing when
  // the file cannot be read or has no totals.
  static std::optional<CallgrindProfile> read(std::string const& path);

  // Every instruction the profile counted.
  int64_t instructions() const { return instructions_; }

  // The calls to the functions whose names contain `name` from the functions counted, and the
  // instructions they ran, their callees' included.
  struct Calls {
    int64_t calls = 0;
    int64_t instructions = 0;
  };
  Calls callsTo(std::string_view name) const;

 private:
  std::string text_;
  int64_t instructions_ = 0;
};

}  // namespace bench_support
