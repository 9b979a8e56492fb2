/*
 * Takes the feature set from the state manager when the shared instance is constructed. A
 * clear-model notification empties the instance slot, so the next call of sharedInstance() builds
 * a new object that reads the features again.
 */
#include <Vorn/PelorinFeaturesManager.h>

#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinStateManager.h>

#include "PelorinInstanceSlot.h"

#include <platform/ResettableSingleton.h>

#include <vesk/log.h>

namespace {

constexpr const char kFeaturesManagerLog[] = "Vorn-Kit.FeaturesManager";

std::shared_ptr<PelorinFeaturesManager> make() {
  VESK_DUMP(kFeaturesManagerLog, "%s: instantiate instance", "PelorinFeaturesManager");
  return std::make_shared<PelorinFeaturesManager>();
}

}  // namespace

template <>
platform::ResettableSingleton<PelorinFeaturesManager>& pelorinInstanceSlot<PelorinFeaturesManager>() {
  static platform::ResettableSingleton<PelorinFeaturesManager> instance(&make);
  return instance;
}

namespace {

std::optional<QMap<QString, QString>> currentFeatures() {
  auto state = PelorinStateManager::sharedInstance();
  // Without a state manager the result is no value at all, which stays distinct from an empty set
  // of features.
  return state ? state->features() : std::nullopt;
}

}  // namespace

std::shared_ptr<PelorinFeaturesManager> PelorinFeaturesManager::sharedInstance() {
  return pelorinInstanceSlot<PelorinFeaturesManager>().instance();
}

void PelorinFeaturesManager::clearModel() {
  // Keeping the result in a local delays the release of the old instance until reset() has
  // returned.
  auto dropped = pelorinInstanceSlot<PelorinFeaturesManager>().reset();
}

PelorinFeaturesManager::PelorinFeaturesManager()
    : features_(currentFeatures()),
      clear_model_observer_(platform::NotificationCenter::defaultCenter().addObserver(
          QString::fromLatin1(PELORIN_CLEAR_MODEL_NOTIFICATION),
          [](const platform::Notification&) { PelorinFeaturesManager::clearModel(); })) {}

QString PelorinFeaturesManager::description() const {
  return pelorin_description("PelorinFeaturesManager", this);
}
