/*
 * Serves an address book from one vCard file or a folder tree of them. snapshot() parses the files
 * on demand and caches the result under a mutex; file system notifications only set the stale
 * flag, and the next snapshot() does the reading. The state sits in a shared Private that the
 * watcher's callbacks reach through weak pointers. Stopping is final: the flag is never cleared,
 * so later loads give up.
 */
#include <platform/desktop/VCardAddressBook.h>

#include "VCardReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <mutex>

namespace platform {

namespace {

constexpr qint64 max_file_size = 10 * 1024 * 1024;

bool isCardFile(const QFileInfo& info) {
  const QString suffix = info.suffix().toLower();
  return suffix == QLatin1String("vcf") || suffix == QLatin1String("vcard");
}

}  // namespace

struct VCardAddressBook::Private {
  QString path;
  std::mutex mutex;
  std::shared_ptr<const AddressBookSnapshot> snapshot;
  std::atomic<bool> stale{false};
  std::atomic<bool> stop{false};
  std::atomic<int> loads{0};
  std::unique_ptr<QFileSystemWatcher> watcher;

  // Watches the folder and every folder under it (new ones too, as they appear): a card file
  // added, removed or replaced anywhere in the tree marks the snapshot stale. Main thread.
  void watchTree() {
    if (!watcher || !QFileInfo(path).isDir()) return;
    QStringList folders{path};
    QDirIterator it(path, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) folders.append(it.next());
    const QStringList watched = watcher->directories();
    QStringList added;
    for (const QString& folder : folders)
      if (!watched.contains(folder)) added.append(folder);
    if (!added.isEmpty()) watcher->addPaths(added);
  }

  std::shared_ptr<const AddressBookSnapshot> load() {
    QStringList files;
    const QFileInfo root(path);
    if (root.isDir()) {
      QDirIterator it(path, QDir::Files | QDir::Readable | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (isCardFile(info) && info.size() <= max_file_size) files.append(info.absoluteFilePath());
      }
      // Directory iteration promises no order; sorting gives people the same order each time the
      // same files are loaded.
      files.sort();
    } else if (root.isFile() && root.size() <= max_file_size) {
      files.append(root.absoluteFilePath());
    }
    std::vector<AddressBookPerson> people;
    std::size_t malformed = 0;
    // The people of a file record i as their photo_file, so a file that cannot be opened is
    // skipped but keeps its place in files.
    for (int32_t i = 0; i < files.size(); ++i) {
      if (stop.load()) return nullptr;
      QFile file(files.at(i));
      if (!file.open(QIODevice::ReadOnly)) continue;
      malformed += VCardReader::parse(file.readAll(), i, people, &stop);
    }
    // parse() also returns early on stop, so people may be incomplete here and must not become a
    // snapshot.
    if (stop.load()) return nullptr;
    ++loads;
    return std::make_shared<const AddressBookSnapshot>(std::move(people), files, malformed);
  }
};

VCardAddressBook::VCardAddressBook(const QString& path) : d(std::make_shared<Private>()) {
  d->path = path;
  auto* app = QCoreApplication::instance();
  // Without an application, or on another thread, there is no watcher; nothing then sets stale,
  // and a cached snapshot lasts until release().
  if (app && QThread::currentThread() == app->thread()) {
    d->watcher = std::make_unique<QFileSystemWatcher>();
    if (QFileInfo(path).isDir()) {
      d->watchTree();
    } else if (QFileInfo::exists(path)) {
      d->watcher->addPath(path);
    }
    // Private owns the watcher, so a shared pointer captured by its callbacks would form a cycle
    // and neither would be freed.
    std::weak_ptr<Private> weak = d;
    auto mark = [weak](const QString&) {
      if (auto p = weak.lock()) p->stale = true;
    };
    QObject::connect(d->watcher.get(), &QFileSystemWatcher::directoryChanged, [weak](const QString&) {
      auto p = weak.lock();
      if (!p) return;
      p->stale = true;
      p->watchTree();  // a folder made inside is watched from now on
    });
    QObject::connect(d->watcher.get(), &QFileSystemWatcher::fileChanged, mark);
  }
}

VCardAddressBook::~VCardAddressBook() { d->stop = true; }

QString VCardAddressBook::defaultFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/contacts");
}

QString VCardAddressBook::path() const { return d->path; }

bool VCardAddressBook::accessible() const {
  const QFileInfo info(d->path);
  return info.exists() && info.isReadable();
}

std::shared_ptr<const AddressBookSnapshot> VCardAddressBook::snapshot() {
  if (!accessible()) return nullptr;
  std::lock_guard lock(d->mutex);
  if (d->snapshot && !d->stale.exchange(false)) return d->snapshot;
  // Cleared before the load, not after: a change that arrives while the files are being read sets
  // it again, and the next call reloads.
  d->stale = false;
  // A stopped load gives null, which leaves the earlier snapshot, if there is one, in place.
  if (auto loaded = d->load()) d->snapshot = std::move(loaded);
  return d->snapshot;
}

void VCardAddressBook::release() {
  std::lock_guard lock(d->mutex);
  d->snapshot.reset();
}

void VCardAddressBook::stop() { d->stop = true; }

int VCardAddressBook::loads() const { return d->loads.load(); }

}  // namespace platform
