/*
 * Represents one device by its identifier, stored name, operating system and model. The
 * constructor derives the device type from the system and model, and that type supplies a friendly
 * localized name when the stored name is only a UUID. The displayed name can be replaced later, so
 * its getter and setter share a mutex.
 */
#include <Vorn/PelorinDevice.h>

#include <Vorn/PelorinLocalized.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinString.h>

std::shared_ptr<PelorinDevice> PelorinDevice::deviceWithId(const QString& id_, const QString& name,
                                                           const QString& os, const QString& model) {
  return std::make_shared<PelorinDevice>(id_, name, os, model);
}

PelorinDevice::PelorinDevice(const QString& id_, const QString& name, const QString& os, const QString& model)
    : identifier_(id_), meta_name_(name), os_(os), model_(model), type_(typeFromOSString(os, model)) {
  // type_ is already set by the initializer list at this point. With a UUID as name, "iOS" as
  // system and a model containing "iPad", the displayed name is the localized "My iPad", while
  // meta_name_ keeps the UUID.
  name_ = pelorin_isUUID(meta_name_) ? nameFromType(type_) : meta_name_;
}

QString PelorinDevice::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

void PelorinDevice::setName(const QString& name) {
  std::lock_guard lock(mutex_);
  name_ = name;
}

bool PelorinDevice::is_self() const {
  auto manager = PelorinStateManager::sharedInstance();
  // The test for an empty identifier matters because two empty ids would otherwise compare equal
  // and make an unidentified device count as this one.
  return manager && !identifier_.isEmpty() && identifier_ == manager->self_device_id();
}

QString PelorinDevice::description() const {
  // All four markers are filled in one pass, so a name that itself contains "%2" is printed as it
  // stands.
  return QStringLiteral("<%1 (%2): %3 (%4)>").arg(name(), identifier_, os_, model_);
}

PelorinDeviceType PelorinDevice::typeFromOSString(const QString& os, const QString& model) {
  if (os == QLatin1String("Android")) return PelorinDeviceTypeAndroid;
  if (os == QLatin1String("iOS")) {
    if (model.contains(QLatin1String("iPad"))) return PelorinDeviceTypeiPad;
    if (model.contains(QLatin1String("iPod"))) return PelorinDeviceTypeiPod;
    // An iOS model that mentions neither iPad nor iPod ends here, an empty model included.
    return PelorinDeviceTypeiPhone;
  }
  if (os == QLatin1String("MacOSX")) {
    return model.contains(QLatin1String("MacBook")) ? PelorinDeviceTypeMacBook : PelorinDeviceTypeMac;
  }
  if (os == QLatin1String("Linux")) return PelorinDeviceTypeLinux;
  if (os == QLatin1String("Windows")) return PelorinDeviceTypeWindows;
  return PelorinDeviceTypeOther;
}

QString PelorinDevice::nameFromType(PelorinDeviceType type) {
  switch (type) {
    case PelorinDeviceTypeAndroid:
      return pelorin_localized("My Mobile");
    case PelorinDeviceTypeiPad:
      return pelorin_localized("My iPad");
    case PelorinDeviceTypeiPhone:
      return pelorin_localized("My iPhone");
    case PelorinDeviceTypeiPod:
      return pelorin_localized("My iPod");
    case PelorinDeviceTypeMac:
      return pelorin_localized("My Mac");
    case PelorinDeviceTypeMacBook:
      return pelorin_localized("My MacBook");
    case PelorinDeviceTypeLinux:
    case PelorinDeviceTypeWindows:
      return pelorin_localized("My Computer");
    default:
      return pelorin_localized("Unknown");
  }
}
