// Sign-in, registration, Facebook sign-in and sign-out, the per-session values (web-login token,
// session identifier, Facebook application identifier) and the reports sent with the session's user.

#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinCrashReporter.h>
#include <Vorn/PelorinDeviceInformation.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinString.h>

#include "PelorinLog.h"
#include "PelorinStateManagerPrivate.h"

#include <platform/MainThread.h>
#include <platform/NotificationCenter.h>

#include <vorn/vorn.h>

#include <QFile>
#include <QFileInfo>

namespace {

using OptionalText = std::optional<std::string>;

// The five device facts that every sign-in hands to the core.
struct DeviceFacts {
  // Each fact is optional, so one that is not known goes to the core as absent and does not hold
  // up the sign-in.
  OptionalText push_token, country, model, name, language;
};

// Called from inside the sign-in operations, so the push token, country and language are those of
// the moment of the sign-in and not of the moment it was queued.
DeviceFacts deviceFacts(const PelorinStateManager& manager) {
  DeviceFacts facts;
  facts.push_token = pelorin_optionalText(manager.push_token());
  const QString country = manager.countryCode();
  // Only a null country counts as unknown; an empty, non-null one is passed on as an empty text.
  if (!country.isNull()) facts.country = country.toStdString();
  facts.model = pelorin_optionalText(PelorinDeviceInformation::deviceModel());
  facts.name = pelorin_optionalText(PelorinDeviceInformation::deviceName());
  facts.language = pelorin_optionalText(manager.deviceLanguage());
  return facts;
}

// The user named in reports: the signed-in user's address, else "unknown".
std::string reportUser(const PelorinStateManager& manager) {
  const QString user = manager.current_user();
  return user.isEmpty() ? std::string("unknown") : user.toStdString();
}

// Guards the application identifier below. Both are global to the process, not members, so every
// manager shares one cached value.
std::mutex g_facebook_mutex;
QString g_facebook_application_id;

}  // namespace

// ---- Sign-in --------------------------------------------------------------------------------------

int32_t PelorinStateManager::signIn(PelorinOperation&, const std::function<int32_t(vorn_State*)>& call,
                                    const QString& fallback_user) {
  // A lost session's delayed clear that is still pending must leave this sign-in alone.
  pelorin_signInGeneration().fetch_add(1);
  // The core's state and the cached own values are emptied before the call, so that nothing of an
  // earlier user mixes with the new session.
  vorn_clean_state(state());
  _clearSelf();
  // Polling starts before the sign-in call, so it is already running while the core signs in; the
  // failure branch has to stop it again.
  _startPolling();
  // The call is what differs between login, registration and Facebook sign-in. It runs here,
  // before signIn returns, which is why those callers may pass lambdas that capture by reference.
  const int32_t status = call(state());
  if (status == 1) {
    signInSucceeded(fallback_user);
  } else {
    _stopPolling();
    // The core forgot any earlier session and the model is gone: whoever was signed in is not any
    // more.
    logged_in_.store(false);
    pelorin_selfChanged();
    std::lock_guard lock(session_mutex_);
    // With 0 here encoded_meta_session_id asks the core again instead of returning the identifier
    // of the lost session. Both values change under one lock, so a reader cannot see one without
    // the other.
    meta_session_id_token_ = 0;
    encoded_meta_session_id_.clear();
  }
  return status;
}

void PelorinStateManager::signInSucceeded(const QString& fallback_user) {
  // Set before the model managers start, so that whatever they trigger finds a signed-in session.
  logged_in_.store(true);
  pelorin_selfChanged();
  const QString email = _nsString(vorn_self_email(state()));
  // The address known to the core wins over what was typed. The fallback counts only when the core
  // has none, so a Facebook sign-in without any address makes "unknown facebook" the current user.
  setCurrent_user(email.isEmpty() ? fallback_user : email);
  _startModelManagers();
  PelorinConnectionManager::sharedInstance()->setConnectedStatus(true, false, QStringLiteral(""));
  // This comes after setCurrent_user because reportUser takes the name in a report from
  // current_user; earlier, the report could go out as "unknown".
  PelorinCrashReporter::sharedInstance()->sendExistingCrashReport();
}

PelorinStateManager::OperationBody PelorinStateManager::operationLogin(const QString& email,
                                                                       const QString& password) {
  // The outer lambda runs later from the queue and therefore owns copies of address and password.
  // The inner one may refer to them, since signIn calls it before returning.
  return [email, password](PelorinStateManager& manager, PelorinOperation& operation) {
    return manager.signIn(
        operation,
        [&](vorn_State* state) {
          const DeviceFacts facts = deviceFacts(manager);
          return vorn_login(state, email.toStdString(), password.toStdString(), facts.push_token,
                            facts.country, facts.model, facts.name, facts.language);
        },
        email);
  };
}

PelorinStateManager::OperationBody PelorinStateManager::operationRegisterFullname(const QString& fullname,
                                                                                  const QString& email,
                                                                                  const QString& password) {
  return [fullname, email, password](PelorinStateManager& manager, PelorinOperation& operation) {
    // Registration takes the same path as login, so a successful one leaves the new user signed in
    // with the models started.
    return manager.signIn(
        operation,
        [&](vorn_State* state) {
          const DeviceFacts facts = deviceFacts(manager);
          return vorn_register(state, fullname.toStdString(), email.toStdString(), password.toStdString(),
                               facts.push_token, facts.country, facts.model, facts.name, facts.language);
        },
        email);
  };
}

PelorinStateManager::OperationBody PelorinStateManager::operationFacebookConnect(const QString& token,
                                                                                 const QString& email) {
  // The address is optional here: the core gets it through pelorin_optionalText, and signIn gets a
  // placeholder name when it is empty.
  return [token, email](PelorinStateManager& manager, PelorinOperation& operation) {
    return manager.signIn(
        operation,
        [&](vorn_State* state) {
          const DeviceFacts facts = deviceFacts(manager);
          return vorn_facebook_connect(state, token.toStdString(), pelorin_optionalText(email),
                                       facts.push_token, facts.country, facts.model, facts.name,
                                       facts.language);
        },
        email.isEmpty() ? QStringLiteral("unknown facebook") : email);
  };
}

void PelorinStateManager::login(const QString& email, const QString& password, PelorinResultHandler handler) {
  // Both login overloads queue the same body and differ only in how the result is reported;
  // registration, Facebook sign-in and sign-out are paired in the same way.
  _addOperation(operationLogin(email, password), std::move(handler));
}

void PelorinStateManager::login(const QString& email, const QString& password, CompletionBlock completion) {
  _addOperation(operationLogin(email, password), std::move(completion));
}

void PelorinStateManager::registerFullname(const QString& fullname, const QString& email,
                                           const QString& password, PelorinResultHandler handler) {
  _addOperation(operationRegisterFullname(fullname, email, password), std::move(handler));
}

void PelorinStateManager::registerFullname(const QString& fullname, const QString& email,
                                           const QString& password, CompletionBlock completion) {
  _addOperation(operationRegisterFullname(fullname, email, password), std::move(completion));
}

void PelorinStateManager::facebookConnect(const QString& token, const QString& email,
                                          PelorinResultHandler handler) {
  _addOperation(operationFacebookConnect(token, email), std::move(handler));
}

void PelorinStateManager::facebookConnect(const QString& token, const QString& email,
                                          CompletionBlock completion) {
  _addOperation(operationFacebookConnect(token, email), std::move(completion));
}

// ---- Sign-out ---------------------------------------------------------------------------------------

PelorinStateManager::OperationBody PelorinStateManager::operationLogout() {
  return [](PelorinStateManager& manager, PelorinOperation& operation) -> int32_t {
    // Posted first, while the session and the model still exist, so that observers can finish work
    // that needs them.
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(PELORIN_WILL_LOGOUT_NOTIFICATION));
    // The sign-out is an operation itself and would be cancelled along with the rest if it were
    // not excluded.
    manager.cancelAllOperationsExcluding(&operation);
    manager._clearSelfAndModel(true);
    manager._stopPolling();
    // The flag falls before the core's call, so operations that start from now on and test the
    // session end with kNotLoggedIn.
    manager.logged_in_.store(false);
    pelorin_selfChanged();
    {
      // The inner scope releases the lock before vorn_logout, so readers of the session identifier
      // do not wait for that call.
      std::lock_guard lock(manager.session_mutex_);
      manager.encoded_meta_session_id_.clear();
      manager.meta_session_id_token_ = 0;
    }
    // The status reports only the core's part: the manager's own state is already cleared,
    // whatever comes back.
    return vorn_logout(manager.state());
  };
}

void PelorinStateManager::logoutPerformSelector(PelorinResultHandler handler) {
  _addOperation(operationLogout(), std::move(handler));
}

void PelorinStateManager::logoutWithCompletionBlock(CompletionBlock completion) {
  _addOperation(operationLogout(), std::move(completion));
}

// ---- Account checks ---------------------------------------------------------------------------------

void PelorinStateManager::userRegisteredWithFacebookId(const QString& facebook_id,
                                                       PelorinResultHandler handler, PelorinStateData data) {
  // The body writes to the map without testing it, so one is made when the caller passes none. The
  // body and _addOperation then share the same map.
  if (!data) data = std::make_shared<QVariantMap>();
  _addOperation(
      [facebook_id, data](PelorinStateManager& manager, PelorinOperation&) -> int32_t {
        bool registered = false;
        const int32_t status =
            vorn_facebook_already_registered(manager.state(), facebook_id.toStdString(), registered);
        // Stored whatever the status is, so a handler must check the result before it takes false
        // to mean that the account is not registered.
        data->insert(QStringLiteral("registered"), registered);
        return status;
      },
      std::move(handler), data);
}

void PelorinStateManager::userRegisteredWithFacebookId(
    const QString& facebook_id, std::function<void(const PelorinStateResult&, bool registered)> completion) {
  _addOperationCustomResultBlock(
      [facebook_id, completion](PelorinStateManager& manager, PelorinOperation& operation) -> int32_t {
        bool registered = false;
        const int32_t status =
            vorn_facebook_already_registered(manager.state(), facebook_id.toStdString(), registered);
        // A cancelled operation does not call the completion, though the queue still gets its
        // status.
        if (!operation.isCancelled() && completion) {
          platform::postToMain(
              [completion, status, registered] { completion(PelorinStateResult(status), registered); });
        }
        return status;
      });
}

void PelorinStateManager::accountStatusForEmail(
    const QString& email,
    std::function<void(const PelorinStateResult&, const QString& email, int64_t account_status)> completion) {
  _addOperationCustomResultBlock(
      [email, completion](PelorinStateManager& manager, PelorinOperation& operation) {
        // Starts from a defined value, so the completion gets none if the core's call fails
        // without setting it.
        surface::vorn::AccountStatus account_status = surface::vorn::AccountStatus::none;
        const int32_t status =
            vorn_account_status_for_email(manager.state(), email.toStdString(), account_status);
        if (!operation.isCancelled() && completion) {
          // Converted to a plain integer so that the completion's signature needs no type of the
          // core.
          const auto value = static_cast<int64_t>(account_status);
          platform::postToMain(
              [completion, status, email, value] { completion(PelorinStateResult(status), email, value); });
        }
        return status;
      });
}

void PelorinStateManager::addFacebookAccount(const QString& credential) {
  // An empty credential is ignored without an operation; addFingerprint treats an empty
  // fingerprint in the same way.
  if (credential.isEmpty()) return;
  _addOperation([credential](PelorinStateManager& manager, PelorinOperation&) -> int32_t {
    return vorn_add_facebook_account(manager.state(), credential.toStdString());
  });
}

void PelorinStateManager::addFingerprint(const QString& fingerprint) {
  if (fingerprint.isEmpty()) return;
  _addOperation([fingerprint](PelorinStateManager& manager, PelorinOperation&) -> int32_t {
    return vorn_add_fingerprint(manager.state(), fingerprint.toStdString());
  });
}

// ---- Per-session values -----------------------------------------------------------------------------

void PelorinStateManager::webLoginTokenWithCompletionBlock(
    std::function<void(const PelorinStateResult&, const QString& token, const QString& email)> completion) {
  _addOperationCustomResultBlock([completion](PelorinStateManager& manager, PelorinOperation& operation) {
    std::string token;
    const int32_t status = vorn_web_login_token(manager.state(), token);
    if (operation.isCancelled() || !completion) return status;
    // Both go into a page address as query values: every reserved character is escaped.
    const QString email = manager.selfEmail();
    // A null address means that nobody is signed in, and it stays null instead of becoming an
    // empty text. Otherwise a plus sign, which a query would read as a space, is escaped: "a+b"
    // becomes "a%2Bb".
    const QString encoded_email = email.isNull() ? QString() : pelorin_URLEncoded(email);
    completion(PelorinStateResult(status), pelorin_URLEncoded(_nsString(token)), encoded_email);
    return status;
  });
}

// The identifier is fetched once and kept in its escaped form. The token is 0 while nothing is
// kept and 1 afterwards; a failed sign-in and a sign-out set it back to 0. The lock is held during
// the core's call, so two threads cannot both fetch it.
QString PelorinStateManager::encoded_meta_session_id() {
  std::lock_guard lock(session_mutex_);
  if (meta_session_id_token_ == 0) {
    std::string session_id;
    // When the core has no identifier to give, the token stays 0 and the next call tries again.
    if (vorn_session_id(state(), session_id) == 1) {
      encoded_meta_session_id_ = pelorin_URLEncoded(_nsString(session_id));
      meta_session_id_token_ = 1;
    }
  }
  // An empty identifier is returned as a null QString, so callers can test isNull for "no
  // session".
  return encoded_meta_session_id_.isEmpty() ? QString() : encoded_meta_session_id_;
}

QString PelorinStateManager::facebookApplicationId() {
  // Held across the core's call too, so threads that ask together wait for one answer instead of
  // each fetching their own.
  std::lock_guard lock(g_facebook_mutex);
  // An empty answer is not kept, so that a later request asks the core again.
  if (g_facebook_application_id.isEmpty()) g_facebook_application_id = _nsString(vorn_facebook_app_id());
  return g_facebook_application_id;
}

// ---- Reports ----------------------------------------------------------------------------------------

QString PelorinStateManager::selfEmail() {
  // Null means that nobody is signed in, which webLoginTokenWithCompletionBlock relies on.
  // signInSucceeded asks the core directly instead.
  if (!logged_in()) return QString();
  return _nsString(vorn_self_email(state()));
}

void PelorinStateManager::sendLastCrashLog(const QString& crash_report_path, const QString& state_log_path,
                                           PelorinResultHandler handler) {
  _addOperation(
      [crash_report_path, state_log_path](PelorinStateManager& manager, PelorinOperation&) -> int32_t {
        // The user is looked up when the operation runs, so the report names whoever is signed in
        // then. Both log paths go in the platform's file name encoding.
        return vorn_send_last_crash_logs(
            manager.state(), reportUser(manager), QFile::encodeName(crash_report_path).toStdString(),
            QFile::encodeName(state_log_path).toStdString(), std::string(), false);
      },
      std::move(handler));
}

void PelorinStateManager::reportAProblem(const QString& message, const QString& file,
                                         PelorinResultHandler handler) {
  _addOperation(
      [message, file](PelorinStateManager& manager, PelorinOperation&) -> int32_t {
        std::vector<std::string> files;
        // The file is tested when the operation runs. If none was given or it no longer exists,
        // the report still goes out, with the message and an empty list of files.
        if (!file.isNull() && QFileInfo::exists(file)) files.push_back(QFile::encodeName(file).toStdString());
        return vorn_send_user_report(manager.state(), reportUser(manager), message.toStdString(), files);
      },
      std::move(handler));
}
