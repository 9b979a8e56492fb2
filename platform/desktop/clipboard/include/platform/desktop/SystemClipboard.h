#pragma once

#include "platform/desktop/Clipboard.h"

namespace platform {

// The clipboard of the running QGuiApplication. On X11 the program owns what it copied: the text
// is gone when it quits unless a clipboard manager keeps it.
class SystemClipboard : public Clipboard {
 public:
  void setText(const QString& text) override;
  QString text() const override;
};

}  // namespace platform
