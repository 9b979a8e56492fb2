#pragma once

#include "platform/desktop/PropertyListStore.h"

#include <mutex>

namespace platform {

// A property-list store in memory for unit tests: what was saved last.
class MemoryPropertyListStore : public PropertyListStore {
 public:
  explicit MemoryPropertyListStore(QVariantMap initial = {}, QString loadError = {});

  Loaded load() override;
  bool save(const QVariantMap& values, QString* error = nullptr) override;

  QVariantMap saved() const;

 private:
  mutable std::mutex mutex_;
  QVariantMap values_;
  QString loadError_;
};

}  // namespace platform
