#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/log.h>

namespace vesk::log {

namespace detail {
struct CaptureStore;
}

// Records every line sent while it is alive, from any thread, whatever the configured rules and
// output (for tests). Several captures may be alive at once; each sees every line.
class Capture {
 public:
  struct Line {
    std::string component;
    Type type;
    Level level;
    std::string text;
    bool operator==(Line const&) const = default;
  };

  Capture();
  ~Capture();
  Capture(Capture const&) = delete;
  Capture& operator=(Capture const&) = delete;

  std::vector<Line> lines() const;
  // The lines of one component (exactly that component).
  std::vector<Line> lines(std::string_view component) const;
  // Whether some recorded line's text contains the fragment.
  bool contains(std::string_view fragment) const;
  void clear();

 private:
  std::shared_ptr<detail::CaptureStore> _store;
};

std::ostream& operator<<(std::ostream& out, Capture::Line const& line);

}  // namespace vesk::log
