#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

enum PelorinDeviceType : uint64_t {
  PelorinDeviceTypeAndroid = 0,
  PelorinDeviceTypeiPad = 1,
  PelorinDeviceTypeiPhone = 2,
  PelorinDeviceTypeiPod = 3,
  PelorinDeviceTypeMac = 4,
  PelorinDeviceTypeMacBook = 5,
  PelorinDeviceTypeLinux = 6,
  PelorinDeviceTypeWindows = 7,
  PelorinDeviceTypeOther = 8,
};

// One device of the signed-in user's account as the core reports it. Only the display
// name changes after creation; it is guarded by the record's mutex.
class PelorinDevice {
 public:
  // Identifier, the name the service stores, the OS text and the model text.
  static std::shared_ptr<PelorinDevice> deviceWithId(const QString& id_, const QString& name,
                                                     const QString& os, const QString& model);
  PelorinDevice(const QString& id_, const QString& name, const QString& os, const QString& model);
  PelorinDevice(const PelorinDevice&) = delete;
  PelorinDevice& operator=(const PelorinDevice&) = delete;

  QString id_() const { return identifier_; }
  QString meta_name() const { return meta_name_; }
  // The stored name, or the type's default name when the stored one is an identifier.
  QString name() const;
  void setName(const QString& name);
  QString os() const { return os_; }
  QString model() const { return model_; }
  PelorinDeviceType type() const { return type_; }
  bool is_self() const;

  bool isEqual(const PelorinDevice& other) const { return identifier_ == other.identifier_; }
  bool operator==(const PelorinDevice& other) const { return isEqual(other); }
  size_t hash() const { return qHash(identifier_); }
  QString description() const;

  static PelorinDeviceType typeFromOSString(const QString& os, const QString& model);
  // The localized default name of a device type.
  static QString nameFromType(PelorinDeviceType type);

 private:
  mutable std::mutex mutex_;
  const QString identifier_;
  const QString meta_name_;
  const QString os_;
  const QString model_;
  const PelorinDeviceType type_;
  QString name_;
};
