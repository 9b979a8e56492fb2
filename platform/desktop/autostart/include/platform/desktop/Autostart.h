#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// The programs the user's desktop starts at login. Main thread.
class Autostart {
 public:
  virtual ~Autostart() = default;

  // Adds an entry called `name` that runs `command` (the program's path, then its arguments),
  // replacing an entry of that name. False, with the reason in `error` when given, when the entry
  // could not be written.
  virtual bool add(const QString& name, const QStringList& command, QString* error = nullptr) = 0;

  // Whether an enabled entry whose name begins with `prefix` exists.
  virtual bool contains(const QString& prefix) = 0;

  // Removes every entry whose name begins with `prefix`; false when one could not be removed.
  virtual bool remove(const QString& prefix) = 0;
};

}  // namespace platform
