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

  QString id_() const { return m_id; }
  QString meta_name() const { return m_meta_name; }
  // The stored name, or the type's default name when the stored one is an identifier.
  QString name() const;
  void setName(const QString& name);
  QString os() const { return m_os; }
  QString model() const { return m_model; }
  PelorinDeviceType type() const { return m_type; }
  bool is_self() const;

  bool isEqual(const PelorinDevice& other) const { return m_id == other.m_id; }
  bool operator==(const PelorinDevice& other) const { return isEqual(other); }
  size_t hash() const { return qHash(m_id); }
  QString description() const;

  static PelorinDeviceType typeFromOSString(const QString& os, const QString& model);
  // The localized default name of a device type.
  static QString nameFromType(PelorinDeviceType type);

 private:
  mutable std::mutex m_mutex;
  const QString m_id;
  const QString m_meta_name;
  const QString m_os;
  const QString m_model;
  const PelorinDeviceType m_type;
  QString m_name;
};
