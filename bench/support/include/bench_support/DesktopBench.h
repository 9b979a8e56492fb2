#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace benchmark {
class State;
}

namespace bench_support {

// The main of a benchmark program that runs on the desktop test harness (Xvfb, private buses, the
// tray host or watcher it starts, gnome-keyring): reads the benchmark's arguments, starts the
// harness, makes the application object on its X server (xcb) with a fresh home named `name`,
// runs `body` (which sets up what it needs and runs the benchmarks, answering the exit status),
// and stops the harness whatever happened. Returns the program's exit status.
int runOnDesktopHarness(int argc, char** argv, const QString& name, const std::function<int()>& body);

// Whether a program's quit (RunningProgram::terminate's answer) ended with status 0; otherwise the
// benchmark is skipped with what it ended with, `kind` first: a crash at the end fails the run
// even where the quit is not what is timed.
bool quitCleanly(std::optional<int> status, const char* kind, benchmark::State& state);

}  // namespace bench_support
