#pragma once

#include <iosfwd>
#include <string>

#include <ravlo/Waitable.h>

namespace ravlo {

// A gate for coroutine threads: waiting on it passes while it is open and suspends while it is
// closed. Made closed.
class Barrier : public Waitable {
 public:
  explicit Barrier(std::string name = {});

  void open();
  void close();
  bool opened() const { return _opened; }
  std::string const& name() const { return _name; }

 protected:
  bool _done() const override { return _opened; }

 private:
  std::string _name;
  bool _opened = false;
};

std::ostream& operator<<(std::ostream& out, Barrier const& barrier);

}  // namespace ravlo
