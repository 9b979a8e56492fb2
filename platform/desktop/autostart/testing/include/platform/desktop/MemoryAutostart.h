/*
 * Stores commands in a map sorted by name and exposes them through entries() so a test can inspect
 * them. Adding uses the exact name and overwrites, while lookup and removal match by prefix.
 */
#pragma once

#include "platform/desktop/Autostart.h"

#include <QMap>

namespace platform {

// Autostart entries in memory for unit tests: name to command.
class MemoryAutostart : public Autostart {
 public:
  bool add(const QString& name, const QStringList& command, QString* = nullptr) override {
    entries_.insert(name, command);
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
      // erase() returns the entry after the removed one, so only the other branch steps forward.
      it = it.key().startsWith(prefix) ? entries_.erase(it) : std::next(it);
    }
    return true;
  }

  const QMap<QString, QStringList>& entries() const { return entries_; }

 private:
  QMap<QString, QStringList> entries_;
};

}  // namespace platform
