#pragma once

#include <chrono>
#include <string>

// The logger's writer: a queue of finished lines drained by one writer thread.
namespace vesk::log::output {

// Queues a finished line (ending in a line end) for the current output.
void write(std::string line);
// Whether the current output is standard error.
bool is_stderr();
void set_file(std::string const& path);
void set_stderr();
bool flush(std::chrono::milliseconds limit);

}  // namespace vesk::log::output
