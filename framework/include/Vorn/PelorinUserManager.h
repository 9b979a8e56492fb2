#pragma once

#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserSearchResult.h>

#include <QList>

#include <memory>

// Keeps the users of the session keyed by identifier: filled from the core at the first
// connection, merged with the users the core pushes later (on its callback thread),
// answering lookups, the contact and favourite lists and the local recipient search.
// Changes are announced on the main queue. A resettable singleton: dropped when the
// framework clears its model.
//
// Threads: every call may be made from any thread; announcements are always delivered on
// the main queue. Calls that ask the core do so on the caller's thread, never under the
// manager's lock.
class PelorinUserManager {
 public:
  static std::shared_ptr<PelorinUserManager> sharedInstance();

  // Use sharedInstance(); the constructor only builds the empty manager.
  PelorinUserManager();
  ~PelorinUserManager();
  PelorinUserManager(const PelorinUserManager&) = delete;
  PelorinUserManager& operator=(const PelorinUserManager&) = delete;

  // A new null user for 0; else the stored user, or the core's (asked of it), stored when
  // found; null when nobody knows the identifier.
  std::shared_ptr<PelorinUser> userWithId(uint32_t id_);
  // The signed-in user (asked of the core until known); the null user when nobody is signed in.
  std::shared_ptr<PelorinUser> me();

  QList<std::shared_ptr<PelorinUser>> favorites() const;
  QList<std::shared_ptr<PelorinUser>> alphabetical_swaggers() const;
  QList<std::shared_ptr<PelorinUser>> time_ordered_swaggers() const;

  void addFavorite(const std::shared_ptr<PelorinUser>& user);
  void removeFavorite(const std::shared_ptr<PelorinUser>& user);

  // Users matching the text: favourites, contacts matched by handle, other contacts, others.
  QList<std::shared_ptr<PelorinUser>> searchLocalUsers(const QString& text);
  // The same users in the same order, without a count taken per user: for a caller that reads
  // the answer once, such as a keystroke of the recipient field (a first letter finds most users).
  PelorinUserSearchResult searchLocalUsersResult(const QString& text);
  // Makes the search's index ready for the users merged so far, and the answers to every
  // one-letter text (a letter or a digit), which the first search after a merge does otherwise:
  // for a thread of its own before searches are expected, such as the recipient field's first
  // fill. A one-letter answer is kept until the next merge or change of a user's flags.
  void prepareSearch();
  std::shared_ptr<PelorinUser> localUserWithMetaId(const QString& meta_id) const;

  // Reports of the core (its callback thread).
  void updateUser(const std::shared_ptr<PelorinUser>& user);
  void userWithId(uint32_t id_, bool statusUpdated);
  void userDeletedWithId(uint32_t id_);
  void contactJoined(uint32_t id_, const QString& contact);

  // Fills the map at the first report of a connection.
  void connectionStatusChanged(bool connected);
  bool filled_model() const;

  // Drops the shared instance; the next sharedInstance() makes a fresh manager. The dropped one
  // empties for good: whoever still holds it finds nothing, and each use says so in the log.
  static void clearModel();
  QString description() const;

  struct Private;

 private:
  friend struct Private;
  std::unique_ptr<Private> d;
};
