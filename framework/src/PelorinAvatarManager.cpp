/*
 * Finds or draws the picture of a user and keeps it in memory and in a cache folder. A look-up
 * goes through the memory map, the core, the folder and at last a drawn picture with the user's
 * initials. Pictures that arrive later come in through setAvatar, which replaces the one in
 * memory, writes the file and tells the views. Two mutexes guard the set of users already asked
 * for and the listing of the folder; the two are not held together.
 */
#include <Vorn/PelorinAvatarManager.h>

#include <Vorn/PelorinColor.h>
#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinDirectoryManager.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinString.h>
#include <Vorn/PelorinUserManager.h>

#include "PelorinInstanceSlot.h"

#include <platform/ResettableSingleton.h>

#include <vesk/log.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QSaveFile>

#include <cmath>

namespace {

constexpr const char kAvatarManagerLog[] = "Vorn-Kit.AvatarManager";
constexpr const char kInitialsFontFamily[] = "HelveticaNeue-Light";
constexpr int kCacheQuality = 100;
constexpr qsizetype kMaximumFileStem = 128;

}  // namespace

template <>
platform::ResettableSingleton<PelorinAvatarManager>& pelorinInstanceSlot<PelorinAvatarManager>() {
  static platform::ResettableSingleton<PelorinAvatarManager> instance;
  return instance;
}

namespace {

// One path component of letters, digits, "-" and "_": a server identifier of that form names its
// cache file directly; anything else is hashed so that it can never leave the cache folder.
bool isSafeFileStem(const QString& name) {
  // The length limit keeps the name, with its extension, within what file systems commonly accept.
  if (name.isEmpty() || name.size() > kMaximumFileStem) return false;
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    // Compared with ASCII ranges and not with QChar::isLetter, which would let accented and other
    // letters into the file name.
    if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' ||
          u == u'_'))
      return false;
  }
  return true;
}

QString fileStemForMetaId(const QString& meta_id) {
  if (isSafeFileStem(meta_id)) return meta_id;
  // The hash is 64 hexadecimal digits, itself a valid stem, and the same identifier gives the same
  // name each time, so reading finds what writing stored.
  return QString::fromLatin1(QCryptographicHash::hash(meta_id.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The first character of a word, a whole surrogate pair when it starts with one.
QString firstCharacter(QStringView word) {
  if (word.size() >= 2 && word.at(0).isHighSurrogate() && word.at(1).isLowSurrogate())
    return word.left(2).toString();
  return word.left(1).toString();
}

QFont initialsFont() {
  QFont font;
  const QString family = QString::fromLatin1(kInitialsFontFamily);
  // Asked once: listing the installed families costs more than drawing a picture.
  static const bool installed = QFontDatabase::families().contains(family);
  if (installed) {
    font.setFamily(family);
  } else {
    // The picture's font is not installed here: the system's sans-serif family in its light weight.
    font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setWeight(QFont::Light);
  }
  // Set in pixels, not points, so the initials keep their size in the image whatever the screen's
  // resolution.
  font.setPixelSize(PelorinAvatarManager::kInitialsFontSize);
  return font;
}

}  // namespace

std::shared_ptr<PelorinAvatarManager> PelorinAvatarManager::sharedInstance() {
  auto manager = pelorinInstanceSlot<PelorinAvatarManager>().instance();
  return manager;
}

// The handler calls a static function and captures nothing, so it does not depend on this
// instance.
PelorinAvatarManager::PelorinAvatarManager()
    : avatar_map_(PelorinThreadSafeDictionary<QString, QImage>::initWithName(QStringLiteral("AvatarModel"))),
      clear_model_observer_(platform::NotificationCenter::defaultCenter().addObserver(
          QString::fromLatin1(PELORIN_CLEAR_MODEL_NOTIFICATION),
          [](const platform::Notification&) { PelorinAvatarManager::clearModel(); })) {}

PelorinAvatarManager::~PelorinAvatarManager() = default;

void PelorinAvatarManager::clearModel() {
  // Released outside the slot's lock; whoever still holds the manager keeps a working one.
  auto dropped = pelorinInstanceSlot<PelorinAvatarManager>().reset();
}

QString PelorinAvatarManager::description() const {
  return pelorin_description("PelorinAvatarManager", this);
}

// The key of the memory map and of the request marks. User 7 without a server identifier gets
// "#7"; such a user has no cache file, since pathForUser answers an empty path.
QString PelorinAvatarManager::keyForUser(const PelorinUser& user) {
  const QString meta_id = user.meta_id();
  // Users without a server identifier must not share one picture.
  if (meta_id.isEmpty()) return QStringLiteral("#%1").arg(user.id_());
  return meta_id;
}

// Test and insertion happen under one lock, so of several threads asking for the same key just one
// gets true and goes on to the core. The mark stays until setAvatar clears it.
bool PelorinAvatarManager::markRequested(const QString& key) {
  std::lock_guard lock(requested_mutex_);
  if (requested_avatars_.contains(key)) return false;
  requested_avatars_.insert(key);
  return true;
}

void PelorinAvatarManager::clearRequested(const QString& key) {
  std::lock_guard lock(requested_mutex_);
  requested_avatars_.remove(key);
}

QImage PelorinAvatarManager::avatarForUser(const PelorinUser& user) {
  if (user.id_() == 0) return {};
  const QString key = keyForUser(user);
  QImage avatar = avatar_map_->objectForKey(key);
  // The order matters: the mark is set only after a miss in memory. While it stands, further
  // misses go straight to the disk and do not ask the core again.
  if (avatar.isNull() && markRequested(key)) {
    if (auto state = PelorinStateManager::sharedInstance()) avatar = state->avatarForUserWithId(user.id_());
    if (!avatar.isNull()) avatar_map_->setObject(avatar, key);
  }
  if (avatar.isNull()) avatar = diskCacheAvatarForUser(user);
  if (avatar.isNull()) {
    avatar = generateAvatarForUser(user);
    // The drawn picture is stored like a real one, so the next call ends at the memory map. A
    // picture arriving later overwrites it under the same key.
    avatar_map_->setObject(avatar, key);
  }
  return avatar;
}

// The arrival path: fetches the picture the core now has and hands it to setAvatar. Without a
// state manager, a picture or a known user nothing changes.
void PelorinAvatarManager::gotAvatarForUserWithId(uint32_t id_) {
  auto state = PelorinStateManager::sharedInstance();
  if (!state) return;
  const QImage avatar = state->avatarForUserWithId(id_);
  if (avatar.isNull()) return;
  if (auto user = PelorinUserManager::sharedInstance()->userWithId(id_)) setAvatar(avatar, *user);
}

// A null picture leaves memory and file as they are, but still clears the request mark and posts
// the notification, so the next miss in memory may ask the core again. The manager must be owned
// by a shared_ptr, as shared_from_this needs one.
void PelorinAvatarManager::setAvatar(const QImage& avatar, const PelorinUser& user) {
  const QString key = keyForUser(user);
  if (!avatar.isNull()) avatar_map_->setObject(avatar, key);
  writeUser(user, avatar);
  clearRequested(key);
  platform::NotificationCenter::defaultCenter().postOnMain(
      QString::fromLatin1(PELORIN_USER_AVATAR_NOTIFICATION), shared_from_this(),
      QVariantMap{{QStringLiteral("id"), QVariant::fromValue<uint>(user.id_())}});
}

void PelorinAvatarManager::setSelfAvatar(const QImage& avatar) {
  auto state = PelorinStateManager::sharedInstance();
  if (!state) return;
  state->setSelfAvatar(avatar, PELORIN_SELECTOR(shared_from_this(), PelorinAvatarManager, setAvatarCallback));
  auto me = PelorinUserManager::sharedInstance()->me();
  // Shown at once, before the core has answered. The null user, identifier 0, is left out because
  // avatarForUser never looks one up.
  if (me && me->id_() != 0 && !avatar.isNull()) avatar_map_->setObject(avatar, keyForUser(*me));
}

void PelorinAvatarManager::setAvatarCallback(const PelorinStateResult& result) {
  if (result.success()) {
    // The core reports the new picture through the arrival path, which writes the new file.
    auto me = PelorinUserManager::sharedInstance()->me();
    if (me && me->id_() != 0) removeDiskCacheForUser(*me);
  } else {
    VESK_ERR(kAvatarManagerLog, "%s: unable to set self avatar", pelorin_text(description()));
  }
}

void PelorinAvatarManager::clearAvatarForUser(const PelorinUser& user) {
  removeDiskCacheForUser(user);
  avatar_map_->removeObjectForKey(keyForUser(user));
}

void PelorinAvatarManager::clearCachedAvatars() { avatar_map_->removeAllObjects(); }

QString PelorinAvatarManager::avatar_dir() const {
  return PelorinDirectoryManager::sharedInstance()->avatar_cache_directory();
}

// An empty path means that there is no folder or no server identifier; writing and removing both
// take it as nothing to do.
QString PelorinAvatarManager::pathForUser(const PelorinUser& user) const {
  const QString dir = avatar_dir();
  const QString meta_id = user.meta_id();
  if (dir.isEmpty() || meta_id.isEmpty()) return {};
  return QDir(dir).filePath(fileStemForMetaId(meta_id) + QStringLiteral(".jpg"));
}

void PelorinAvatarManager::writeUser(const PelorinUser& user, const QImage& avatar) {
  const QString path = pathForUser(user);
  if (path.isEmpty() || avatar.isNull()) return;
  // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
  // write leaves the earlier picture whole. The listing is updated only after that succeeded.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || !avatar.save(&file, "JPEG", kCacheQuality) || !file.commit()) {
    VESK_ERR(kAvatarManagerLog, "%s: unable to write avatar (%s) to disk: %s", pelorin_text(description()),
             pelorin_text(user.meta_id()), pelorin_text(file.errorString()));
    return;
  }
  noteCacheFile(path, true);
}

QImage PelorinAvatarManager::diskCacheAvatarForUser(const PelorinUser& user) {
  const QString dir = avatar_dir();
  if (dir.isEmpty() || user.meta_id().isEmpty()) return {};
  QStringList paths;
  {
    // The folder is listed once (a list of every cached picture per user drawn is dear on the
    // main thread), again only when the folder named changes.
    std::lock_guard lock(disk_mutex_);
    if (disk_listed_dir_ != dir) {
      QDir folder(dir);
      if (!folder.exists()) {
        VESK_ERR(kAvatarManagerLog, "%s: unable to fetch avatar cache directory contents: %s",
                 pelorin_text(description()), pelorin_text(QStringLiteral("no folder at ") + dir));
        // The listed folder's name is not updated here, so the next call looks for the folder
        // again.
        return {};
      }
      disk_files_.clear();
      // Grouped by name without the last extension: "u1.jpg" and "u1.png" both stand under "u1".
      // Stems made here hold no dot, so they match these names exactly.
      for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
        disk_files_[entry.completeBaseName()].append(entry.filePath());
      disk_listed_dir_ = dir;
    }
    paths = disk_files_.value(fileStemForMetaId(user.meta_id()));
  }
  // Decoding runs on a copy of the paths, outside the lock. The first file that can be read wins;
  // a damaged or foreign file is passed over.
  for (const QString& path : paths) {
    QImage avatar(path);
    if (avatar.isNull()) continue;
    avatar_map_->setObject(avatar, keyForUser(user));
    return avatar;
  }
  return {};
}

// Keeps the listing in step with a file just written or removed, so that the folder need not be
// listed again.
void PelorinAvatarManager::noteCacheFile(const QString& path, bool present) {
  const QFileInfo entry(path);
  std::lock_guard lock(disk_mutex_);
  // Nothing listed yet, or another folder: the next look-up lists the folder as it is.
  if (disk_listed_dir_.isEmpty() || QDir(disk_listed_dir_) != entry.dir()) return;
  const QString stem = entry.completeBaseName();
  QStringList& paths = disk_files_[stem];
  // Rebuilt from the listed folder, so that the text equals the listed entry even when the caller
  // spelled the folder differently; removeAll compares plain strings.
  const QString file = QDir(disk_listed_dir_).filePath(entry.fileName());
  paths.removeAll(file);
  if (present) {
    paths.append(file);
    // Restores the name order of the listing, on which the choice among several files depends.
    paths.sort();
  }
  // The operator[] above creates an entry for an unknown stem; an empty one is not kept.
  if (paths.isEmpty()) disk_files_.remove(stem);
}

void PelorinAvatarManager::removeDiskCacheForUser(const PelorinUser& user) {
  const QString path = pathForUser(user);
  // A file that does not exist is no failure and is not logged.
  if (path.isEmpty() || !QFileInfo::exists(path)) return;
  QFile file(path);
  if (!file.remove()) {
    VESK_WARN(kAvatarManagerLog, "%s: unable to remove cached avatar (%s): %s", pelorin_text(description()),
              pelorin_text(user.meta_id()), pelorin_text(file.errorString()));
    return;
  }
  noteCacheFile(path, false);
}

// "Anna Maria Smith" gives "AM": the first two words count, and repeated spaces make no empty
// words. The letters keep their case. An empty name gives a space, a name of spaces alone an empty
// text.
QString PelorinAvatarManager::initialsForName(const QString& fullname) {
  if (fullname.isEmpty()) return QStringLiteral(" ");
  if (pelorin_isEmail(fullname)) return QStringLiteral("@");
  QString initials;
  int taken = 0;
  for (const QStringView word : QStringView(fullname).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    initials += firstCharacter(word);
    if (++taken == 2) break;
  }
  return initials;
}

QImage PelorinAvatarManager::generateAvatarForUser(const PelorinUser& user) {
  const QString initials = initialsForName(user.fullname());
  QImage image(kGeneratedAvatarSize, kGeneratedAvatarSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(PelorinColor::colorWithRed(202, 217, 223));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QFont font = initialsFont();
  painter.setFont(font);
  painter.setPen(PelorinColor::colorWithGray(255));
  const QFontMetricsF metrics(font);
  const double width = metrics.horizontalAdvance(initials);
  const double height = metrics.height();
  // Centred as the picture's bottom-left layout rounds it (halves away from zero); the text box's
  // top in the image's top-left coordinates follows from its bottom edge.
  const double x = std::round((kGeneratedAvatarSize - width) / 2);
  // This is the margin below the text. In a picture of 100 with a text height of 31, 34.5 rounds
  // to 35 and the top becomes 100 - 35 - 31 = 34.
  const double y = std::round((kGeneratedAvatarSize - height) / 2);
  const double top = kGeneratedAvatarSize - y - height;
  // drawText places the baseline, not the top of the box, hence the added ascent.
  painter.drawText(QPointF(x, top + metrics.ascent()), initials);
  // Painting must end before the image is handed on, as the painter still refers to it.
  painter.end();
  return image;
}
