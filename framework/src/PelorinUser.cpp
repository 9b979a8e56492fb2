/*
 * Holds one user's record, which is updated in place so that everyone sharing it sees the new
 * values. A mutex guards the fields, and updateWithUser() merges a newer record under it. A
 * counter shared by all records rises when a deleted, favorite or swagger flag changes, which lets
 * the search index of PelorinUserManager notice stale flags without reading each record. Whether a
 * record is the user's own is asked of the state manager each time.
 */
#include <Vorn/PelorinUser.h>

#include <Vorn/PelorinAvatarManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinString.h>

namespace {

// The name counts as an identifier only when all of it is an e-mail address or phone number; any
// other name gives an empty one.
QString ghostIdentifierFor(const QString& fullname) {
  if (pelorin_isEmail(fullname) || pelorin_isPhoneNumber(fullname)) return fullname;
  return {};
}

}  // namespace

PelorinUser::PelorinUser(const Init& init)
    : identifier_(init.id_),
      meta_id_(init.meta_id),
      fullname_(init.fullname),
      handle_(init.handle),
      status_(init.status),
      swagger_(init.swagger),
      deleted_(init.deleted),
      ghost_(init.ghost),
      ghost_code_(init.ghost_code),
      ghost_invitation_url_(init.ghost_invitation_url),
      phone_number_(init.phone_number),
      ghost_identifier_(ghostIdentifierFor(init.fullname)) {}

// PelorinUserManager hands out this placeholder for identifier 0. It is marked deleted, which also
// keeps such a record out of search answers.
std::shared_ptr<PelorinUser> PelorinUser::initNullUser() {
  Init init;
  init.fullname = QStringLiteral("Unknown");
  init.handle = QStringLiteral("");
  init.meta_id = QStringLiteral("");
  init.deleted = true;
  init.ghost = true;
  return create(init);
}

std::atomic<uint64_t> PelorinUser::flag_changes_{0};

// The acquire pairs with the release of the increments: whoever sees a new count also sees the
// flag written before it.
uint64_t PelorinUser::flagChanges() { return flag_changes_.load(std::memory_order_acquire); }

// Merges a newer record into this one. The identifier, meta_id, favorite flag and ghost identifier
// are not touched.
void PelorinUser::updateWithUser(const PelorinUser& newer) {
  // Merging a record with itself would only copy its own values back.
  if (&newer == this) return;
  // The values are copied out first so that the two mutexes are never held together; two records
  // merging from each other could otherwise deadlock.
  Init taken;
  {
    std::lock_guard lock(newer.mutex_);
    // The values are matched by position, so their order must follow the fields of Init.
    taken = Init{newer.identifier_, newer.status_,      newer.fullname_,
                 newer.handle_,     newer.swagger_,     newer.deleted_,
                 newer.ghost_,      newer.ghost_code_,  newer.ghost_invitation_url_,
                 newer.meta_id_,    newer.phone_number_};
  }
  std::lock_guard lock(mutex_);
  status_ = taken.status;
  handle_ = taken.handle;
  // Must be worked out before the two flags are overwritten.
  const bool flags_change = swagger_ != taken.swagger || deleted_ != taken.deleted;
  swagger_ = taken.swagger;
  deleted_ = taken.deleted;
  if (flags_change) flag_changes_.fetch_add(1, std::memory_order_release);
  ghost_ = taken.ghost;
  // A ghost record names the person by address or number: a known name stays.
  if (!taken.ghost) fullname_ = taken.fullname;
  // An empty code, URL or number in the newer record does not erase a known one.
  if (!taken.ghost_code.isEmpty()) ghost_code_ = taken.ghost_code;
  if (!taken.ghost_invitation_url.isEmpty()) ghost_invitation_url_ = taken.ghost_invitation_url;
  if (!taken.phone_number.isEmpty()) phone_number_ = taken.phone_number;
}

QString PelorinUser::fullname() const { return locked(fullname_); }

void PelorinUser::setFullname(const QString& fullname) {
  // Only the user's own name can be set here; for other records the call does nothing.
  if (!is_self()) return;
  std::lock_guard lock(mutex_);
  fullname_ = fullname;
}

QString PelorinUser::handle() const { return locked(handle_); }

bool PelorinUser::status() const { return locked(status_); }

void PelorinUser::setStatus(bool online) {
  std::lock_guard lock(mutex_);
  status_ = online;
}

void PelorinUser::setFavorite(bool favorite) {
  std::lock_guard lock(mutex_);
  // Counts real changes only, since each increment makes the search index read all flags again.
  if (favorite_.exchange(favorite) != favorite) flag_changes_.fetch_add(1, std::memory_order_release);
}

void PelorinUser::setDeleted(bool deleted) {
  std::lock_guard lock(mutex_);
  if (deleted_.exchange(deleted) != deleted) flag_changes_.fetch_add(1, std::memory_order_release);
}

bool PelorinUser::ghost() const { return locked(ghost_); }

QString PelorinUser::ghost_code() const { return locked(ghost_code_); }

QString PelorinUser::ghost_invitation_url() const { return locked(ghost_invitation_url_); }

QString PelorinUser::phone_number() const { return locked(phone_number_); }

QString PelorinUser::ghost_identifier() const { return locked(ghost_identifier_); }

void PelorinUser::setGhost_identifier(const QString& identifier) {
  std::lock_guard lock(mutex_);
  ghost_identifier_ = identifier;
}

bool PelorinUser::is_self() const {
  auto manager = PelorinStateManager::sharedInstance();
  const uint32_t self = manager ? manager->self_id() : 0;
  // 0 means that the own identifier is not known, so no record matches then.
  return self != 0 && self == identifier_;
}

QImage PelorinUser::avatar() const { return PelorinAvatarManager::sharedInstance()->avatarForUser(*this); }

QString PelorinUser::description() const {
  std::lock_guard lock(mutex_);
  // Deleted takes precedence over ghost when both are set.
  const QString kind = deleted_ ? QStringLiteral("deleted")
                       : ghost_ ? QStringLiteral("ghost")
                                : QStringLiteral("normal");
  const QString handle = handle_.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(handle_);
  // One arg() call with all the texts fills the places in a single pass, so a "%1" inside a name
  // is left as it is.
  return QStringLiteral("<0x%1: %2: %3 %4%5: %6%7%8>")
      .arg(QString::number(reinterpret_cast<quintptr>(this), 16), QString::number(identifier_), kind,
           fullname_, handle, favorite_ ? QStringLiteral("is favorite, ") : QString(),
           swagger_ ? QStringLiteral("is swagger, ") : QString(),
           status_ ? QStringLiteral("online") : QStringLiteral("offline"));
}
