// Conversion of the core's texts, lists and records into the framework's values and model objects.

#include <Vorn/PelorinAccountUsageQuota.h>
#include <Vorn/PelorinDevice.h>
#include <Vorn/PelorinExternalAccount.h>
#include <Vorn/PelorinLinkTransaction.h>
#include <Vorn/PelorinPeerTransaction.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinUser.h>

#include "PelorinSharedText.h"

#include <volune/Device.h>
#include <volune/ExternalAccount.h>
#include <vorn/vorn.h>

#include <QFile>
#include <QLocale>
#include <QVariant>

// Turns the core's strings, optionals and records into Qt values and model objects, and Qt lists
// and maps into the standard containers that the core takes. The record converters fill an Init
// structure or call a factory, and get their texts through _nsString and _nsStringOptional, so an
// absent optional text and an empty one look the same in a model object. They use no member of the
// manager, and they run both on a caller's thread, as in devices, and inside queued operations, as
// in textSearch.
QString PelorinStateManager::_nsString(const std::string& text) {
  // An empty text becomes an empty but non-null QString. That leaves isNull free to mean that
  // there is no value at all, which is how selfHandle and selfEmail answer when nobody is signed
  // in.
  if (text.empty()) return QStringLiteral("");
  // Invalid UTF-8 sequences become U+FFFD.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Absence is folded into the empty text here; code that must tell the two apart has to look at the
// optional itself.
QString PelorinStateManager::_nsStringOptional(const std::optional<std::string>& text) {
  return text ? _nsString(*text) : QStringLiteral("");
}

std::vector<std::string> PelorinStateManager::_strVectorFromNSArray(const QStringList& texts) {
  std::vector<std::string> result;
  result.reserve(static_cast<std::size_t>(texts.size()));
  for (const QString& text : texts) {
    // Empty texts are dropped, so the result can be shorter than the list and positions need not
    // match: "a", "", "b" gives two entries, with "b" at index 1.
    if (!text.isEmpty()) result.push_back(text.toStdString());
  }
  return result;
}

std::vector<std::string> PelorinStateManager::_filesVectorFromNSArray(const QStringList& paths) {
  std::vector<std::string> result;
  result.reserve(static_cast<std::size_t>(paths.size()));
  for (const QString& path : paths) {
    // Paths go through QFile::encodeName because the core needs the bytes that the platform uses
    // for file names, and these can differ from the plain UTF-8 of toStdString.
    if (!path.isEmpty()) result.push_back(QFile::encodeName(path).toStdString());
  }
  return result;
}

std::unordered_map<std::string, std::string> PelorinStateManager::_stringDictionaryToMap(
    const QVariantMap& dictionary) {
  std::unordered_map<std::string, std::string> result;
  for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
    const QVariant& value = it.value();
    // Types without a case below, such as lists, dates and invalid values, keep this text, so
    // their key still reaches the core.
    QString text = QStringLiteral("unknown");
    switch (value.typeId()) {
      case QMetaType::QString:
        text = value.toString();
        break;
      case QMetaType::Bool:
        // A bool needs its own case because QVariant would turn it into "true" or "false" instead
        // of a digit.
        text = value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        break;
      case QMetaType::Int:
      case QMetaType::Long:
      case QMetaType::LongLong:
      case QMetaType::Short:
      case QMetaType::Char:
      case QMetaType::SChar:
        // The character types are sent as numbers too: a char 'A' becomes "65".
        text = QString::number(value.toLongLong());
        break;
      case QMetaType::UInt:
      case QMetaType::ULong:
      case QMetaType::ULongLong:
      case QMetaType::UShort:
      case QMetaType::UChar:
        text = QString::number(value.toULongLong());
        break;
      case QMetaType::Double:
      case QMetaType::Float:
        // The shortest form that reads back as the same double: 0.1 gives "0.1". A float is
        // widened first, so 0.1f gives "0.10000000149011612".
        text = QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        break;
      default:
        break;
    }
    result.insert_or_assign(it.key().toStdString(), text.toStdString());
  }
  return result;
}

std::shared_ptr<PelorinPeerTransaction> PelorinStateManager::_convertPeerTransaction(
    const surface::vorn::PeerTransaction& t) {
  PelorinPeerTransaction::Init init;
  init.id_ = _numFromUint(t.id);
  // The devices repeat between transfers: shared between the reports of a transfer and its record.
  // The server identifier (one per transfer), the note and the files are kept in the record's
  // compact block, not as these texts.
  init.meta_id = _nsString(t.meta_id);
  init.status = t.status;
  init.sender = _numFromUint(t.sender_id);
  init.sender_device = pelorin_sharedText(t.sender_device_id);
  init.recipient = _numFromUint(t.recipient_id);
  init.recipient_device = pelorin_sharedText(t.recipient_device_id);
  for (const std::string& file : t.files) init.files.append(_nsString(file));
  init.mtime = t.mtime;
  init.message = _nsString(t.message);
  init.size = t.total_size;
  init.directory = t.is_directory;
  init.canceler = _nsString(t.canceler);
  // Without a status detail the record gets 1, the value that the core's calls return for success.
  // Link transactions do the same.
  init.status_info = t.status_info.value_or(1);
  init.missing_file = _nsString(t.missing_file);
  return PelorinPeerTransaction::create(init);
}

std::shared_ptr<PelorinLinkTransaction> PelorinStateManager::_convertLinkTransaction(
    const surface::vorn::LinkTransaction& t) {
  PelorinLinkTransaction::Init init;
  init.id_ = _numFromUint(t.id);
  init.meta_id = _nsString(t.meta_id);
  init.status = t.status;
  init.sender_device = pelorin_sharedText(t.sender_device_id);
  init.name = _nsString(t.name);
  init.mtime = t.mtime;
  // Hash and link may be absent in the core's record; the model object then holds empty texts.
  init.hash = _nsStringOptional(t.hash);
  init.link = _nsStringOptional(t.link);
  init.click_count = _numFromUint(t.click_count);
  init.message = _nsString(t.message);
  init.size = static_cast<int64_t>(t.size);
  init.screenshot = t.screenshot;
  init.status_info = t.status_info.value_or(1);
  return PelorinLinkTransaction::create(init);
}

std::shared_ptr<PelorinUser> PelorinStateManager::_convertUser(const surface::vorn::User& user) {
  // The null identifier stands for nobody and gives the null user, not a null pointer. Callers
  // that want nobody left out must therefore test the record's id first, as textSearch and
  // searchEmails do.
  if (user.id == vorn_null()) return PelorinUser::initNullUser();
  PelorinUser::Init init;
  init.id_ = _numFromUint(user.id);
  init.status = user.status;
  init.fullname = _nsString(user.fullname);
  init.handle = _nsString(user.handle);
  init.swagger = user.swagger;
  init.deleted = user.deleted;
  init.ghost = user.ghost;
  init.ghost_code = _nsString(user.ghost_code);
  init.ghost_invitation_url = _nsString(user.ghost_profile_url);
  init.meta_id = _nsString(user.meta_id);
  init.phone_number = _nsString(user.phone_number);
  return PelorinUser::create(init);
}

std::shared_ptr<PelorinDevice> PelorinStateManager::_convertDevice(
    const pelorin::kestrums::meta::Device& device) {
  // The core's identifier is not a text, so it is converted to one first. System and model are
  // optional in the record and become empty texts when absent.
  return PelorinDevice::deviceWithId(_nsString(pelorin::kestrums::meta::device_id_text(device.id)),
                                     _nsString(device.name), _nsStringOptional(device.os),
                                     _nsStringOptional(device.model));
}

std::shared_ptr<PelorinExternalAccount> PelorinStateManager::_convertExternalAccount(
    const pelorin::kestrums::meta::ExternalAccount& account) {
  return PelorinExternalAccount::accountOfType(_nsString(account.type), _nsString(account.id));
}

std::shared_ptr<PelorinAccountUsageQuota> PelorinStateManager::_convertAccountUsageQuota(
    std::optional<uint64_t> quota, uint64_t usage) {
  // The test is for the presence of a quota, not for its value: a quota of 0 with a usage of 5
  // still gives accountUsage(5, 0), and only an absent one takes the form without a limit.
  return quota ? PelorinAccountUsageQuota::accountUsage(usage, *quota)
               : PelorinAccountUsageQuota::accountUsage(usage);
}
