/*
 * Holds the feature flags last fetched from source_ and looks them up by name. The constructor
 * subscribes to connection status changes, and a change to connected fetches the flags again
 * through updateFeatures. Before the first fetch, valueForFeature returns an empty string.
 */
#include "PelorinApp/PelorinFeatureManager.h"

#include "platform/NotificationCenter.h"

#include <Vorn/PelorinConnectionStatus.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinStateManager.h>

struct PelorinFeatureManager::Observer {
  platform::NotificationObserver connection;
};

std::shared_ptr<PelorinFeatureManager> PelorinFeatureManager::sharedInstance() {
  static const auto instance = std::make_shared<PelorinFeatureManager>();
  return instance;
}

PelorinFeatureManager::PelorinFeatureManager(Source source)
    : source_(source ? std::move(source)
                     : Source([] { return PelorinStateManager::sharedInstance()->features(); })),
      observer_(std::make_unique<Observer>()) {
  observer_->connection = platform::NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(PELORIN_CONNECTION_STATUS_CHANGE),
      [this](const platform::Notification& notification) {
        // The cast is unchecked: whoever posts this notification must pass a
        // PelorinConnectionStatus or null, and null is ignored.
        auto const* status = static_cast<const PelorinConnectionStatus*>(notification.object.get());
        if (status) connectionStatusChanged(status->status());
      });
}

// Defined here because destroying observer_ needs the full Observer type, which the header does
// not have.
PelorinFeatureManager::~PelorinFeatureManager() = default;

QString PelorinFeatureManager::valueForFeature(const QString& name) const {
  if (!features_) return {};
  return features_->value(name);
}

void PelorinFeatureManager::updateFeatures() { features_ = source_(); }

void PelorinFeatureManager::connectionStatusChanged(bool connected) {
  // Disconnections keep the last flags.
  if (connected) updateFeatures();
}
