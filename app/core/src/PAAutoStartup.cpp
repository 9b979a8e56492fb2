/*
 * Manages the program's start-at-log-in entry through a platform::Autostart object, and gives the
 * rest of the program one shared instance to do so. slot() pairs the holder of that instance with
 * the factory for the desktop version, and setSharedInstance() puts another in its place. Adding,
 * looking up and removing all go by the same application name, so they agree on which entry is
 * meant.
 */
#include "PelorinApp/PAAutoStartup.h"

#include "platform/ResettableSingleton.h"
#include "platform/desktop/XdgAutostart.h"

#include <Vorn/PelorinDescription.h>

#include <QCoreApplication>

#include <vesk/log.h>

namespace {

constexpr char kLog[] = "OSX.AutoStartup";

platform::ResettableSingleton<PAAutoStartup>& slot() {
  // A function-local static, built on the first call and not at program load: the factory reads
  // applicationFilePath(), which needs the QCoreApplication to exist.
  static platform::ResettableSingleton<PAAutoStartup> startup([] {
    return std::make_shared<PAAutoStartup>(std::make_shared<platform::XdgAutostart>(),
                                           QStringLiteral("Pelorin"),
                                           QCoreApplication::applicationFilePath());
  });
  return startup;
}

}  // namespace

std::shared_ptr<PAAutoStartup> PAAutoStartup::sharedInstance() { return slot().instance(); }

void PAAutoStartup::setSharedInstance(std::shared_ptr<PAAutoStartup> startup) {
  slot().replace(std::move(startup));
}

PAAutoStartup::PAAutoStartup(std::shared_ptr<platform::Autostart> autostart, QString application_name,
                             QString application_path)
    : autostart_(std::move(autostart)),
      application_name_(std::move(application_name)),
      application_path_(std::move(application_path)) {}

void PAAutoStartup::addAppAsLoginItem() {
  QString error;
  // The start at log-in shows nothing by itself; a start from the menu shows the panel.
  if (!autostart_->add(application_name_, {application_path_, QStringLiteral("--background")}, &error)) {
    // A failure is only logged; a caller that must know the outcome has to ask
    // appInLoginItemList() afterwards.
    VESK_WARN(kLog, "%s: unable to add the login item: %s",
              qPrintable(pelorin_description("PAAutoStartup", this)), qPrintable(error));
  }
}

bool PAAutoStartup::appInLoginItemList() { return autostart_->contains(application_name_); }

void PAAutoStartup::removeAppFromLoginItem() {
  if (!autostart_->remove(application_name_)) {
    VESK_WARN(kLog, "%s: unable to remove every login item",
              qPrintable(pelorin_description("PAAutoStartup", this)));
  }
}
