/*
 * Fills the table of callbacks through which the settings panes reach the connection, user,
 * keychain, device, sound, download and screenshot code. The callbacks capture nothing and look up
 * what they need when they run, so filling the table calls none of the managers, and a callback
 * sees the state at the time of its call. Setters with a handler return nothing themselves: the
 * handler is taken by value and moved on to the manager, which leaves it the only way for an
 * outcome to come back.
 */
#include "PelorinSettings/PelorinSettingsServices.h"

#include "PelorinApp/PelorinDownloadDestinationManager.h"
#include "PelorinApp/PelorinKeychain.h"
#include "PelorinApp/PelorinScreenshotManager.h"
#include "PelorinApp/PelorinSoundsManager.h"

#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinDevice.h>
#include <Vorn/PelorinDeviceManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinUserManager.h>

#include <platform/desktop/DesktopWorkspace.h>

#include <QFileInfo>

PelorinSettingsServices PelorinSettingsServices::defaults() {
  PelorinSettingsServices s;
  s.connected = [] {
    // Held in a local so that the null test and the question go to the same connection. No
    // connection counts as not connected.
    auto connection = PelorinConnectionManager::sharedInstance();
    return connection && connection->connected();
  };
  s.me = [] { return PelorinUserManager::sharedInstance()->me(); };
  s.selfEmail = [] { return PelorinStateManager::sharedInstance()->selfEmail(); };
  s.setSelfFullname = [](const QString& fullname, PelorinResultHandler handler) {
    PelorinStateManager::sharedInstance()->setSelfFullname(fullname, std::move(handler));
  };
  s.setSelfHandle = [](const QString& handle, PelorinResultHandler handler) {
    PelorinStateManager::sharedInstance()->setSelfHandle(handle, std::move(handler));
  };
  s.changeFromPassword = [](const QString& old_password, const QString& new_password,
                            PelorinResultHandler handler) {
    PelorinStateManager::sharedInstance()->changeFromPassword(old_password, new_password, std::move(handler));
  };
  s.setSelfAvatar = [](const QImage& avatar, PelorinResultHandler handler) {
    PelorinStateManager::sharedInstance()->setSelfAvatar(avatar, std::move(handler));
  };
  s.webLoginToken = [](TokenCompletion completion) {
    PelorinStateManager::sharedInstance()->webLoginTokenWithCompletionBlock(std::move(completion));
  };
  s.updateKeychainPassword = [](const QString& password, const QString& account) {
    // The keychain's answer is dropped, so the return of this callback tells the caller nothing
    // about whether the password was stored.
    PelorinKeychain::sharedInstance()->updatePassword(password, account, [](bool) {});
  };
  // Made here, once per call of defaults(), rather than on use. Copies of the table share this one
  // object through the shared pointer.
  s.workspace = std::make_shared<platform::DesktopWorkspace>();

  s.downloadDestination = [] {
    return PelorinDownloadDestinationManager::sharedInstance()->download_destination();
  };
  s.setDownloadDestination = [](const QString& path) {
    PelorinDownloadDestinationManager::sharedInstance()->setDownloadDestination(path);
  };
  s.soundsEnabled = [] { return PelorinSoundsManager::soundsEnabled(); };
  s.setSoundsEnabled = [](bool enabled) { PelorinSoundsManager::setSoundsEnabled(enabled); };
  s.updateDevices = [] { PelorinDeviceManager::sharedInstance()->updateDevices(); };
  s.thisDeviceName = [] {
    auto device = PelorinDeviceManager::sharedInstance()->this_device();
    // With no device known the name is an empty string, so a caller cannot tell that case from a
    // device whose name is empty.
    return device ? device->name() : QString();
  };
  s.setThisDeviceName = [](const QString& name, std::function<void(const PelorinStateResult&)> completion) {
    PelorinDeviceManager::sharedInstance()->setThisDeviceName(name, std::move(completion));
  };
  s.serviceInUse = [] { return PAServiceChoice::inUse(); };
  s.isWritableFolder = [](const QString& path) {
    // A new QFileInfo each time, because one object caches what it read from the disk. A missing
    // path and a writable plain file both give false; a link to a writable folder gives true. The
    // answer holds only for the moment of the call.
    const QFileInfo info(path);
    return info.isDir() && info.isWritable();
  };
  s.screenshotWatch = [] { return PelorinScreenshotManager::sharedInstance()->watch(); };
  s.setScreenshotWatch = [](bool watch) { PelorinScreenshotManager::sharedInstance()->setWatch(watch); };
  s.fullscreenShortcut = [] { return PelorinScreenshotManager::sharedInstance()->fullscreen_shortcut(); };
  // An empty optional is passed on unchanged. The recorder produces one when Backspace or Delete
  // clears its shortcut.
  s.setFullscreenShortcut = [](std::optional<PelorinKeyboardShortcut> shortcut) {
    PelorinScreenshotManager::sharedInstance()->setFullscreen_shortcut(shortcut);
  };
  s.areaShortcut = [] { return PelorinScreenshotManager::sharedInstance()->area_shortcut(); };
  s.setAreaShortcut = [](std::optional<PelorinKeyboardShortcut> shortcut) {
    PelorinScreenshotManager::sharedInstance()->setArea_shortcut(shortcut);
  };
  s.hotKeys = [] { return PelorinScreenshotManager::sharedInstance()->hot_keys(); };
  return s;
}
