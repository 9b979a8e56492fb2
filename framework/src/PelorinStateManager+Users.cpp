// The state manager's calls for users and the signed-in user's own identifiers.

#include <Vorn/PelorinStateManager.h>

#include <Vorn/PelorinUser.h>

#include "PelorinLog.h"
#include "PelorinStateManagerPrivate.h"

#include <vorn/vorn.h>

#include <boost/stacktrace.hpp>

// Looks users up in the core on the caller's thread, queues changes to the favorites, and answers
// who the signed-in user and this device are. The two own identifiers are cached under
// self_cache_mutex_ until _clearSelfAndModel empties them, and the core is asked outside that
// lock. Lookups that need a sign-in return an empty answer without one.
std::shared_ptr<PelorinUser> PelorinStateManager::userById(uint32_t id_) {
  if (!logged_in()) return nullptr;
  surface::vorn::User record;
  if (vorn_user_by_id(state(), id_, record) != 1) {
    VESK_ERR(kStateManagerLog, "%s: asked for user that doesn't exist: %s", pelorin_text(description()),
             boost::stacktrace::to_string(boost::stacktrace::stacktrace()));
    return nullptr;
  }
  return _convertUser(record);
}

std::optional<QList<std::shared_ptr<PelorinUser>>> PelorinStateManager::swaggers() {
  if (!logged_in()) return std::nullopt;
  std::vector<surface::vorn::User> records;
  if (vorn_swaggers(state(), records) != 1) return std::nullopt;
  QList<std::shared_ptr<PelorinUser>> users;
  users.reserve(static_cast<qsizetype>(records.size()));
  for (const auto& record : records) {
    // Records that convert to null are left out, so the list can be shorter than what the core
    // returned.
    if (auto user = _convertUser(record)) users.append(user);
  }
  return users;
}

std::optional<QList<uint32_t>> PelorinStateManager::favorites() {
  if (!logged_in()) return std::nullopt;
  std::vector<uint32_t> ids;
  if (vorn_favorites(state(), ids) != 1) return std::nullopt;
  return QList<uint32_t>(ids.begin(), ids.end());
}

void PelorinStateManager::addFavorite(const std::shared_ptr<PelorinUser>& user) {
  // The id is read now, so the queued body need not hold the user. A null user becomes id 0, which
  // is still sent to the core.
  const uint32_t id = user ? user->id_() : 0;
  // No completion is passed, so the returned status reaches no caller.
  _addOperation([id](PelorinStateManager& manager, PelorinOperation&) -> int32_t {
    if (!manager.logged_in()) return PelorinStateResult::kNotLoggedIn;
    return vorn_favorite(manager.state(), id);
  });
}

void PelorinStateManager::removeFavorite(const std::shared_ptr<PelorinUser>& user) {
  const uint32_t id = user ? user->id_() : 0;
  _addOperation([id](PelorinStateManager& manager, PelorinOperation&) -> int32_t {
    if (!manager.logged_in()) return PelorinStateResult::kNotLoggedIn;
    return vorn_unfavorite(manager.state(), id);
  });
}

uint32_t PelorinStateManager::self_id() {
  if (!logged_in()) return 0;
  {
    std::lock_guard lock(self_cache_mutex_);
    // 0 marks an empty cache, so it is never stored as an id.
    if (cached_self_id_ != 0) return cached_self_id_;
  }
  vorn_State* core = state();
  const uint32_t id = core ? vorn_self_id(core) : 0;
  if (id == 0) {
    VESK_ERR(kStateManagerLog, "%s: got null_id when fetching self from state", pelorin_text(description()));
    // Asked again at the next read, as nothing was kept.
    pelorin_selfChanged();
    return 0;
  }
  std::lock_guard lock(self_cache_mutex_);
  cached_self_id_ = id;
  return id;
}

QString PelorinStateManager::self_device_id() {
  {
    std::lock_guard lock(self_cache_mutex_);
    // Here a held value, not a nonzero one, marks the cache as filled, and no sign-in is required.
    if (cached_self_device_id_) return *cached_self_device_id_;
  }
  vorn_State* core = state();
  // Without a core the empty answer is not cached, so a later call asks again.
  if (!core) return {};
  const QString id = _nsString(vorn_self_device_id(core));
  std::lock_guard lock(self_cache_mutex_);
  cached_self_device_id_ = id;
  return id;
}
