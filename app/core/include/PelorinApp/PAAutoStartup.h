#pragma once

#include "platform/desktop/Autostart.h"

#include <QString>

#include <memory>

// The application's entry among the programs the desktop starts at login. Any entry whose name
// begins with `application_name` counts as the application's, and is removed with it. Main
// thread.
class PAAutoStartup {
 public:
  // The shared instance on the user's XDG autostart folder, naming this executable.
  static std::shared_ptr<PAAutoStartup> sharedInstance();
  // Replaces the shared instance (a test's); nullptr makes the next sharedInstance() a real one.
  static void setSharedInstance(std::shared_ptr<PAAutoStartup> startup);

  PAAutoStartup(std::shared_ptr<platform::Autostart> autostart, QString application_name,
                QString application_path);

  const QString& application_name() const { return application_name_; }
  const QString& application_path() const { return application_path_; }

  // Adds the entry; when the autostart folder cannot be written, nothing changes (logged).
  void addAppAsLoginItem();
  bool appInLoginItemList();
  void removeAppFromLoginItem();

 private:
  std::shared_ptr<platform::Autostart> autostart_;
  QString application_name_;
  QString application_path_;
};
