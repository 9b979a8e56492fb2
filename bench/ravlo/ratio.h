#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

// Rates measured by the benchmarks of one program, printed as a ratio at the end.
struct Rates {
  std::map<std::string, double> per_second;

  void add(std::string const& name, double items, std::chrono::steady_clock::duration took) {
    per_second[name] = items / std::chrono::duration<double>(took).count();
  }

  void print_ratio(std::string const& measured, std::string const& baseline) const {
    auto m = per_second.find(measured);
    auto b = per_second.find(baseline);
    if (m == per_second.end() || b == per_second.end()) return;
    std::printf("%s: %.0f/s, %s: %.0f/s, ratio %.2f\n", measured.c_str(), m->second, baseline.c_str(),
                b->second, m->second / b->second);
  }
};
