/*
 * Backs the settings window with scripted services: servicesFor fills a PelorinSettingsServices
 * with closures over one FakeSession, so a test sets values there and later reads what the window
 * asked for. Calls that take a result handler leave it in the session, and they stay unfinished
 * until the test calls answer or runs a stored completion itself. No closure owns the session;
 * once it is gone, those that need it return an empty value. The fake tutorial window comes from
 * the same services, counts how often it is shown and tells its delegate when it closes.
 */
#pragma once

#include "PelorinApp/PelorinOnboardingWindow.h"
#include "PelorinSettings/PelorinSettingsServices.h"

#include <Vorn/PelorinUser.h>

#include <platform/desktop/FakeHotKeyService.h>
#include <platform/desktop/RecordingWorkspace.h>

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace settings_test {

// What the fake framework was asked, with the handlers it was given, so a test answers each call
// with the status it wants.
struct FakeSession {
  bool connected = true;
  std::shared_ptr<PelorinUser> me;
  QString email = QStringLiteral("ann@example.org");
  QStringList calls;
  // One slot shared by the name, handle, password and avatar calls. A second call made before
  // answer replaces the first handler, which then gets no result.
  std::optional<PelorinResultHandler> pending;
  QImage uploaded_avatar;
  QStringList passwords;  // old, new
  // Kept whole, so a test can run a completion on a thread it chooses, more than once, or with
  // values that should be refused.
  std::vector<PelorinSettingsServices::TokenCompletion> token_requests;
  QList<std::pair<QString, QString>> keychain_updates;  // password, account
  std::shared_ptr<platform::RecordingWorkspace> workspace = std::make_shared<platform::RecordingWorkspace>();

  // General pane.
  QString download_destination = QStringLiteral("/tmp");
  QStringList chosen_destinations;
  bool sounds = true;
  QList<bool> sounds_set;
  QString device_name = QStringLiteral("Ann's laptop");
  QStringList renames;
  // Kept apart from pending, so several renames can be outstanding and finish in an order the test
  // picks.
  std::vector<std::function<void(const PelorinStateResult&)>> rename_completions;  // one per rename
  QStringList writable_folders;                                                    // empty: every folder
  int tutorials_made = 0;
  PAServiceChoice service;  // this computer

  // Screenshot pane.
  bool watch = false;
  QList<bool> watch_set;
  std::optional<PelorinKeyboardShortcut> fullscreen;
  std::optional<PelorinKeyboardShortcut> area;
  QList<std::optional<PelorinKeyboardShortcut>> fullscreen_set;
  QList<std::optional<PelorinKeyboardShortcut>> area_set;
  std::shared_ptr<platform::FakeHotKeyService> hot_keys = std::make_shared<platform::FakeHotKeyService>();

  // The assert returns from this function, so with nothing pending the test fails and no result is
  // delivered.
  void answer(int32_t status) {
    ASSERT_TRUE(pending.has_value()) << "no call waits for an answer";
    // The slot is emptied before the result is delivered, so a handler that starts another call
    // can fill pending again without losing the new handler to the reset.
    auto handler = *pending;
    pending.reset();
    handler.deliver(PelorinStateResult(status));
  }
};

class FakeTutorial : public PelorinOnboardingWindowInterface {
 public:
  void setDelegate(PelorinOnboardingWindowProtocol* delegate) override { delegate_ = delegate; }
  void showWindow() override { ++shown; }
  // There is no real window to hide, so closing only informs the delegate, and does nothing when
  // none is set.
  void close() override {
    if (delegate_) delegate_->onboardingWindowDidClose(this);
  }
  PelorinOnboardingWindowProtocol* delegate() const { return delegate_; }
  int shown = 0;

 private:
  // Not owned: the delegate must outlive the tutorial or be cleared first.
  PelorinOnboardingWindowProtocol* delegate_ = nullptr;
};

inline std::shared_ptr<PelorinUser> makeUser(uint32_t id, const QString& name, const QString& handle) {
  PelorinUser::Init init;
  init.id_ = id;
  init.fullname = name;
  init.handle = handle;
  return PelorinUser::create(init);
}

// The session must not be null, since its workspace and hot-key service are read right here. When
// last_tutorial is given, it must outlive the returned services, because the tutorial factory
// keeps the raw pointer.
inline PelorinSettingsServices servicesFor(const std::shared_ptr<FakeSession>& session,
                                           std::shared_ptr<FakeTutorial>* last_tutorial = nullptr) {
  PelorinSettingsServices s;
  std::weak_ptr<FakeSession> weak = session;
  // Turns a function that takes the session first into one that takes only the service's own
  // arguments. The session is locked on each call and held until fn returns, so it cannot vanish
  // halfway through.
  auto with = [weak](auto fn) {
    return [weak, fn](auto&&... args) {
      if (auto strong = weak.lock()) return fn(*strong, std::forward<decltype(args)>(args)...);
      using R = decltype(fn(std::declval<FakeSession&>(), std::forward<decltype(args)>(args)...));
      // R is the type fn returns, found without calling it. With the session gone a getter yields
      // false, a null pointer or an empty string; for a setter R is void and the call does
      // nothing.
      return R();
    };
  };
  s.connected = with([](FakeSession& f) { return f.connected; });
  s.me = with([](FakeSession& f) { return f.me; });
  s.selfEmail = with([](FakeSession& f) { return f.email; });
  s.setSelfFullname = with([](FakeSession& f, const QString& name, PelorinResultHandler h) {
    f.calls << QStringLiteral("fullname ") + name;
    f.pending = std::move(h);
  });
  s.setSelfHandle = with([](FakeSession& f, const QString& handle, PelorinResultHandler h) {
    f.calls << QStringLiteral("handle ") + handle;
    f.pending = std::move(h);
  });
  s.changeFromPassword = with(
      [](FakeSession& f, const QString& old_password, const QString& new_password, PelorinResultHandler h) {
        f.calls << QStringLiteral("password");
        // Assigned, not appended, so the list holds just the latest pair, while the calls list
        // records only that a password change was asked for.
        f.passwords = {old_password, new_password};
        f.pending = std::move(h);
      });
  s.setSelfAvatar = with([](FakeSession& f, const QImage& avatar, PelorinResultHandler h) {
    f.calls << QStringLiteral("avatar");
    f.uploaded_avatar = avatar;
    f.pending = std::move(h);
  });
  s.webLoginToken = with([](FakeSession& f, PelorinSettingsServices::TokenCompletion completion) {
    f.calls << QStringLiteral("token");
    f.token_requests.push_back(std::move(completion));
  });
  s.updateKeychainPassword = with([](FakeSession& f, const QString& password, const QString& account) {
    f.keychain_updates.append({password, account});
  });
  // Read once: giving the session another workspace later does not reach services already made.
  s.workspace = session->workspace;
  s.downloadDestination = with([](FakeSession& f) { return f.download_destination; });
  s.setDownloadDestination = with([](FakeSession& f, const QString& path) {
    // The history and the current value change together, so a later read of downloadDestination
    // returns the new path.
    f.chosen_destinations << path;
    f.download_destination = path;
  });
  s.soundsEnabled = with([](FakeSession& f) { return f.sounds; });
  s.setSoundsEnabled = with([](FakeSession& f, bool on) {
    f.sounds_set << on;
    f.sounds = on;
  });
  s.updateDevices = with([](FakeSession& f) { f.calls << QStringLiteral("updateDevices"); });
  s.thisDeviceName = with([](FakeSession& f) {
    // This getter records itself, so a test can compare its place in the list with that of
    // updateDevices.
    f.calls << QStringLiteral("thisDeviceName");
    return f.device_name;
  });
  s.setThisDeviceName = with(
      [](FakeSession& f, const QString& name, std::function<void(const PelorinStateResult&)> completion) {
        f.renames << name;
        // The new name takes effect before any status is delivered, so a test that answers with a
        // failure still finds device_name changed.
        f.device_name = name;
        f.rename_completions.push_back(std::move(completion));
      });
  s.serviceInUse = with([](FakeSession& f) { return f.service; });
  s.isWritableFolder = with([](FakeSession& f, const QString& path) {
    // Paths are compared as exact strings: with "/tmp" listed, "/tmp/" is not writable.
    return f.writable_folders.isEmpty() || f.writable_folders.contains(path);
  });
  s.screenshotWatch = with([](FakeSession& f) { return f.watch; });
  s.setScreenshotWatch = with([](FakeSession& f, bool watch) {
    f.watch_set << watch;
    f.watch = watch;
  });
  s.fullscreenShortcut = with([](FakeSession& f) { return f.fullscreen; });
  s.setFullscreenShortcut = with([](FakeSession& f, std::optional<PelorinKeyboardShortcut> shortcut) {
    // A cleared shortcut is recorded too, as an entry without a value.
    f.fullscreen_set << shortcut;
    f.fullscreen = shortcut;
  });
  s.areaShortcut = with([](FakeSession& f) { return f.area; });
  s.setAreaShortcut = with([](FakeSession& f, std::optional<PelorinKeyboardShortcut> shortcut) {
    f.area_set << shortcut;
    f.area = shortcut;
  });
  // Captures the hot-key service itself instead of the session, so it stays available after the
  // session is gone.
  s.hotKeys = [hot_keys = session->hot_keys] { return std::shared_ptr<platform::HotKeyService>(hot_keys); };
  // The delegate argument is ignored, so the fake learns its delegate only through setDelegate.
  // Without a session a tutorial is still made, just not counted.
  s.makeOnboardingWindow = [weak, last_tutorial](PelorinOnboardingWindowProtocol*) {
    auto tutorial = std::make_shared<FakeTutorial>();
    if (auto strong = weak.lock()) ++strong->tutorials_made;
    if (last_tutorial) *last_tutorial = tutorial;
    return std::shared_ptr<PelorinOnboardingWindowInterface>(tutorial);
  };
  return s;
}

}  // namespace settings_test
