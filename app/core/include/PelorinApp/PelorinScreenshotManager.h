#pragma once

#include <PelorinApp/PelorinKeyboardShortcut.h>

#include <Vorn/PelorinThreadSafeDictionary.h>
#include <platform/NotificationCenter.h>
#include <platform/desktop/HotKeyService.h>
#include <platform/desktop/ScreenshotFolderWatcher.h>

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PAUserPrefs;

namespace platform {
class ScreenCapture;
}  // namespace platform

// The registrations of the screenshot hot keys. The desktop's own screenshot keys (0 and 1) are
// never grabbed on Linux: the screenshot folder is watched in their place.
enum PelorinHotKeyId : int {
  PelorinHotKeySystemArea = 0,
  PelorinHotKeySystemFullScreen = 1,
  PelorinHotKeyArea = 2,
  PelorinHotKeyFullScreen = 3,
};

// The link map: link identifier to the temporary copy being uploaded.
using PelorinScreenshotLinkMap = PelorinThreadSafeDictionary<std::uint32_t, QString>;

// Turns screenshots into links. Two hot keys of the program's own capture an area chosen by the
// user or the whole focused screen and upload the picture at once as a screenshot link; while
// `watch` is on, screenshots the user takes with the desktop's own tool are picked up from the
// screenshot folder and uploaded the same way (the first one asks the user first). Pictures are
// uploaded from private temporary copies in $XDG_RUNTIME_DIR/pelorin/Screen Shots (0700), deleted
// once their link is done. The settings pane reads and changes `watch` and the two shortcuts.
// Made at the first sign-in (or by the settings pane) and kept for the process. Main thread.
class PelorinScreenshotManager {
 public:
  // What the manager asks the link manager: a new screenshot link of a file (its identifier; 0 or
  // nothing when none was made) and whether a link is done.
  struct Links {
    std::function<std::optional<std::uint32_t>(const QString& path)> create_screenshot_link;
    std::function<bool(std::uint32_t id)> link_done;
  };
  // The first-screenshot question: shows it and answers 0 (yes) or 1 (no) later, on the main
  // thread; any other code dismisses it.
  using AskFirstScreenshot = std::function<void(std::function<void(int code)> answer)>;

  struct Services {
    std::shared_ptr<platform::HotKeyService> hot_keys;
    std::shared_ptr<platform::ScreenCapture> capture;
    std::shared_ptr<platform::ScreenshotFolderWatcher> watcher;
    std::shared_ptr<PAUserPrefs> prefs;
    Links links;
    AskFirstScreenshot ask_first_screenshot;
    // The private folder of the temporary copies; empty: temporaryFolderPath().
    QString temporary_dir;
    // The folder the desktop saves screenshots in; empty: defaultScreenshotFolder().
    QString screenshot_folder;
  };

  // The process's manager, made at first use on defaultServices().
  static std::shared_ptr<PelorinScreenshotManager> sharedInstance();
  // Replaces the process's manager (a test's, on fakes); nullptr makes the next sharedInstance()
  // a new one.
  static void setSharedInstance(std::shared_ptr<PelorinScreenshotManager> manager);
  // The desktop's hot keys, capture and folder watcher, the shared preferences, the framework's
  // link manager, the first-screenshot window.
  static Services defaultServices();
  // $XDG_RUNTIME_DIR/pelorin/Screen Shots, else the same in the user's cache folder.
  static QString temporaryFolderPath();
  // $XDG_PICTURES_DIR/Screenshots when it exists, else $XDG_PICTURES_DIR.
  static QString defaultScreenshotFolder();

  // Deletes the temporary folder, reads the settings, registers the hot keys, starts watching.
  explicit PelorinScreenshotManager(Services services);
  ~PelorinScreenshotManager();
  PelorinScreenshotManager(const PelorinScreenshotManager&) = delete;
  PelorinScreenshotManager& operator=(const PelorinScreenshotManager&) = delete;

  // Whether screenshots the user takes with the desktop's tool are uploaded.
  bool watch() const { return watch_; }
  // Changes and stores it ("upload_screenshots"); screenshots from before the change are never
  // picked up. Equal to the current value: nothing.
  void setWatch(bool watch);
  // The next picked-up screenshot asks the user first.
  bool first_screenshot() const { return first_screenshot_; }

  // The own hot keys; nothing when removed.
  std::optional<PelorinKeyboardShortcut> area_shortcut() const { return area_shortcut_; }
  std::optional<PelorinKeyboardShortcut> fullscreen_shortcut() const { return fullscreen_shortcut_; }
  // Changes, stores and registers the hot key; nothing removes it. Equal to the current one:
  // nothing.
  void setArea_shortcut(std::optional<PelorinKeyboardShortcut> shortcut);
  void setFullscreen_shortcut(std::optional<PelorinKeyboardShortcut> shortcut);
  // What became of the own hot key's registration (Unavailable when another program holds the
  // combination); Registered for a removed one.
  platform::HotKeyResult hotKeyStatus(PelorinHotKeyId id) const;
  // The hot-key service: a shortcut recorder suspends the grabs while it records.
  std::shared_ptr<platform::HotKeyService> hot_keys() const { return services_.hot_keys; }

  // Link identifier to the path of the temporary copy being uploaded.
  std::shared_ptr<PelorinScreenshotLinkMap> link_map() const { return link_map_; }
  // An own capture is running.
  bool screencapture_task() const { return capture_running_; }

  // A press of a hot key (the hot-key service's handler).
  void hotKeyPressed(int id);
  void launchScreenAreaGrab();
  void launchFullScreenGrab();
  // A link's status changed or it was deleted: a done link's temporary copy is deleted.
  void linkUpdated(std::uint32_t id);
  // Looks for new screenshots in the screenshot folder and uploads them.
  void checkForScreenshot();
  // The temporary folder, made (0700) when missing.
  QString temporary_dir();
  QString screenshot_location() const;
  // The name of an own capture taken at `now`: "Screen Shot 2026-12-15 at 01.12.07.png", with
  // " (2)" and up after the time for the second and later attempts at a free name.
  static QString captureFileName(const QDateTime& now, int attempt);

  QString description() const;

 private:
  void registerHotKeys();
  void registerShortcut(PelorinHotKeyId id, const std::optional<PelorinKeyboardShortcut>& shortcut);
  void changeShortcut(PelorinHotKeyId id, std::optional<PelorinKeyboardShortcut> shortcut);
  void startCapture(bool area);
  void captureEnded(const QString& path, bool crashed);
  void uploadCopy(const QString& path);
  void removeCopy(std::uint32_t id);
  void updateWatching();
  void folderChanged();
  void scanNext();
  void stopScan();
  void finishPickup(const QString& copy, const QString& copy_error);

  Services services_;
  bool watch_ = true;
  bool first_screenshot_ = false;
  // Creation time of the newest handled screenshot; older ones are ignored.
  QDateTime last_capture_time_;
  std::optional<PelorinKeyboardShortcut> area_shortcut_;
  std::optional<PelorinKeyboardShortcut> fullscreen_shortcut_;
  platform::HotKeyResult area_status_ = platform::HotKeyResult::Registered;
  platform::HotKeyResult fullscreen_status_ = platform::HotKeyResult::Registered;
  std::shared_ptr<PelorinScreenshotLinkMap> link_map_;
  bool capture_running_ = false;
  bool scanning_ = false;
  std::vector<platform::ScreenshotFile> pending_;
  // The folder being watched (screenshot_location() when watching began).
  QString watched_folder_;
  std::vector<platform::NotificationObserver> observers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
