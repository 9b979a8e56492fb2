#pragma once

#include <Vorn/PelorinThreadSafeDictionary.h>
#include <Vorn/PelorinUser.h>

#include <QHash>
#include <QImage>
#include <QSet>
#include <QString>

#include <platform/NotificationCenter.h>

#include <memory>
#include <mutex>

class PelorinStateResult;

// Supplies every user's avatar: from memory, else from the core, else from a cache of JPEG files
// on disk, else as a generated picture of the user's initials. When the core reports that a
// user's picture has arrived, the manager keeps it in memory and on disk and posts
// "PELORIN_USER_AVATAR_NOTIFICATION" (user information "id") on the main queue.
//
// Threads: avatarForUser() on the main thread; gotAvatarForUserWithId() and setAvatar() on the
// core's callback thread. A resettable singleton, dropped when the framework clears its model; the
// disk cache stays.
//
// Memory keys are server identifiers; a user without one is kept under "#<identifier>" and never
// written to disk. Cache files are named after the server identifier when it is one safe path
// component, else after its SHA-256.
class PelorinAvatarManager : public std::enable_shared_from_this<PelorinAvatarManager> {
 public:
  static constexpr int kGeneratedAvatarSize = 120;
  static constexpr int kInitialsFontSize = 51;

  static std::shared_ptr<PelorinAvatarManager> sharedInstance();

  // Use sharedInstance(); the constructor only builds the empty manager.
  PelorinAvatarManager();
  ~PelorinAvatarManager();
  PelorinAvatarManager(const PelorinAvatarManager&) = delete;
  PelorinAvatarManager& operator=(const PelorinAvatarManager&) = delete;

  // Null for the null user (identifier 0).
  QImage avatarForUser(const PelorinUser& user);
  // The core's report that the user's picture is available.
  void gotAvatarForUserWithId(uint32_t id_);
  // Keeps the picture in memory and on disk, clears the request mark and posts the notification.
  void setAvatar(const QImage& avatar, const PelorinUser& user);
  // Uploads the signed-in user's new picture and shows it from memory at once.
  void setSelfAvatar(const QImage& avatar);
  // The upload's result (main thread): success drops the own user's old cache file.
  void setAvatarCallback(const PelorinStateResult& result);
  // Drops the user's cache file and the picture in memory.
  void clearAvatarForUser(const PelorinUser& user);
  // Empties the memory map.
  void clearCachedAvatars();

  void writeUser(const PelorinUser& user, const QImage& avatar);
  QImage diskCacheAvatarForUser(const PelorinUser& user);
  void removeDiskCacheForUser(const PelorinUser& user);
  // A 120 x 120 picture with the user's initials in white on pale blue.
  static QImage generateAvatarForUser(const PelorinUser& user);
  // The initials of a full name: up to two first characters of its words, "@" for an e-mail
  // address, a single space for an empty name.
  static QString initialsForName(const QString& fullname);
  // The cache file of the user; null when there is no cache folder or no server identifier.
  QString pathForUser(const PelorinUser& user) const;
  QString avatar_dir() const;

  // Drops the shared instance; the next sharedInstance() makes a fresh manager.
  static void clearModel();
  QString description() const;

 private:
  static QString keyForUser(const PelorinUser& user);
  bool markRequested(const QString& key);
  void clearRequested(const QString& key);

  // Notes in the folder's listing that the manager wrote (or removed) the file at `path`.
  void noteCacheFile(const QString& path, bool present);

  PelorinThreadSafeDictionary<QString, QImage>::Pointer avatar_map_;
  std::mutex requested_mutex_;
  QSet<QString> requested_avatars_;
  // The cache folder's files by name without extension, each in name order: listed at the first
  // look-up, then kept as the manager writes and removes files (it alone writes the folder).
  std::mutex disk_mutex_;
  QString disk_listed_dir_;
  QHash<QString, QStringList> disk_files_;
  platform::NotificationObserver clear_model_observer_;
};
