#pragma once

#include <iosfwd>

namespace vesk {

// Base of everything that knows how to print itself; its stream output calls print().
class Printable {
 public:
  virtual ~Printable() = default;
  virtual void print(std::ostream& out) const = 0;
};

std::ostream& operator<<(std::ostream& out, Printable const& printable);

}  // namespace vesk
