#pragma once

#include "platform/desktop/Autostart.h"

#include <QMap>

namespace platform {

// Autostart entries in memory for unit tests: name to program.
class MemoryAutostart : public Autostart {
 public:
  bool add(const QString& name, const QString& program, QString* = nullptr) override {
    entries_.insert(name, program);
    return true;
  }

  bool contains(const QString& prefix) override {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it.key().startsWith(prefix)) return true;
    }
    return false;
  }

  bool remove(const QString& prefix) override {
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = it.key().startsWith(prefix) ? entries_.erase(it) : std::next(it);
    }
    return true;
  }

  const QMap<QString, QString>& entries() const { return entries_; }

 private:
  QMap<QString, QString> entries_;
};

}  // namespace platform
