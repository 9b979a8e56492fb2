#pragma once

#include <QString>

// Facts about this machine that the service keeps with its device record.
class PelorinDeviceInformation {
 public:
  // The host name, cut to 63 characters when it has 65 or more; "Unknown" when shorter than 2.
  static QString deviceName();
  // The machine's product name as the firmware gives it, else the CPU architecture.
  static QString deviceModel();

  // The naming rule of deviceName() applied to a given host name.
  static QString deviceNameFromHostName(const QString& host);
};
