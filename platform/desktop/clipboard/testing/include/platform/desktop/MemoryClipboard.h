#pragma once

#include "platform/desktop/Clipboard.h"

#include <QStringList>

namespace platform {

// A clipboard in memory for unit tests, with every text that was copied.
class MemoryClipboard : public Clipboard {
 public:
  void setText(const QString& text) override { copied_ << text; }
  QString text() const override { return copied_.isEmpty() ? QString() : copied_.last(); }

  const QStringList& copied() const { return copied_; }

 private:
  QStringList copied_;
};

}  // namespace platform
