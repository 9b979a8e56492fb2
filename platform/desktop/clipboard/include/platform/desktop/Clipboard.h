#pragma once

#include <QString>

namespace platform {

// The desktop's clipboard (CLIPBOARD on X11). Main thread.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  virtual void setText(const QString& text) = 0;
  virtual QString text() const = 0;
};

}  // namespace platform
