/*
 * Keeps the dictionary behind a mutex, so a test can look at saved() while another thread saves. A
 * load error given at construction stays: load() keeps failing after a successful save().
 */
#include "platform/desktop/MemoryPropertyListStore.h"

namespace platform {

MemoryPropertyListStore::MemoryPropertyListStore(QVariantMap initial, QString loadError)
    : values_(std::move(initial)), loadError_(std::move(loadError)) {}

PropertyListStore::Loaded MemoryPropertyListStore::load() {
  std::lock_guard lock(mutex_);
  if (!loadError_.isEmpty()) return {{}, loadError_};
  return {values_, {}};
}

bool MemoryPropertyListStore::save(const QVariantMap& values, QString* /*error*/) {
  std::lock_guard lock(mutex_);
  values_ = values;
  return true;
}

QVariantMap MemoryPropertyListStore::saved() const {
  std::lock_guard lock(mutex_);
  return values_;
}

}  // namespace platform
