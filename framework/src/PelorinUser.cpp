#include <Vorn/PelorinUser.h>

#include <Vorn/PelorinAvatarManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinString.h>

namespace {

QString ghostIdentifierFor(const QString& fullname) {
  if (pelorin_isEmail(fullname) || pelorin_isPhoneNumber(fullname)) return fullname;
  return {};
}

}  // namespace

PelorinUser::PelorinUser(const Init& init)
    : m_id(init.id_),
      m_meta_id(init.meta_id),
      m_fullname(init.fullname),
      m_handle(init.handle),
      m_status(init.status),
      m_swagger(init.swagger),
      m_deleted(init.deleted),
      m_ghost(init.ghost),
      m_ghost_code(init.ghost_code),
      m_ghost_invitation_url(init.ghost_invitation_url),
      m_phone_number(init.phone_number),
      m_ghost_identifier(ghostIdentifierFor(init.fullname)) {}

std::shared_ptr<PelorinUser> PelorinUser::initNullUser() {
  Init init;
  init.fullname = QStringLiteral("Unknown");
  init.handle = QStringLiteral("");
  init.meta_id = QStringLiteral("");
  init.deleted = true;
  init.ghost = true;
  return create(init);
}

void PelorinUser::updateWithUser(const PelorinUser& newer) {
  if (&newer == this) return;
  Init taken;
  {
    std::lock_guard lock(newer.m_mutex);
    taken = Init{newer.m_id,      newer.m_status,      newer.m_fullname,
                 newer.m_handle,  newer.m_swagger,     newer.m_deleted,
                 newer.m_ghost,   newer.m_ghost_code,  newer.m_ghost_invitation_url,
                 newer.m_meta_id, newer.m_phone_number};
  }
  std::lock_guard lock(m_mutex);
  m_status = taken.status;
  m_handle = taken.handle;
  m_swagger = taken.swagger;
  m_deleted = taken.deleted;
  m_ghost = taken.ghost;
  // A ghost record names the person by address or number: a known name stays.
  if (!taken.ghost) m_fullname = taken.fullname;
  if (!taken.ghost_code.isEmpty()) m_ghost_code = taken.ghost_code;
  if (!taken.ghost_invitation_url.isEmpty()) m_ghost_invitation_url = taken.ghost_invitation_url;
  if (!taken.phone_number.isEmpty()) m_phone_number = taken.phone_number;
}

QString PelorinUser::fullname() const { return locked(m_fullname); }

void PelorinUser::setFullname(const QString& fullname) {
  if (!is_self()) return;
  std::lock_guard lock(m_mutex);
  m_fullname = fullname;
}

QString PelorinUser::handle() const { return locked(m_handle); }

bool PelorinUser::status() const { return locked(m_status); }

void PelorinUser::setStatus(bool online) {
  std::lock_guard lock(m_mutex);
  m_status = online;
}

void PelorinUser::setFavorite(bool favorite) {
  std::lock_guard lock(m_mutex);
  m_favorite = favorite;
}

void PelorinUser::setDeleted(bool deleted) {
  std::lock_guard lock(m_mutex);
  m_deleted = deleted;
}

bool PelorinUser::ghost() const { return locked(m_ghost); }

QString PelorinUser::ghost_code() const { return locked(m_ghost_code); }

QString PelorinUser::ghost_invitation_url() const { return locked(m_ghost_invitation_url); }

QString PelorinUser::phone_number() const { return locked(m_phone_number); }

QString PelorinUser::ghost_identifier() const { return locked(m_ghost_identifier); }

void PelorinUser::setGhost_identifier(const QString& identifier) {
  std::lock_guard lock(m_mutex);
  m_ghost_identifier = identifier;
}

bool PelorinUser::is_self() const {
  auto manager = PelorinStateManager::sharedInstance();
  const uint32_t self = manager ? manager->self_id() : 0;
  return self != 0 && self == m_id;
}

QImage PelorinUser::avatar() const { return PelorinAvatarManager::sharedInstance()->avatarForUser(*this); }

QString PelorinUser::description() const {
  std::lock_guard lock(m_mutex);
  const QString kind = m_deleted ? QStringLiteral("deleted")
                       : m_ghost ? QStringLiteral("ghost")
                                 : QStringLiteral("normal");
  const QString handle = m_handle.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m_handle);
  return QStringLiteral("<0x%1: %2: %3 %4%5: %6%7%8>")
      .arg(QString::number(reinterpret_cast<quintptr>(this), 16), QString::number(m_id), kind, m_fullname,
           handle, m_favorite ? QStringLiteral("is favorite, ") : QString(),
           m_swagger ? QStringLiteral("is swagger, ") : QString(),
           m_status ? QStringLiteral("online") : QStringLiteral("offline"));
}
