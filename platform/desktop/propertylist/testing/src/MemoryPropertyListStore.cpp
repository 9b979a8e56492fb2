#include "platform/desktop/MemoryPropertyListStore.h"

namespace platform {

MemoryPropertyListStore::MemoryPropertyListStore(QVariantMap initial, QString loadError)
    : values_(std::move(initial)), loadError_(std::move(loadError)) {}

PropertyListStore::Loaded MemoryPropertyListStore::load() {
  std::lock_guard lock(mutex_);
  if (!loadError_.isEmpty()) return {{}, loadError_};
  return {values_, {}};
}

bool MemoryPropertyListStore::save(const QVariantMap& values, QString* error) {
  std::lock_guard lock(mutex_);
  if (failSaves_) {
    if (error) *error = QStringLiteral("saving is switched off in this test");
    return false;
  }
  values_ = values;
  ++saves_;
  return true;
}

QVariantMap MemoryPropertyListStore::saved() const {
  std::lock_guard lock(mutex_);
  return values_;
}

int MemoryPropertyListStore::saveCount() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

void MemoryPropertyListStore::setFailSaves(bool fail) {
  std::lock_guard lock(mutex_);
  failSaves_ = fail;
}

}  // namespace platform
