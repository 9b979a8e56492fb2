#include <bench_support/Callgrind.h>

#include <fstream>
#include <sstream>

namespace bench_support {

namespace {

// The last number of a line ("<position> <cost>").
int64_t lastNumber(std::string_view line) {
  auto const space = line.find_last_of(' ');
  std::string_view const number = space == std::string_view::npos ? line : line.substr(space + 1);
  int64_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<CallgrindProfile> CallgrindProfile::read(std::string const& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  CallgrindProfile profile;
  profile.text_ = text.str();
  std::istringstream lines(profile.text_);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0)
      profile.instructions_ = lastNumber(line);
  }
  if (profile.instructions_ == 0) return std::nullopt;
  return profile;
}

// A call is written as its callee ("cfn=name"), then "calls=<count> <target>", then the caller's
// position and the instructions of the call.
CallgrindProfile::Calls CallgrindProfile::callsTo(std::string_view name) const {
  Calls found;
  std::istringstream lines(text_);
  bool callee_matches = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("cfn=", 0) == 0) {
      callee_matches = line.find(name) != std::string::npos;
    } else if (line.rfind("calls=", 0) == 0 && callee_matches) {
      found.calls += lastNumber(line.substr(6, line.find(' ') - 6));
      if (std::getline(lines, line)) found.instructions += lastNumber(line);
    }
  }
  return found;
}

}  // namespace bench_support
