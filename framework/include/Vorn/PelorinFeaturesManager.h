#pragma once

#include <QMap>
#include <QString>

#include <platform/NotificationCenter.h>

#include <memory>
#include <optional>

// Holds the account's feature flags as the core gave them when the holder was made (nothing when
// nobody was signed in then). Made on the thread of its first use; dropped when the framework
// clears its model, so that the next use reads the flags again.
class PelorinFeaturesManager {
 public:
  static std::shared_ptr<PelorinFeaturesManager> sharedInstance();
  // Drops the shared instance.
  static void clearModel();

  // Use sharedInstance(); the constructor reads the flags of the current state manager.
  PelorinFeaturesManager();
  PelorinFeaturesManager(const PelorinFeaturesManager&) = delete;
  PelorinFeaturesManager& operator=(const PelorinFeaturesManager&) = delete;

  const std::optional<QMap<QString, QString>>& features() const { return features_; }
  QString description() const;

 private:
  const std::optional<QMap<QString, QString>> features_;
  platform::NotificationObserver clear_model_observer_;
};
