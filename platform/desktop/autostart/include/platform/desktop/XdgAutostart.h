#pragma once

#include "platform/desktop/Autostart.h"

namespace platform {

// Autostart entries as XDG desktop entries: `<folder>/<name>.desktop`, where the folder is
// $XDG_CONFIG_HOME/autostart for the user. An entry counts as enabled unless it says Hidden=true
// (how a desktop's settings switch one off). Each entry is written to a temporary file and renamed,
// so a crash never leaves a half-written entry that the desktop would run.
class XdgAutostart : public Autostart {
 public:
  explicit XdgAutostart(QString folder = defaultFolder());

  static QString defaultFolder();
  const QString& folder() const { return folder_; }

  bool add(const QString& name, const QStringList& command, QString* error = nullptr) override;
  bool contains(const QString& prefix) override;
  bool remove(const QString& prefix) override;

 private:
  QStringList entryPaths(const QString& prefix) const;

  QString folder_;
};

}  // namespace platform
