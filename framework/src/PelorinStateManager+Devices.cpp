// The state manager's calls for the account's devices.

#include <Vorn/PelorinStateManager.h>

#include <Vorn/PelorinDevice.h>

#include "PelorinStateManagerPrivate.h"

#include <vorn/vorn.h>

// Reads the account's devices directly on the caller's thread, and queues changes to a device's
// name, model and system. The list is nullopt when nobody is signed in, and empty when the core's
// call does not return 1.
std::optional<QList<std::shared_ptr<PelorinDevice>>> PelorinStateManager::devices() {
  if (!logged_in()) return std::nullopt;
  std::vector<pelorin::kestrums::meta::Device> records;
  QList<std::shared_ptr<PelorinDevice>> devices;
  if (vorn_devices(state(), records) != 1) return devices;
  devices.reserve(static_cast<qsizetype>(records.size()));
  for (const auto& record : records) devices.append(_convertDevice(record));
  return devices;
}

void PelorinStateManager::updateDeviceName(const QString& name, const QString& model, const QString& os,
                                           CompletionBlock completion) {
  // The texts are converted now, since the body may run after the caller's strings are gone. The
  // session is tested when the body runs, not when it is queued.
  _addOperation(
      [name = pelorin_optionalText(name), model = pelorin_optionalText(model), os = pelorin_optionalText(os)](
          PelorinStateManager& manager, PelorinOperation&) -> int32_t {
        if (!manager.logged_in()) return PelorinStateResult::kNotLoggedIn;
        return vorn_update_device(manager.state(), name, model, os);
      },
      std::move(completion));
}
