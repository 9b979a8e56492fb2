#pragma once

#include <Vorn/PelorinNetworkStatus.h>
#include <Vorn/PelorinOperation.h>
#include <Vorn/PelorinResultHandler.h>
#include <Vorn/PelorinStateResult.h>

#include <QImage>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct vorn_State;
namespace surface::vorn {
struct PeerTransaction;
struct LinkTransaction;
struct User;
}  // namespace surface::vorn
namespace pelorin::kestrums::meta {
struct Device;
struct ExternalAccount;
struct Account;
}  // namespace pelorin::kestrums::meta

class PelorinStateWrapper;
class PelorinPeerTransaction;
class PelorinLinkTransaction;
class PelorinUser;
class PelorinDevice;
class PelorinExternalAccount;
class PelorinAccountUsageQuota;

// The framework's one bridge to the core. It owns the serial operation queue "StateManagerQueue"
// on which every call that waits on the servers runs, the poll timer that drives the core once a
// second while a user is signed in or signing in, the session flags, and the conversion of the
// core's records into model objects.
//
// Threads: the application calls it on the main thread; bodies run one at a time on the queue's
// thread; the core's callbacks arrive on the thread that polls (the queue's). Results go back on
// the main thread unless a method says otherwise. Made by sharedInstance(), dropped by stopState();
// whoever holds the shared pointer may keep using a dropped manager.
class PelorinStateManager : public std::enable_shared_from_this<PelorinStateManager> {
 public:
  // A queued body: gets the manager and its own running operation, returns the status.
  using OperationBody = std::function<int32_t(PelorinStateManager& manager, PelorinOperation& operation)>;
  using CompletionBlock = std::function<void(const PelorinStateResult& result)>;

  ~PelorinStateManager();
  PelorinStateManager(const PelorinStateManager&) = delete;
  PelorinStateManager& operator=(const PelorinStateManager&) = delete;

  // ---- Lifecycle ------------------------------------------------------------------------------
  // The manager of the moment, made on first use; after stopState() the next call makes a fresh
  // one (new queue, not signed in, not polling).
  static std::shared_ptr<PelorinStateManager> sharedInstance();
  // Creates the core state (once per process), attaches the callbacks, enables crash capture and
  // makes the connection manager. Main thread, once at launch.
  static void startStateWithDownloadDir(const QString& download_dir);
  static void startState();
  // Makes the model managers, after a successful sign-in.
  static void _startModelManagers();
  // Stops the timer and the queue of the current manager and drops it. Main thread, at quit.
  static void stopState();

  std::shared_ptr<PelorinStateWrapper> stateWrapper() const;
  // The core state of the shared wrapper, null before the start.
  vorn_State* state() const;
  QString description() const;

  // ---- Operation queue ------------------------------------------------------------------------
  // The serial queue "StateManagerQueue", one operation at a time; suspended and cancelled by
  // _stopState().
  std::shared_ptr<platform::OperationQueue> queue() const;
  // Fire-and-forget.
  void _addOperation(OperationBody body);
  // The result goes to handler on the main thread (dropped when the handler has no target).
  void _addOperation(OperationBody body, PelorinResultHandler handler, PelorinStateData data = {});
  // The result goes to completion on the main queue (dropped when completion is empty).
  void _addOperation(OperationBody body, CompletionBlock completion);
  void _addOperation(OperationBody body, PelorinStateData data, CompletionBlock completion);
  // The body delivers its own result; the status it returns is dropped.
  void _addOperationCustomResultBlock(OperationBody body);
  // Cancels every queued or running operation but keep (all of them when keep is null).
  void cancelAllOperationsExcluding(const PelorinOperation* keep);

  // ---- Polling --------------------------------------------------------------------------------
  // Any thread; the timer itself lives on the main thread.
  void _startPolling();
  void _stopPolling();
  // The timer's action (main thread).
  void _poll();
  bool polling() const { return polling_.load(); }
  void setPolling(bool polling) { polling_.store(polling); }
  // Whether a poll timer runs.
  bool poll_timer() const;

  // ---- Session --------------------------------------------------------------------------------
  bool logged_in() const { return logged_in_.load(); }
  QString current_user() const;
  void setCurrent_user(const QString& user);
  QString push_token() const;
  void setPush_token(const QString& token);
  int64_t meta_session_id_token() const;
  void setMeta_session_id_token(int64_t token);
  // The percent-encoded session identifier, asked of the core once per sign-in; null when the core
  // gives none (asked again at the next read).
  QString encoded_meta_session_id();

  void _clearSelfAndModel(bool clear_model);
  void _clearSelf();
  void _clearModels();
  void _stopState();
  QString countryCode() const;
  QString deviceLanguage() const;

  // ---- Sign-in, registration, sign-out --------------------------------------------------------
  static OperationBody operationLogin(const QString& email, const QString& password);
  static OperationBody operationRegisterFullname(const QString& fullname, const QString& email,
                                                 const QString& password);
  static OperationBody operationFacebookConnect(const QString& token, const QString& email);
  static OperationBody operationLogout();

  void login(const QString& email, const QString& password, PelorinResultHandler handler);
  void login(const QString& email, const QString& password, CompletionBlock completion);
  void registerFullname(const QString& fullname, const QString& email, const QString& password,
                        PelorinResultHandler handler);
  void registerFullname(const QString& fullname, const QString& email, const QString& password,
                        CompletionBlock completion);
  // email may be null: none is passed to the core.
  void facebookConnect(const QString& token, const QString& email, PelorinResultHandler handler);
  void facebookConnect(const QString& token, const QString& email, CompletionBlock completion);
  // The body sets "registered" (bool) in data, which must not be null.
  void userRegisteredWithFacebookId(const QString& facebook_id, PelorinResultHandler handler,
                                    PelorinStateData data);
  void userRegisteredWithFacebookId(
      const QString& facebook_id, std::function<void(const PelorinStateResult&, bool registered)> completion);
  void accountStatusForEmail(
      const QString& email,
      std::function<void(const PelorinStateResult&, const QString& email, int64_t account_status)>
          completion);
  void addFacebookAccount(const QString& credential);
  void logoutPerformSelector(PelorinResultHandler handler);
  void logoutWithCompletionBlock(CompletionBlock completion);
  // The completion runs on the operation queue's thread, with the percent-encoded token and the
  // percent-encoded e-mail address (null when nobody is signed in).
  void webLoginTokenWithCompletionBlock(
      std::function<void(const PelorinStateResult&, const QString& token, const QString& email)> completion);
  QString facebookApplicationId();
  void addFingerprint(const QString& fingerprint);

  // ---- Reports ----------------------------------------------------------------------------------
  // Defined with the session operations (the crash reporter sends through them).
  // The signed-in user's e-mail address from the core; null when nobody is signed in.
  QString selfEmail();
  void sendLastCrashLog(const QString& crash_report_path, const QString& state_log_path,
                        PelorinResultHandler handler);
  // file may be null; it is attached only when a file exists there.
  void reportAProblem(const QString& message, const QString& file, PelorinResultHandler handler);

  // ---- Connection -------------------------------------------------------------------------------
  // Tells the core whether the machine has a network route (queued, no reply).
  void setNetworkConnectionStatus(PelorinNetworkStatus status);

  // ---- Core callbacks ---------------------------------------------------------------------------
  // Registers the core's callbacks; a registration the core refuses is logged and skipped.
  void _attachCallbacks();
  // A connection report of the core; a report of neither connected nor still trying ends the session.
  void _connectionChanged(bool connected, bool still_trying, const std::string& last_error);
  void _peerTransactionUpdated(const surface::vorn::PeerTransaction& transaction);
  void _linkTransactionUpdated(const surface::vorn::LinkTransaction& transaction);
  void _updateUser(const surface::vorn::User& user);
  void _userWithId(uint32_t user_id, bool status);
  void _userDeleted(uint32_t user_id);
  void _contactJoined(uint32_t user_id, const std::string& contact);
  void _gotAvatarForUserWithId(uint32_t user_id);
  void _ghostCodeUsedCallback(const std::string& code, bool success, const std::string& reason);

  // ---- Conversion -------------------------------------------------------------------------------
  static QString _nsString(const std::string& text);
  static QString _nsStringOptional(const std::optional<std::string>& text);
  static uint32_t _numFromUint(uint32_t value) { return value; }
  static std::vector<std::string> _strVectorFromNSArray(const QStringList& texts);
  static std::vector<std::string> _filesVectorFromNSArray(const QStringList& paths);
  static std::unordered_map<std::string, std::string> _stringDictionaryToMap(const QVariantMap& dictionary);
  static std::shared_ptr<PelorinPeerTransaction> _convertPeerTransaction(
      const surface::vorn::PeerTransaction& t);
  static std::shared_ptr<PelorinLinkTransaction> _convertLinkTransaction(
      const surface::vorn::LinkTransaction& t);
  static std::shared_ptr<PelorinUser> _convertUser(const surface::vorn::User& user);
  static std::shared_ptr<PelorinDevice> _convertDevice(const pelorin::kestrums::meta::Device& device);
  static std::shared_ptr<PelorinExternalAccount> _convertExternalAccount(
      const pelorin::kestrums::meta::ExternalAccount& account);
  static std::shared_ptr<PelorinAccountUsageQuota> _convertAccountUsageQuota(std::optional<uint64_t> quota,
                                                                             uint64_t usage);

  // ---- Calls of the model managers ----------------------------------------------------------------
  // Declared and defined with the model sources (users, devices, transfers, account). They may use
  // the own-user caches below, which _clearSelfAndModel() resets.
#if __has_include(<Vorn/PelorinStateManager+Model.inc>)
#include <Vorn/PelorinStateManager+Model.inc>
#endif

  // ---- Profile, lookups, search, reports, metrics, proxy, avatars, invitations ---------------------
  // Declared and defined with their own sources.
#if __has_include(<Vorn/PelorinStateManager+Operations.inc>)
#include <Vorn/PelorinStateManager+Operations.inc>
#endif

 protected:
  PelorinStateManager();

  // Own-user caches, filled on first use by self_id() and self_device_id() and reset by
  // _clearSelfAndModel(): the cached own user identifier (0 = none) and the cached own device id.
  std::mutex self_cache_mutex_;
  uint32_t cached_self_id_ = 0;
  std::optional<QString> cached_self_device_id_;

 private:
  struct Private;
  friend struct Private;

  void enqueue(OperationBody body,
               std::function<void(PelorinStateManager&, const PelorinStateResult&)> deliver,
               QString cancelled_label, bool custom_result);
  void signInSucceeded(const QString& fallback_user);
  int32_t signIn(PelorinOperation& operation, const std::function<int32_t(vorn_State*)>& call,
                 const QString& fallback_user);

  std::unique_ptr<Private> d_;
  std::atomic<bool> polling_{false};
  std::atomic<bool> logged_in_{false};
  mutable std::mutex session_mutex_;
  QString current_user_;
  QString push_token_;
  int64_t meta_session_id_token_ = 0;
  QString encoded_meta_session_id_;
};
