/*
 * Uploads screenshots from two sources: captures started by the program's own hot keys, and files
 * that the desktop saves in its screenshot folder. Captures are written straight into a private
 * temporary folder, while desktop files are copied there by scanNext. Both then go through
 * uploadCopy, which records link id and path in link_map_ so that linkUpdated or removeCopy can
 * delete the file when the link ends. Callbacks given to the services hold a weak reference to
 * alive_ and do nothing once the manager is gone. last_capture_time_ separates files already dealt
 * with from new ones.
 */
#include "PelorinApp/PelorinScreenshotManager.h"

#include "PelorinApp/PALocalized.h"
#include "PelorinApp/PAUserPrefs.h"
#include "PelorinApp/PelorinFirstScreenshotModal.h"
#include "PelorinApp/PelorinMetricsManager.h"
#include "PelorinScreenAreaOverlay.h"
#include "PrivateFolder.h"

#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinString.h>
#include <platform/Clock.h>
#include <platform/MainThread.h>
#include <platform/ResettableSingleton.h>
#include <platform/desktop/PortalScreenCapture.h>
#include <platform/desktop/ScreenCapture.h>
#include <platform/desktop/ScreenshotFolderWatcher.h>
#include <platform/desktop/X11HotKeyService.h>
#include <platform/desktop/X11ScreenCapture.h>
#include <platform/desktop/XdgScreenshotFolderWatcher.h>
#include <vesk/log.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr char kScreenshotLog[] = "OSX.ScreenshotManager";

// Default own hot keys: the "4" (area) and "3" (full screen) keys with Shift and Option.
constexpr std::uint64_t kDefaultModifiers = PelorinShiftKeyMask | PelorinAlternateKeyMask;

platform::ResettableSingleton<PelorinScreenshotManager>& screenshotSlot() {
  // A function-local static is built at the first call, so its use does not depend on the order in
  // which other globals are set up.
  static platform::ResettableSingleton<PelorinScreenshotManager> manager(
      [] { return std::make_shared<PelorinScreenshotManager>(PelorinScreenshotManager::defaultServices()); });
  return manager;
}

// Copies a regular file, never through a symbolic link, into a new file readable by the user only.
// Empty on success, else the reason.
QString copyRegularFile(const QString& from, const QString& to) {
  const QByteArray source = QFile::encodeName(from);
  const QByteArray target = QFile::encodeName(to);
  // O_NONBLOCK keeps the open from hanging on a FIFO that nobody writes to. O_NOFOLLOW makes the
  // open fail if the last part of the path is a symbolic link.
  const int in = ::open(source.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return QString::fromLocal8Bit(std::strerror(errno));
  struct stat info {};
  // The type is read from the open descriptor, not from the path, so the file checked is the one
  // that is read even if the name is given to another file meanwhile.
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(in);
    return QStringLiteral("not a regular file");
  }
  const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    // The text is taken before close(), which may change errno.
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    ::close(in);
    return reason;
  }
  QString reason;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = QString::fromLocal8Bit(std::strerror(errno));
      break;
    }
    // write() may take fewer bytes than offered. If it takes 40000 of 65536, done becomes 40000
    // and the next turn offers the other 25536. A call interrupted by a signal is repeated from
    // the same place.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        break;
      }
      done += w;
    }
    if (!reason.isEmpty()) break;
  }
  ::close(in);
  // Some file systems report a failed write only at close(), so its result counts too. An earlier
  // reason is kept, as it is the first cause.
  if (::close(out) != 0 && reason.isEmpty()) reason = QString::fromLocal8Bit(std::strerror(errno));
  // A partly written copy must not stay behind where it could be taken for a whole picture.
  if (!reason.isEmpty()) QFile::remove(to);
  return reason;
}

// A setting that was never stored also gives false from toBool(). The type check tells it from a
// stored false, which changeShortcut writes for a removed shortcut.
bool isStoredNo(const QVariant& value) { return value.typeId() == QMetaType::Bool && !value.toBool(); }

}  // namespace

std::shared_ptr<PelorinScreenshotManager> PelorinScreenshotManager::sharedInstance() {
  return screenshotSlot().instance();
}

void PelorinScreenshotManager::setSharedInstance(std::shared_ptr<PelorinScreenshotManager> manager) {
  screenshotSlot().replace(std::move(manager));
}

PelorinScreenshotManager::Services PelorinScreenshotManager::defaultServices() {
  Services services;
  services.hot_keys = std::make_shared<platform::X11HotKeyService>();
  // The program's own selection window is used only on X11. Elsewhere the capture goes through the
  // desktop portal and the overlay is not involved.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    services.capture = std::make_shared<platform::X11ScreenCapture>(&PelorinScreenAreaOverlay::pickArea);
  } else {
    services.capture = std::make_shared<platform::PortalScreenCapture>();
  }
  services.watcher = std::make_shared<platform::XdgScreenshotFolderWatcher>();
  services.prefs = PAUserPrefs::sharedInstance();
  // The link manager is looked up at each call, not held, so these functions follow a change of
  // the shared instance.
  services.links.create_screenshot_link = [](const QString& path) {
    return PelorinLinkTransactionManager::sharedInstance()->createScreenshotLink(path);
  };
  services.links.link_done = [](std::uint32_t id) {
    const auto link = PelorinLinkTransactionManager::sharedInstance()->transactionWithId(id);
    // A link the manager no longer knows counts as not done. Its copy is removed through the
    // deleted notification instead.
    return link && link->done();
  };
  services.ask_first_screenshot = &PelorinFirstScreenshotModal::ask;
  return services;
}

QString PelorinScreenshotManager::temporaryFolderPath() {
  return pelorin_privateRuntimeFolder() + QStringLiteral("/Screen Shots");
}

QString PelorinScreenshotManager::defaultScreenshotFolder() {
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  const QString screenshots = pictures + QStringLiteral("/Screenshots");
  // The answer can change while the program runs: it is the pictures folder until a Screenshots
  // folder exists in it. folderChanged relies on this to notice the move.
  return QFileInfo(screenshots).isDir() ? screenshots : pictures;
}

PelorinScreenshotManager::PelorinScreenshotManager(Services services)
    : services_(std::move(services)),
      link_map_(PelorinScreenshotLinkMap::initWithName(QStringLiteral("ScreenShotLinkMap"))) {
  // The folder must be settled before the clean-up below. temporary_dir() makes it again when a
  // capture or a copy needs it.
  if (services_.temporary_dir.isEmpty()) services_.temporary_dir = temporaryFolderPath();
  // Left over from an earlier run: uploads that never finished. Links inside are removed, never
  // followed.
  QDir(services_.temporary_dir).removeRecursively();

  const QString stored = services_.prefs->prefsForKey(PAPrefKeys::upload_screenshots).toString();
  // Three states come from one setting: "0" is off, "1" is on, and anything else, such as a
  // setting never stored, is on with a question at the first screenshot.
  watch_ = stored != QLatin1String("0");
  first_screenshot_ = stored != QLatin1String("0") && stored != QLatin1String("1");
  if (watch_) {
    VESK_INFO(kScreenshotLog, "%s: watching for screenshots", pelorin_text(description()));
  } else {
    VESK_INFO(kScreenshotLog, "%s: not watching for screenshots", pelorin_text(description()));
  }
  // Files older than this start are never picked up, so the pictures already in the folder are not
  // uploaded.
  last_capture_time_ = platform::clock()->currentDateTime();

  auto& center = platform::NotificationCenter::defaultCenter();
  auto on_link = [this](const platform::Notification& n) {
    linkUpdated(n.userInfo.value(QStringLiteral("id")).toUInt());
  };
  observers_.push_back(
      center.addObserver(QString::fromLatin1(PELORIN_LINK_TRANSACTION_STATUS_NOTIFICATION), on_link));
  // Failed, canceled and deleted links leave the link manager with this one instead: their
  // copies go too.
  observers_.push_back(center.addObserver(QString::fromLatin1(PELORIN_LINK_TRANSACTION_DELETED_NOTIFICATION),
                                          [this](const platform::Notification& n) {
                                            removeCopy(n.userInfo.value(QStringLiteral("id")).toUInt());
                                          }));

  registerHotKeys();
  updateWatching();
}

PelorinScreenshotManager::~PelorinScreenshotManager() {
  // Notifications and hot keys are cut off before the members they use are destroyed.
  observers_.clear();
  if (services_.hot_keys) {
    services_.hot_keys->setHandler({});
    services_.hot_keys->unregisterHotKey(PelorinHotKeyArea);
    services_.hot_keys->unregisterHotKey(PelorinHotKeyFullScreen);
  }
  if (services_.watcher) services_.watcher->stop();
}

QString PelorinScreenshotManager::description() const {
  return pelorin_description("PelorinScreenshotManager", this);
}

// ---- Hot keys --------------------------------------------------------------------------------

void PelorinScreenshotManager::registerHotKeys() {
  const std::weak_ptr<int> alive = alive_;
  // The hot key service is shared and may outlive the manager. The weak reference is tested before
  // this is used.
  services_.hot_keys->setHandler([this, alive](int id) {
    if (alive.lock()) hotKeyPressed(id);
  });
  struct Own {
    PelorinHotKeyId id;
    const PAPrefKey& key;
    std::uint16_t default_key;
  };
  for (const Own& own :
       {Own{PelorinHotKeyArea, PAPrefKeys::area_screenshot_shortcut, PelorinKeyCode4},
        Own{PelorinHotKeyFullScreen, PAPrefKeys::fullscreen_screenshot_shortcut, PelorinKeyCode3}}) {
    const QVariant stored = services_.prefs->prefsForKey(own.key);
    // A removed shortcut stays removed. Without this test the default would come back at the next
    // start.
    if (isStoredNo(stored)) continue;
    if (auto shortcut = PelorinKeyboardShortcut::shortcutWithDictionary(stored)) {
      (own.id == PelorinHotKeyArea ? area_shortcut_ : fullscreen_shortcut_) = shortcut;
      // This value came from the settings, so it is only registered. The default below goes
      // through changeShortcut, which also stores it, and so replaces a stored value that could
      // not be read.
      registerShortcut(own.id, shortcut);
    } else {
      changeShortcut(own.id, PelorinKeyboardShortcut(own.default_key, kDefaultModifiers));
    }
  }
  // The desktop's own screenshot keys stay the desktop's: the folder watcher sees their pictures.
}

void PelorinScreenshotManager::registerShortcut(PelorinHotKeyId id,
                                                const std::optional<PelorinKeyboardShortcut>& shortcut) {
  platform::HotKeyResult& status = id == PelorinHotKeyArea ? area_status_ : fullscreen_status_;
  // The id is freed first, so a changed shortcut does not leave its old keys registered.
  services_.hot_keys->unregisterHotKey(id);
  // Having no shortcut counts as Registered, so a removed one does not show as a key that is
  // unavailable.
  status = platform::HotKeyResult::Registered;
  if (!shortcut) return;
  status = services_.hot_keys->registerHotKey(id, shortcut->combination());
  // A refused key is only logged and kept in the status. The shortcut remains set and stored, and
  // hotKeyStatus tells the caller about it.
  if (status != platform::HotKeyResult::Registered) {
    VESK_WARN(kScreenshotLog, "%s: hotkey %s is not available", pelorin_text(description()),
              pelorin_text(shortcut->description()));
  }
}

platform::HotKeyResult PelorinScreenshotManager::hotKeyStatus(PelorinHotKeyId id) const {
  if (id == PelorinHotKeyArea) return area_status_;
  if (id == PelorinHotKeyFullScreen) return fullscreen_status_;
  return platform::HotKeyResult::Unsupported;
}

void PelorinScreenshotManager::setArea_shortcut(std::optional<PelorinKeyboardShortcut> shortcut) {
  changeShortcut(PelorinHotKeyArea, std::move(shortcut));
}

void PelorinScreenshotManager::setFullscreen_shortcut(std::optional<PelorinKeyboardShortcut> shortcut) {
  changeShortcut(PelorinHotKeyFullScreen, std::move(shortcut));
}

void PelorinScreenshotManager::changeShortcut(PelorinHotKeyId id,
                                              std::optional<PelorinKeyboardShortcut> shortcut) {
  const bool area = id == PelorinHotKeyArea;
  std::optional<PelorinKeyboardShortcut>& current = area ? area_shortcut_ : fullscreen_shortcut_;
  // Setting the same shortcut again neither writes the settings nor registers the keys anew.
  if (current == shortcut) return;
  current = shortcut;
  const PAPrefKey& key =
      area ? PAPrefKeys::area_screenshot_shortcut : PAPrefKeys::fullscreen_screenshot_shortcut;
  if (shortcut) {
    VESK_INFO(kScreenshotLog,
              area ? "%s: change area shortcut to: %s" : "%s: change fullscreen shortcut to: %s",
              pelorin_text(description()), pelorin_text(shortcut->description()));
    services_.prefs->setPref(shortcut->dictionary(), key);
  } else {
    VESK_INFO(kScreenshotLog, area ? "%s: remove area shortcut" : "%s: remove fullscreen shortcut",
              pelorin_text(description()));
    // A stored false means removed on purpose, as isStoredNo reads it. An absent value would mean
    // the default.
    services_.prefs->setPref(false, key);
  }
  registerShortcut(id, shortcut);
}

void PelorinScreenshotManager::hotKeyPressed(int id) {
  switch (id) {
    case PelorinHotKeyArea:
      VESK_INFO(kScreenshotLog, "%s: Pelorin area screen shot hotkeys", pelorin_text(description()));
      launchScreenAreaGrab();
      break;
    case PelorinHotKeyFullScreen:
      VESK_INFO(kScreenshotLog, "%s: Pelorin fullscreen screen shot hotkeys", pelorin_text(description()));
      launchFullScreenGrab();
      break;
    default:
      break;
  }
}

// ---- Own captures ----------------------------------------------------------------------------

void PelorinScreenshotManager::launchScreenAreaGrab() { startCapture(true); }

void PelorinScreenshotManager::launchFullScreenGrab() { startCapture(false); }

QString PelorinScreenshotManager::captureFileName(const QDateTime& now, int attempt) {
  // The calendar year: a week-based year would name a capture of 30 December after the next year.
  QString stamp = now.toString(QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
  // The first attempt has no number. If a file for 14.05.09 exists already, the second attempt
  // ends in "14.05.09 (2)".
  if (attempt > 1) stamp += QStringLiteral(" (%1)").arg(attempt);
  return pa_format(pa_localized("Screen Shot %@.png"), {stamp});
}

void PelorinScreenshotManager::startCapture(bool area) {
  // One capture at a time: a second hot key press is dropped, not queued, until captureEnded
  // clears the flag.
  if (capture_running_) {
    VESK_WARN(kScreenshotLog, "%s: screencapture process already running", pelorin_text(description()));
    return;
  }
  const QString folder = temporary_dir();
  if (folder.isEmpty()) return;
  // Two captures within one second must not share a file: the first may still be uploading.
  const QDateTime now = platform::clock()->currentDateTime();
  QString path;
  // The empty path makes the loop run at least once. It then counts up until a name is free.
  for (int attempt = 1; path.isEmpty() || QFileInfo::exists(path); ++attempt) {
    path = folder + QLatin1Char('/') + captureFileName(now, attempt);
  }
  // Set before the call, so that a capture that ends within it finds the flag set and clears it
  // for good.
  capture_running_ = true;
  const std::weak_ptr<int> alive = alive_;
  services_.capture->capture(area ? platform::CaptureKind::Area : platform::CaptureKind::FullScreen, path,
                             [this, alive, path](platform::CaptureEnd end) {
                               if (alive.lock()) captureEnded(path, end == platform::CaptureEnd::Failed);
                             });
}

void PelorinScreenshotManager::captureEnded(const QString& path, bool failed) {
  // Cleared on every outcome, failure and cancel included, since otherwise no further capture
  // could start.
  capture_running_ = false;
  if (failed) {
    VESK_ERR(kScreenshotLog, "%s: screen area capture failed", pelorin_text(description()));
    return;
  }
  // No file: the user cancelled.
  if (QFileInfo(path).isFile()) uploadCopy(path);
}

void PelorinScreenshotManager::uploadCopy(const QString& path) {
  // The link's id is what later notifications carry. The map leads from it back to the file that
  // has to be deleted.
  const std::optional<std::uint32_t> id = services_.links.create_screenshot_link(path);
  // 0 is the core's refusal: no link to wait for.
  if (id && *id != 0) link_map_->setObject(path, *id);
}

// ---- Uploads ending --------------------------------------------------------------------------

void PelorinScreenshotManager::linkUpdated(std::uint32_t id) {
  // The notification comes for other links as well. Those without an entry in the map are left
  // alone.
  if (!link_map_->lookup(id)) return;
  if (services_.links.link_done(id)) removeCopy(id);
}

void PelorinScreenshotManager::removeCopy(std::uint32_t id) {
  const std::optional<QString> path = link_map_->lookup(id);
  // Both the finished and the deleted notification may arrive for one link. The second finds no
  // entry and does nothing.
  if (!path) return;
  QFile::remove(*path);
  link_map_->removeObjectForKey(id);
}

// ---- The desktop's screenshots ---------------------------------------------------------------

QString PelorinScreenshotManager::temporary_dir() {
  // Called before each capture or copy, as the folder may not exist yet. Callers take an empty
  // result as failure.
  if (!pelorin_makePrivateFolder(services_.temporary_dir)) {
    VESK_ERR(kScreenshotLog, "%s: unable to make the folder %s", pelorin_text(description()),
             pelorin_text(services_.temporary_dir));
    return {};
  }
  return services_.temporary_dir;
}

QString PelorinScreenshotManager::screenshot_location() const {
  return services_.screenshot_folder.isEmpty() ? defaultScreenshotFolder() : services_.screenshot_folder;
}

void PelorinScreenshotManager::setWatch(bool watch) {
  if (watch == watch_) return;
  // Moving the mark to now means that pictures taken while watching was off are not uploaded when
  // it is turned on.
  last_capture_time_ = platform::clock()->currentDateTime();
  watch_ = watch;
  // An explicit choice settles the matter, so the first-screenshot question is no longer asked.
  first_screenshot_ = false;
  // Stored as the text "0" or "1", the form the constructor compares with.
  services_.prefs->setPref(QString::number(watch ? 1 : 0), PAPrefKeys::upload_screenshots);
  if (watch) {
    VESK_INFO(kScreenshotLog, "%s: start watching for screenshots", pelorin_text(description()));
  } else {
    VESK_INFO(kScreenshotLog, "%s: stop watching for screenshots", pelorin_text(description()));
  }
  updateWatching();
}

void PelorinScreenshotManager::updateWatching() {
  if (!services_.watcher) return;
  if (!watch_) {
    services_.watcher->stop();
    return;
  }
  const std::weak_ptr<int> alive = alive_;
  // Kept so that folderChanged can compare the folder being watched with the one that is right at
  // that moment.
  watched_folder_ = screenshot_location();
  services_.watcher->watch(watched_folder_, [this, alive] {
    if (alive.lock()) folderChanged();
  });
}

void PelorinScreenshotManager::folderChanged() {
  if (screenshot_location() == watched_folder_) {
    checkForScreenshot();
    return;
  }
  // The desktop made its screenshot folder (it does with the first screenshot it saves there):
  // that folder is watched from now on, and what is in it already is looked at. Not from inside
  // the watcher's report, which watching anew replaces.
  const std::weak_ptr<int> alive = alive_;
  platform::postToMain([this, alive] {
    // Watching may have been turned off, or the manager destroyed, between the post and this call.
    if (!alive.lock() || !watch_) return;
    updateWatching();
    checkForScreenshot();
  });
}

void PelorinScreenshotManager::checkForScreenshot() {
  // The first screenshot's question is open: the scan that asked goes on once it is answered.
  if (scanning_ || !watch_) return;
  // Collects the files newer than the mark and hands them to scanNext. The mark itself moves file
  // by file there, not here.
  pending_.clear();
  for (const platform::ScreenshotFile& file : platform::listScreenshots(screenshot_location())) {
    if (file.created > last_capture_time_) pending_.push_back(file);
  }
  // Set before scanNext, which may return with the question still open. The flag then keeps later
  // folder reports from starting a second scan.
  scanning_ = true;
  scanNext();
}

void PelorinScreenshotManager::stopScan() {
  pending_.clear();
  scanning_ = false;
}

// Takes the waiting files one by one: moves the mark, copies the file, then uploads the copy. At
// the first screenshot it returns in the middle with scanning_ still set, and the answer's
// callback either calls it again for the rest or ends the scan with stopScan.
void PelorinScreenshotManager::scanNext() {
  while (!pending_.empty()) {
    const platform::ScreenshotFile file = pending_.front();
    pending_.erase(pending_.begin());
    // The mark may have moved since the list was made, through an earlier file or through setWatch
    // while the question was open.
    if (file.created <= last_capture_time_) continue;
    // Moved before the copy is tried, so a file that cannot be copied is not tried again at each
    // folder change.
    last_capture_time_ = file.created;

    const QString folder = temporary_dir();
    const QString copy = folder + QLatin1Char('/') + QFileInfo(file.path).fileName();
    VESK_TRACE(kScreenshotLog, "%s: copy screenshot at path: %s -> %s", pelorin_text(description()),
               pelorin_text(file.path), pelorin_text(copy));
    // The copy is made before the question, so the upload does not depend on the original still
    // being there when the user answers.
    const QString copy_error =
        folder.isEmpty() ? QStringLiteral("no temporary folder") : copyRegularFile(file.path, copy);

    if (first_screenshot_) {
      // Cleared before asking, so the remaining files of this scan go on without a second
      // question.
      first_screenshot_ = false;
      const std::weak_ptr<int> alive = alive_;
      services_.ask_first_screenshot([this, alive, copy, copy_error](int code) {
        if (!alive.lock()) return;
        if (code == 0) {
          PelorinMetricsManager::sendMetric(PelorinMetricScreenshotUploadYes);
          // Written directly, since watch_ is already true and setWatch(true) would return before
          // storing anything.
          services_.prefs->setPref(QStringLiteral("1"), PAPrefKeys::upload_screenshots);
          finishPickup(copy, copy_error);
          scanNext();
          return;
        }
        // Only code 1 turns watching off and stores that. Any other code leaves the setting as it
        // is, and in both cases this copy and the files still waiting are dropped.
        if (code == 1) {
          PelorinMetricsManager::sendMetric(PelorinMetricScreenshotUploadNo);
          setWatch(false);
        }
        QFile::remove(copy);
        stopScan();
      });
      return;
    }
    finishPickup(copy, copy_error);
  }
  scanning_ = false;
}

void PelorinScreenshotManager::finishPickup(const QString& copy, const QString& copy_error) {
  // Counted before the error check, so a pickup whose copy failed is in the metric too.
  PelorinMetricsManager::sendMetric(PelorinMetricScreenshotAutomaticUpload);
  if (!copy_error.isEmpty()) {
    VESK_ERR(kScreenshotLog, "%s: unable to copy screenshot: %s", pelorin_text(description()),
             pelorin_text(copy_error));
    return;
  }
  uploadCopy(copy);
}
