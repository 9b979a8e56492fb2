#pragma once

#include "PelorinApp/PAServiceChoice.h"
#include "PelorinApp/PelorinKeyboardShortcut.h"

#include <Vorn/PelorinResultHandler.h>
#include <Vorn/PelorinStateResult.h>

#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class PelorinOnboardingWindowInterface;
class PelorinOnboardingWindowProtocol;
class PelorinUser;

namespace platform {
class HotKeyService;
class Workspace;
}  // namespace platform

// Everything the settings window and its panes need of the framework, the application core and
// the desktop, in one place a test can replace. defaults() reaches the real shared managers each
// time a function is called (managers are replaced at sign-out, so none is kept). Main thread.
struct PelorinSettingsServices {
  using TokenCompletion =
      std::function<void(const PelorinStateResult& result, const QString& token, const QString& email)>;

  // The session.
  std::function<bool()> connected;
  std::function<std::shared_ptr<PelorinUser>()> me;
  std::function<QString()> selfEmail;
  std::function<void(const QString& fullname, PelorinResultHandler handler)> setSelfFullname;
  std::function<void(const QString& handle, PelorinResultHandler handler)> setSelfHandle;
  std::function<void(const QString& old_password, const QString& new_password, PelorinResultHandler handler)>
      changeFromPassword;
  std::function<void(const QImage& avatar, PelorinResultHandler handler)> setSelfAvatar;
  // The completion may run on any thread.
  std::function<void(TokenCompletion completion)> webLoginToken;
  // Replaces the keychain's password of the account.
  std::function<void(const QString& password, const QString& account)> updateKeychainPassword;
  std::shared_ptr<platform::Workspace> workspace;

  // The general pane.
  std::function<QString()> downloadDestination;
  std::function<void(const QString& path)> setDownloadDestination;
  std::function<bool()> soundsEnabled;
  std::function<void(bool enabled)> setSoundsEnabled;
  std::function<void()> updateDevices;
  // This device's name; null when there is no device.
  std::function<QString()> thisDeviceName;
  // The completion gets the service's answer on the main thread.
  std::function<void(const QString& name, std::function<void(const PelorinStateResult&)> completion)>
      setThisDeviceName;
  // Whether a folder may become the download folder (tests run as root, who may write anywhere).
  std::function<bool(const QString& path)> isWritableFolder;
  // The tutorial window (the page factory's); unset while the program has none, and the pane
  // then offers no tutorial.
  std::function<std::shared_ptr<PelorinOnboardingWindowInterface>(PelorinOnboardingWindowProtocol* delegate)>
      makeOnboardingWindow;
  // The service the program's state speaks to.
  std::function<PAServiceChoice()> serviceInUse;

  // The screenshot pane: the screenshot manager's settings, and the hot keys a recorder gives
  // back to the desktop while it records.
  std::function<bool()> screenshotWatch;
  std::function<void(bool watch)> setScreenshotWatch;
  std::function<std::optional<PelorinKeyboardShortcut>()> fullscreenShortcut;
  std::function<void(std::optional<PelorinKeyboardShortcut> shortcut)> setFullscreenShortcut;
  std::function<std::optional<PelorinKeyboardShortcut>()> areaShortcut;
  std::function<void(std::optional<PelorinKeyboardShortcut> shortcut)> setAreaShortcut;
  std::function<std::shared_ptr<platform::HotKeyService>()> hotKeys;

  static PelorinSettingsServices defaults();
};
