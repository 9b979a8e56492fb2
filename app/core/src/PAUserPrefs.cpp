#include "PelorinApp/PAUserPrefs.h"

#include "platform/ResettableSingleton.h"
#include "platform/SerialQueue.h"
#include "platform/desktop/PropertyListXml.h"
#include "platform/desktop/XmlPropertyListFile.h"

#include <Vorn/PelorinDescription.h>

#include <QStandardPaths>

#include <vesk/log.h>

#include <mutex>

namespace {

constexpr char kUserPrefsLog[] = "OSX.UserPrefs";

platform::ResettableSingleton<PAUserPrefs>& userPrefsSlot() {
  static platform::ResettableSingleton<PAUserPrefs> prefs(
      [] { return std::make_shared<PAUserPrefs>(PAUserPrefs::defaultPath()); });
  return prefs;
}

}  // namespace

// The dictionary lives in memory under `mutex`; the file is written from a snapshot of it, by one
// writer at a time (`file_mutex`), on the queue or, for setPrefNow, on the caller's thread. Every
// change bumps `generation`, and a write whose snapshot is already on disk is skipped, so queued
// writes behind a newer one cost nothing and the file never goes back to an older state.
struct PAUserPrefs::Impl {
  explicit Impl(const QString& path) : dict_path(path), file(path) {}

  void writeFile();

  const QString dict_path;
  platform::XmlPropertyListFile file;
  QString description;

  mutable std::mutex mutex;
  QVariantMap values;
  quint64 generation = 0;

  std::mutex file_mutex;
  quint64 written_generation = 0;

  // Last, so that it is destroyed first: the writes still queued run while the rest is alive.
  platform::SerialQueue queue{"org.pelorin.Pelorin.UserPrefs"};
};

void PAUserPrefs::Impl::writeFile() {
  std::lock_guard file_lock(file_mutex);
  QVariantMap snapshot;
  quint64 snapshot_generation = 0;
  {
    std::lock_guard lock(mutex);
    if (generation == written_generation) return;
    // A copy of its own: sharing the dictionary's data with `values` would let the next change,
    // made in place once this snapshot is released, race with the reads of the write below.
    snapshot = values;
    snapshot.detach();
    snapshot_generation = generation;
  }
  QString error;
  if (!file.save(snapshot, &error)) {
    VESK_ERR(kUserPrefsLog, "%s: unable to write the preferences: %s", qPrintable(description),
             qPrintable(error));
    return;
  }
  written_generation = snapshot_generation;
}

std::shared_ptr<PAUserPrefs> PAUserPrefs::sharedInstance() { return userPrefsSlot().instance(); }

void PAUserPrefs::setSharedInstance(std::shared_ptr<PAUserPrefs> prefs) {
  userPrefsSlot().replace(std::move(prefs));
}

QString PAUserPrefs::defaultPath() {
  static const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                              QStringLiteral("/Pelorin/preferences.plist");
  return path;
}

PAUserPrefs::PAUserPrefs(const QString& dict_path) : impl_(std::make_unique<Impl>(dict_path)) {
  impl_->description = pelorin_description("PAUserPrefs", this);
  platform::PropertyListStore::Loaded loaded = impl_->file.load();
  if (!loaded.error.isEmpty()) {
    VESK_WARN(kUserPrefsLog, "%s: starting with empty preferences: %s", qPrintable(impl_->description),
              qPrintable(loaded.error));
  }
  impl_->values = std::move(loaded.values);
}

PAUserPrefs::~PAUserPrefs() = default;

std::optional<QPoint> PAUserPrefs::pointForKey(const PAPrefKey& key) const {
  const QStringList parts = prefsForKey(key).toString().split(QLatin1Char(','));
  if (parts.size() != 2) return std::nullopt;
  bool x_ok = false;
  bool y_ok = false;
  const int x = parts[0].toInt(&x_ok);
  const int y = parts[1].toInt(&y_ok);
  if (!x_ok || !y_ok) return std::nullopt;
  return QPoint(x, y);
}

void PAUserPrefs::setPoint(QPoint point, const PAPrefKey& key) {
  setPref(QStringLiteral("%1,%2").arg(point.x()).arg(point.y()), key);
}

QVariant PAUserPrefs::prefsForKey(const QString& key) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->values.value(key);
}

// A value that the file cannot hold is refused here, where the caller can still be named, rather
// than failing every later write of the whole file.
static bool acceptable(const QVariant& value, const QString& key, const QString& description) {
  if (!value.isValid()) return true;
  QString error;
  if (platform::propertyListToXml({{key, value}}, &error)) return true;
  VESK_ERR(kUserPrefsLog, "%s: not storing a preference: %s", qPrintable(description), qPrintable(error));
  return false;
}

static void apply(QVariantMap& values, const QVariant& value, const QString& key) {
  if (value.isValid()) {
    values.insert(key, value);
  } else {
    values.remove(key);
  }
}

void PAUserPrefs::setPref(const QVariant& value, const QString& key) {
  if (!acceptable(value, key, impl_->description)) return;
  {
    std::lock_guard lock(impl_->mutex);
    apply(impl_->values, value, key);
    ++impl_->generation;
  }
  Impl* impl = impl_.get();
  impl_->queue.async([impl] { impl->writeFile(); });
}

void PAUserPrefs::setPrefNow(const QVariant& value, const QString& key) {
  if (!acceptable(value, key, impl_->description)) return;
  {
    std::lock_guard lock(impl_->mutex);
    apply(impl_->values, value, key);
    ++impl_->generation;
  }
  // The writes queued before this one end first; then this thread writes the whole dictionary,
  // this value included, before it returns (the process may be replaced right after).
  impl_->queue.sync([] {});
  impl_->writeFile();
}

QString PAUserPrefs::dict_path() const { return impl_->dict_path; }
