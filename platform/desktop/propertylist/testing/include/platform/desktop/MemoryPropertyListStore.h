#pragma once

#include "platform/desktop/PropertyListStore.h"

#include <mutex>

namespace platform {

// A property-list store in memory for unit tests: what was saved, how often, and a switch that
// makes the next saves fail.
class MemoryPropertyListStore : public PropertyListStore {
 public:
  explicit MemoryPropertyListStore(QVariantMap initial = {}, QString loadError = {});

  Loaded load() override;
  bool save(const QVariantMap& values, QString* error = nullptr) override;

  QVariantMap saved() const;
  int saveCount() const;
  void setFailSaves(bool fail);

 private:
  mutable std::mutex mutex_;
  QVariantMap values_;
  QString loadError_;
  int saves_ = 0;
  bool failSaves_ = false;
};

}  // namespace platform
