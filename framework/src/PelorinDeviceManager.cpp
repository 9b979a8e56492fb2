/*
 * Keeps the devices reported by the state manager in a map keyed by device id and answers lookups
 * from it. updateDevices() refills the map on construction, on connection, after a successful name
 * update and when this_device() finds nothing. Changes travel the other way through
 * updateDeviceName(), whose result triggers the next reload. The shared manager sits in a
 * resettable slot, and clearModel() retires the map of the one it takes out.
 */
#include <Vorn/PelorinDeviceManager.h>

#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinDeviceInformation.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinString.h>

#include "PelorinModelSupport.h"

#include "PelorinInstanceSlot.h"

#include <platform/ResettableSingleton.h>

namespace {

using DeviceList = QList<std::shared_ptr<PelorinDevice>>;

std::shared_ptr<PelorinStateManager> stateManager() { return PelorinStateManager::sharedInstance(); }

// Reloads the devices of the manager of the moment once the core took an update.
void reloadOnSuccess(const PelorinStateResult& result) {
  if (result.success()) PelorinDeviceManager::sharedInstance()->updateDevices();
}

}  // namespace

struct PelorinDeviceManager::Private {
  PelorinModelMap<QString, PelorinDevice> device_map;
  PelorinModelLinks<PelorinDeviceManager> links;

  // A new manager tied to the notification centre.
  static std::shared_ptr<PelorinDeviceManager> make() {
    auto manager = std::make_shared<PelorinDeviceManager>();
    // Attaching needs the shared pointer that owns the manager, which does not exist until
    // make_shared() has returned, so this step cannot move into the constructor.
    manager->d->links.attach(manager);
    return manager;
  }
};

template <>
platform::ResettableSingleton<PelorinDeviceManager>& pelorinInstanceSlot<PelorinDeviceManager>() {
  static platform::ResettableSingleton<PelorinDeviceManager> singleton(
      [] { return PelorinDeviceManager::Private::make(); });
  return singleton;
}

std::shared_ptr<PelorinDeviceManager> PelorinDeviceManager::sharedInstance() {
  return pelorinInstanceSlot<PelorinDeviceManager>().instance();
}

void PelorinDeviceManager::clearModel() {
  // Whoever still holds the replaced manager finds it empty, and the log says why.
  if (auto replaced = pelorinInstanceSlot<PelorinDeviceManager>().reset()) {
    replaced->d->device_map.retire(pelorin_replacedManagerReport(kDeviceManagerLog, replaced->description()));
  }
}

PelorinDeviceManager::PelorinDeviceManager() : d(std::make_unique<Private>()) {
  // The map has to be filled first: on an empty map updateDeviceIfNeeded() would not find this
  // device and would send its model each time a manager is built.
  updateDevices();
  updateDeviceIfNeeded();
}

PelorinDeviceManager::~PelorinDeviceManager() = default;

DeviceList PelorinDeviceManager::all_devices() const { return d->device_map.values(); }

std::shared_ptr<PelorinDevice> PelorinDeviceManager::deviceWithId(const QString& id_) const {
  return d->device_map.value(id_);
}

std::shared_ptr<PelorinDevice> PelorinDeviceManager::this_device() {
  auto state = stateManager();
  if (!state) return nullptr;
  const QString self = state->self_device_id();
  // A miss may only mean that the map is stale, so it is reloaded once and the second lookup is
  // final.
  if (auto device = deviceWithId(self)) return device;
  updateDevices();
  return deviceWithId(self);
}

DeviceList PelorinDeviceManager::other_devices() const {
  DeviceList devices = all_devices();
  // A single device is taken to be this one without asking is_self(). In a longer list where no
  // entry is this device, the list is returned unchanged.
  if (devices.size() <= 1) return {};
  for (qsizetype i = 0; i < devices.size(); ++i) {
    if (devices[i]->is_self()) {
      devices.removeAt(i);
      break;
    }
  }
  return devices;
}

void PelorinDeviceManager::setThisDeviceName(const QString& name,
                                             std::function<void(const PelorinStateResult&)> completion) {
  // An empty name, or one equal to the current name, ends the call without running completion.
  if (name.isEmpty()) return;
  auto device = this_device();
  if (device && device->name() == name) return;
  // The local object shows the new name at once, before the core has answered.
  if (device) device->setName(name);
  auto state = stateManager();
  if (!state) {
    if (completion) completion(PelorinStateResult(PelorinStateResult::kNotLoggedIn));
    return;
  }
  state->updateDeviceName(name, QString(), QString(),
                          [completion = std::move(completion)](const PelorinStateResult& result) {
                            // The reload comes before completion, so on success the caller's code
                            // already sees the refreshed devices.
                            reloadOnSuccess(result);
                            if (completion) completion(result);
                          });
}

void PelorinDeviceManager::updateDevices() {
  VESK_TRACE(kDeviceManagerLog, "%s: updating device model", pelorin_text(description()));
  // The new map replaces the old one whole, so a lookup never meets it half filled.
  auto map = PelorinModelMap<QString, PelorinDevice>::Map::initWithName(QStringLiteral("deviceModel"));
  auto state = stateManager();
  // With no state manager, or no list from it, the loop has nothing to visit and an empty map
  // replaces the old one, so earlier devices do not linger. Null devices and null ids are left
  // out.
  for (const auto& device : state ? state->devices().value_or(DeviceList{}) : DeviceList{}) {
    if (device && !device->id_().isNull()) map->setObject(device, device->id_());
  }
  d->device_map.set(map);
}

void PelorinDeviceManager::updateDeviceIfNeeded() {
  auto state = stateManager();
  if (!state) return;
  // A device the map lacks counts as having neither a stored name nor a model.
  auto device = deviceWithId(state->self_device_id());
  // Each value is computed only if it needs sending. A device with a UUID as stored name and a
  // model already set sends just a name; a device missing from the map sends just a model.
  const QString name =
      device && pelorin_isUUID(device->meta_name()) ? PelorinDeviceInformation::deviceName() : QString();
  const QString model =
      !device || device->model().isEmpty() ? PelorinDeviceInformation::deviceModel() : QString();
  if (name.isEmpty() && model.isEmpty()) return;
  // The callback holds no pointer to this manager, so it stays valid if the manager has been
  // replaced by the time the result arrives.
  state->updateDeviceName(name, model, QString(), &reloadOnSuccess);
}

void PelorinDeviceManager::connectionStatusChanged(bool connected) {
  // Losing the connection leaves the map as it is, so lookups still answer while offline.
  if (connected) updateDevices();
}

QString PelorinDeviceManager::description() const {
  return pelorin_description("PelorinDeviceManager", this);
}
