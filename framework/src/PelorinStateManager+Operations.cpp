// The state manager's remaining calls: the own profile, user lookups and searches, the address
// book, this device's identifier, metrics, proxies, the download folder, feature flags and the
// core's avatars.

#include <Vorn/PelorinStateManager.h>

#include <Vorn/PelorinAccountManager.h>
#include <Vorn/PelorinAccountUsageQuota.h>
#include <Vorn/PelorinUser.h>

#include "PelorinLog.h"
#include "PelorinStateManagerPrivate.h"

#include <vesk/log.h>

#include <vorn/vorn.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>

namespace {

// Calls the core in two ways. Reads and settings, such as selfHandle, features and setProxy, go to
// it directly on the caller's thread; profile changes, lookups, uploads and metrics are queued
// with _addOperation, whose bodies hold their own copies of the arguments. Bodies wrapped in
// signedIn first test the session. Lookups and searches put their answers under "id", "users" or
// "results" in the PelorinStateData map that is also passed to _addOperation with the handler. The
// constant is a JPEG quality on Qt's scale from 0 to 100.
constexpr int kAvatarUploadQuality = 90;

// A queued body that needs a signed-in user: -101 without asking the core when nobody is.
template <class Call>
PelorinStateManager::OperationBody signedIn(Call call) {
  // The test sits inside the returned body, so it sees the session as it is when the operation
  // runs. A request queued while signed in still ends with kNotLoggedIn if a sign-out ran before
  // it.
  return [call = std::move(call)](PelorinStateManager& manager, PelorinOperation& operation) -> int32_t {
    if (!manager.logged_in()) return PelorinStateResult::kNotLoggedIn;
    return call(manager, operation);
  };
}

// The map is optional: without one the answer is dropped and the operation's status is unaffected.
// An existing value under the key is replaced.
void store(const PelorinStateData& data, const QString& key, QVariant value) {
  if (data) data->insert(key, std::move(value));
}

// Which record the user lookups ask for.
using LookupCall = vorn_Status (*)(vorn_State*, std::string const&, surface::vorn::User&);

}  // namespace

// ---- Own profile ------------------------------------------------------------------------------------

QString PelorinStateManager::selfFullname() { return _nsString(vorn_self_fullname(state())); }

// A null QString means that nobody is signed in; a signed-in user without a handle gives an empty,
// non-null one.
QString PelorinStateManager::selfHandle() {
  if (!logged_in()) return QString();
  return _nsString(vorn_self_handle(state()));
}

// The name is converted while the caller's string is at hand, and the core is called later from
// the operation. The other profile setters work the same way.
void PelorinStateManager::setSelfFullname(const QString& fullname, PelorinResultHandler handler) {
  _addOperation(
      signedIn([fullname = pelorin_text(fullname)](PelorinStateManager& manager, PelorinOperation&) {
        return vorn_set_self_fullname(manager.state(), fullname);
      }),
      std::move(handler));
}

void PelorinStateManager::setSelfHandle(const QString& handle, PelorinResultHandler handler) {
  _addOperation(signedIn([handle = pelorin_text(handle)](PelorinStateManager& manager, PelorinOperation&) {
                  return vorn_set_self_handle(manager.state(), handle);
                }),
                std::move(handler));
}

void PelorinStateManager::setSelfEmail(const QString& email, const QString& password,
                                       PelorinResultHandler handler) {
  _addOperation(signedIn([email = pelorin_text(email), password = pelorin_text(password)](
                             PelorinStateManager& manager, PelorinOperation&) {
                  // Address and password are both plain texts to the core, so the compiler would
                  // not notice them swapped.
                  return vorn_set_self_email(manager.state(), email, password);
                }),
                std::move(handler));
}

void PelorinStateManager::changeFromPassword(const QString& old_password, const QString& new_password,
                                             PelorinResultHandler handler) {
  _addOperation(
      signedIn([old_password = pelorin_text(old_password), new_password = pelorin_text(new_password)](
                   PelorinStateManager& manager, PelorinOperation&) {
        // The old password comes first, then the new one; as both have the same type, only the
        // order tells them apart.
        return vorn_change_password(manager.state(), old_password, new_password);
      }),
      std::move(handler));
}

void PelorinStateManager::setSelfAvatar(const QImage& avatar, PelorinResultHandler handler) {
  // QImage shares its pixels until one side changes them, so the capture is cheap and later edits
  // by the caller do not reach it. Encoding inside the operation keeps that work off the caller's
  // thread.
  _addOperation(
      signedIn([avatar](PelorinStateManager& manager, PelorinOperation&) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (avatar.isNull() || !avatar.save(&buffer, "JPEG", kAvatarUploadQuality)) {
          VESK_ERR(kStateManagerLog, "%s: unable to encode the avatar", manager.description().toStdString());
        }
        // The core gets a pointer into bytes, which is local to this body, so the pointer holds
        // only for the duration of this call.
        return vorn_update_avatar(manager.state(), reinterpret_cast<const unsigned char*>(bytes.constData()),
                                  static_cast<std::size_t>(bytes.size()));
      }),
      std::move(handler));
}

// ---- Users and searches -----------------------------------------------------------------------------

namespace {

// found: "id"; not found: "id" 0 unless the lookup leaves it unset. Status 1 whenever signed in.
PelorinStateManager::OperationBody lookup(LookupCall call, const char* name, std::string key,
                                          PelorinStateData data, bool zero_when_missing) {
  // The name is captured as a bare pointer, so it must outlive the queued operation; the callers
  // pass string literals. The three lookups differ only in the core function, this name and what
  // they store when nobody is found.
  return signedIn([call, name, key = std::move(key), data, zero_when_missing](PelorinStateManager& manager,
                                                                              PelorinOperation&) -> int32_t {
    surface::vorn::User user;
    const int32_t status = call(manager.state(), key, user);
    if (status == 1) {
      // The record goes to _updateUser before its id is stored, so that the manager has already
      // been given the user when the handler reads the id.
      manager._updateUser(user);
      store(data, QStringLiteral("id"),
            QVariant::fromValue<uint>(PelorinStateManager::_numFromUint(user.id)));
    } else {
      // Callers only learn "not found"; the log keeps the core's reason.
      VESK_TRACE(kStateManagerLog, "%s: %s found nobody (%d)", manager.description().toStdString(), name,
                 status);
      // Stored as uint like a found id, so a reader meets one type in both cases.
      if (zero_when_missing) store(data, QStringLiteral("id"), QVariant::fromValue<uint>(0));
    }
    // Not finding anybody is an answer, not a failure. If the core refuses an address, userByEmail
    // still ends with status 1 and "id" 0, so the caller must look at the id and not at the
    // status.
    return 1;
  });
}

}  // namespace

void PelorinStateManager::userByMetaId(const QString& meta_id, PelorinResultHandler handler,
                                       PelorinStateData data) {
  // The false leaves "id" unset when nobody is found, so callers of this lookup test whether the
  // key is there.
  _addOperation(lookup(&vorn_user_by_meta_id, "userByMetaId", pelorin_text(meta_id), data, false),
                std::move(handler), data);
}

void PelorinStateManager::userByEmail(const QString& email, PelorinResultHandler handler,
                                      PelorinStateData data) {
  // The true stores "id" 0 when nobody is found. The key is missing only when nobody was signed
  // in, and the status is then kNotLoggedIn.
  _addOperation(lookup(&vorn_user_by_email, "userByEmail", pelorin_text(email), data, true),
                std::move(handler), data);
}

void PelorinStateManager::userByHandle(const QString& handle, PelorinResultHandler handler,
                                       PelorinStateData data) {
  _addOperation(lookup(&vorn_user_by_handle, "userByHandle", pelorin_text(handle), data, true),
                std::move(handler), data);
}

void PelorinStateManager::textSearch(const QString& text, PelorinResultHandler handler,
                                     PelorinStateData data) {
  _addOperation(
      signedIn([text = pelorin_text(text), data](PelorinStateManager& manager, PelorinOperation&) -> int32_t {
        std::vector<surface::vorn::User> found;
        const int32_t status = vorn_users_search(manager.state(), text, found);
        // On failure "users" is not stored at all; a search that succeeds without a match stores
        // an empty list.
        if (status != 1) return status;
        UserList users;
        for (const auto& record : found) {
          // The null record stands for nobody: it is left out like one that does not convert.
          if (record.id == vorn_null()) continue;
          if (auto user = _convertUser(record)) users.append(user);
        }
        store(data, QStringLiteral("users"), QVariant::fromValue(users));
        return status;
      }),
      std::move(handler), data);
}

void PelorinStateManager::searchEmails(const QStringList& emails, PelorinResultHandler handler,
                                       PelorinStateData data) {
  // _strVectorFromNSArray has already dropped empty addresses, so the core is asked only about the
  // others.
  _addOperation(signedIn([emails = _strVectorFromNSArray(emails), data](PelorinStateManager& manager,
                                                                        PelorinOperation&) -> int32_t {
                  std::unordered_map<std::string, surface::vorn::User> found;
                  const int32_t status = vorn_users_by_emails(manager.state(), emails, found);
                  if (status != 1) return status;
                  UsersByEmail results;
                  for (const auto& [email, record] : found) {
                    // Addresses whose record is null are left out, so the result can hold fewer
                    // entries than were asked for. Callers find the unmatched ones by their
                    // missing key.
                    if (record.id == vorn_null()) continue;
                    if (auto user = _convertUser(record)) results.insert(_nsString(email), user);
                  }
                  store(data, QStringLiteral("results"), QVariant::fromValue(results));
                  return status;
                }),
                std::move(handler), data);
}

// ---- Address book and device -----------------------------------------------------------------------

void PelorinStateManager::uploadContacts(const QList<QVariantMap>& contacts, CompletionBlock completion) {
  // The whole book is built on the caller's thread, so the queued body owns plain core records and
  // does not touch the caller's maps.
  std::vector<pelorin::kestrums::meta::AddressBookContact> book;
  book.reserve(static_cast<std::size_t>(contacts.size()));
  const auto texts = [](const QVariant& list) {
    std::vector<std::string> kept;
    // A missing key gives an invalid QVariant, whose string list is empty, so a person without
    // phone numbers or addresses needs no special case. A value that is a single string counts as
    // a list of one.
    for (const QString& text : list.toStringList()) {
      if (!text.isEmpty()) kept.push_back(pelorin_text(text));
    }
    return kept;
  };
  for (const QVariantMap& person : contacts) {
    pelorin::kestrums::meta::AddressBookContact contact;
    contact.phones = texts(person.value(QStringLiteral("phone_numbers")));
    contact.emails = texts(person.value(QStringLiteral("email_addresses")));
    // The person is added even when both lists came out empty, so the book has one entry for each
    // contact passed in, in the same order.
    book.push_back(std::move(contact));
  }
  _addOperation(signedIn([book = std::move(book)](PelorinStateManager& manager, PelorinOperation&) {
                  return vorn_upload_address_book(manager.state(), book);
                }),
                std::move(completion));
}

void PelorinStateManager::changeDeviceId(const QString& device_id, CompletionBlock completion) {
  _addOperation(
      [device_id = pelorin_text(device_id)](PelorinStateManager& manager, PelorinOperation&) -> int32_t {
        // An empty identifier ends with the success status without reaching the core, and the
        // cached one stays.
        if (device_id.empty()) return 1;
        const auto forget = [&manager] {
          // The lock covers the cached identifier, which other threads may read while this
          // operation runs.
          std::lock_guard lock(manager.self_cache_mutex_);
          manager.cached_self_device_id_.reset();
          pelorin_selfChanged();
        };
        // Dropped before the core's call as well, so that reads during the call do not get the old
        // identifier from the cache.
        forget();
        const int32_t status = vorn_set_device_id(manager.state(), device_id);
        // A read between the two steps may have cached the old identifier again.
        forget();
        return status;
      },
      std::move(completion));
}

// ---- Metrics ---------------------------------------------------------------------------------------

void PelorinStateManager::sendMetricEvent(const QString& event, const QString& method,
                                          const QVariantMap& additional_data) {
  // There is no signedIn around the body, so the event goes to the core whether or not somebody is
  // signed in. The extra values become texts now: true is sent as "1" and the number 3 as "3".
  _addOperation([event = pelorin_text(event), method = pelorin_text(method),
                 data = _stringDictionaryToMap(additional_data)](PelorinStateManager& manager,
                                                                 PelorinOperation&) -> int32_t {
    return vorn_send_generic_metric(manager.state(), event, method, data);
  });
}

namespace {

// Builds the body shared by the three invitation metrics below. The method is cast to the core's
// enumeration without a range check, so callers must pass one of its values. The reminder flag
// alone separates a reminder from a first invitation.
PelorinStateManager::OperationBody invitationMetric(bool success, const QString& code, int method,
                                                    const QString& reason, bool reminder) {
  return [success, code = pelorin_text(code), method, reason = pelorin_text(reason), reminder](
             PelorinStateManager& manager, PelorinOperation&) -> int32_t {
    return vorn_invitation_message_sent_metric(
        manager.state(), success, code, static_cast<vorn_InviteMessageMethod>(method), reason, reminder);
  };
}

}  // namespace

void PelorinStateManager::sendMetricInviteSent(bool success, const QString& code, int method,
                                               const QString& fail_reason) {
  // A metric without a code is dropped before anything is queued; the two ghost metrics below
  // follow the same rule.
  if (code.isEmpty()) return;
  _addOperation(invitationMetric(success, code, method, fail_reason, false));
}

// Takes no method, because the body is given the enumeration's sms value.
void PelorinStateManager::sendMetricGhostSMSSent(bool success, const QString& code,
                                                 const QString& fail_reason) {
  if (code.isEmpty()) return;
  _addOperation(
      invitationMetric(success, code, static_cast<int>(vorn_InviteMessageMethod::sms), fail_reason, false));
}

void PelorinStateManager::sendMetricGhostReminderSent(bool success, int method, const QString& code,
                                                      const QString& fail_reason) {
  if (code.isEmpty()) return;
  // The method comes before the code in this signature but after it in invitationMetric, so the
  // two change places here.
  _addOperation(invitationMetric(success, code, method, fail_reason, true));
}

void PelorinStateManager::sendMetricSendToSelfLimit() {
  _addOperation([](PelorinStateManager& manager, PelorinOperation&) -> int32_t {
    // The quota is read when the operation runs, so the metric carries the limit known at that
    // time and not at the time of the call.
    const auto quota = PelorinAccountManager::sharedInstance()->send_to_self_quota();
    // Two absences end as 0: no quota object, and a quota object without a limit. A limit of 5 is
    // sent as 5.
    const uint64_t limit = quota ? quota->quota().value_or(0) : 0;
    return vorn_send_to_self_limit_metric(manager.state(), limit);
  });
}

void PelorinStateManager::sendMetricTransferSizeLimitWithTransferSize(uint64_t size) {
  _addOperation([size](PelorinStateManager& manager, PelorinOperation&) -> int32_t {
    const uint64_t limit = PelorinAccountManager::sharedInstance()->transfer_size_limit();
    // The limit goes first and the size second. Both are uint64_t, so swapped arguments would
    // compile.
    return vorn_file_transfer_limit_metric(manager.state(), limit, size);
  });
}

// ---- Settings handed to the core -------------------------------------------------------------------

void PelorinStateManager::setProxy(int kind, const QString& host, uint16_t port, const QString& username,
                                   const QString& password) {
  // Neither the user name nor the password is ever logged.
  const int32_t status = vorn_set_proxy(state(), static_cast<vorn_ProxyType>(kind), pelorin_text(host), port,
                                        pelorin_text(username), pelorin_text(password));
  // The caller gets no result, so this line in the log is the only sign that the core refused the
  // proxy.
  if (status != 1)
    VESK_WARN(kStateManagerLog, "%s: proxy of kind %d refused (%d)", description().toStdString(), kind,
              status);
}

// The kind must be a value of the core's proxy enumeration, as in setProxy; it is cast without a
// check.
void PelorinStateManager::unsetProxy(int kind) {
  vorn_unset_proxy(state(), static_cast<vorn_ProxyType>(kind));
}

void PelorinStateManager::setDownloadDirectory(const QString& path, bool fallback) {
  // The path is given in the platform's file name encoding, as in _filesVectorFromNSArray.
  vorn_set_output_dir(state(), QFile::encodeName(path).toStdString(), fallback);
}

void PelorinStateManager::setDirectTransfers(bool enabled) { vorn_set_direct_delivery(state(), enabled); }

std::optional<QMap<QString, QString>> PelorinStateManager::features() {
  // nullopt means that nobody is signed in, while an empty map means that the core reported no
  // flags.
  if (!logged_in()) return std::nullopt;
  QMap<QString, QString> flags;
  for (const auto& [key, value] : vorn_fetch_features(state()))
    flags.insert(_nsString(key), _nsString(value));
  return flags;
}

// ---- Avatars ---------------------------------------------------------------------------------------

QImage PelorinStateManager::avatarForUserWithId(uint32_t id_) {
  // This and the other early return give a null image, so callers need a single isNull test to
  // learn that there is no avatar to show.
  if (!logged_in()) return {};
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  // The status is tested first, because data and size are the core's to fill. An avatar without
  // bytes counts as none.
  if (vorn_avatar(state(), id_, data, size) != 1 || size == 0 || data == nullptr) return {};
  // The core's bytes are only valid until its next call on this thread: decode a copy.
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  // The image format is detected from the bytes, and bytes that cannot be decoded also give a null
  // image.
  return QImage::fromData(bytes);
}

uint32_t PelorinStateManager::signInRetryAfter() const { return vorn_retry_after(state()); }
