#pragma once

#include <Vorn/PelorinDevice.h>
#include <Vorn/PelorinStateResult.h>

#include <QList>

#include <functional>
#include <memory>

// Keeps the devices of the signed-in user's account, reloaded from the core when the
// manager is made and at every connection; tells this machine apart and renames it.
// A resettable singleton: dropped when the framework clears its model. Any thread.
class PelorinDeviceManager {
 public:
  static std::shared_ptr<PelorinDeviceManager> sharedInstance();

  // Use sharedInstance(); the constructor only builds the empty manager.
  PelorinDeviceManager();
  ~PelorinDeviceManager();
  PelorinDeviceManager(const PelorinDeviceManager&) = delete;
  PelorinDeviceManager& operator=(const PelorinDeviceManager&) = delete;

  QList<std::shared_ptr<PelorinDevice>> all_devices() const;
  std::shared_ptr<PelorinDevice> deviceWithId(const QString& id_) const;
  std::shared_ptr<PelorinDevice> this_device();
  // Every device but this machine's; empty when the account has at most one device.
  QList<std::shared_ptr<PelorinDevice>> other_devices() const;
  // The core's status goes to `completion` on the main queue (not called when nothing is sent): a
  // refused name must reach whoever typed it. A refused name stays on the local record.
  void setThisDeviceName(const QString& name, std::function<void(const PelorinStateResult&)> completion = {});
  // Reloads the map from the core.
  void updateDevices();
  // Sends this machine's name and model to the core when the service lacks them.
  void updateDeviceIfNeeded();
  // Reloads the map at every report of a connection.
  void connectionStatusChanged(bool connected);

  // Drops the shared instance; the next sharedInstance() makes a fresh manager. The dropped one
  // empties for good: whoever still holds it finds nothing, and each use says so in the log.
  static void clearModel();
  QString description() const;

  struct Private;

 private:
  friend struct Private;
  std::unique_ptr<Private> d;
};
