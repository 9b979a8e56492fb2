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
// Threads: the application calls it on the main thread unless a section says otherwise; bodies run one at a
// time on the queue's thread; the core's callbacks arrive on the thread that polls (the queue's). Results go
// back on the main thread unless a method says otherwise. Made by sharedInstance(), dropped by stopState();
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
  // Any thread. The timer is kept by the queue's thread, which waits for its ticks itself (with a
  // test's manual clock, ticks come on the thread that advances it).
  void _startPolling();
  void _stopPolling();
  // The timer's action (any thread): queues a poll.
  void _poll();
  // The core's wake-up (any thread): something waits for the next poll, which is queued at once
  // unless one queued this way has not started yet.
  void _pollSoon();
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
  // Seconds until the service takes sign-ins again after it refused more for a while (-15), as it
  // said; 0 when it named no wait. Any thread; asks nothing of the service.
  uint32_t signInRetryAfter() const;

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
  // Reports that the core handed over together, merged as one burst.
  void _peerTransactionsUpdated(const std::vector<surface::vorn::PeerTransaction>& transactions);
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

  // ==== Calls of the model managers into the core: transfers, users, devices, account ============
  // They may use the own-user caches below, which _clearSelfAndModel() resets. Any thread: the
  // lookups, the sends and the link creation call the core on the caller's thread (the core takes
  // calls from any thread), the rest queue their work.

  // ---- Transfers ----------------------------------------------------------------------------------
  // The core's progress of a transfer (0 to 1); 0 without calling the core when nobody is signed in.
  float transactionProgressForId(uint32_t id_);
  // Every peer transfer of the session in the core's order; nothing when the core fails or nobody
  // is signed in.
  std::optional<QList<std::shared_ptr<PelorinPeerTransaction>>> peerTransactions();
  std::shared_ptr<PelorinPeerTransaction> peerTransactionById(uint32_t id_);
  // The new transfer's identifier, 0 when the core refused; nothing when nobody is signed in.
  std::optional<uint32_t> sendFiles(const QStringList& paths, const std::shared_ptr<PelorinUser>& recipient,
                                    const QString& message);
  std::optional<uint32_t> sendFiles(const QStringList& paths, const std::shared_ptr<PelorinDevice>& recipient,
                                    const QString& message);
  // To an e-mail address or phone number.
  std::optional<uint32_t> sendFiles(const QStringList& paths, const QString& recipient,
                                    const QString& message);
  // To one device of the user (any device when device_id is empty).
  std::optional<uint32_t> sendFiles(const QStringList& paths, const std::shared_ptr<PelorinUser>& recipient,
                                    const QString& device_id, const QString& message);
  // The core's status of each action goes to `completion` on the main queue: a refusal must reach
  // the user. Queued only when a user is signed in at the call; false when nothing was queued.
  bool acceptTransactionWithId(uint32_t id_, CompletionBlock completion = {});
  bool rejectTransactionWithId(uint32_t id_, CompletionBlock completion = {});
  bool deleteTransactionWithId(uint32_t id_, CompletionBlock completion = {});
  // Always queued; end with -101 when nobody is signed in when they run.
  void pauseTransactionWithId(uint32_t id_, CompletionBlock completion = {});
  void resumeTransactionWithId(uint32_t id_, CompletionBlock completion = {});
  void cancelTransactionWithId(uint32_t id_, CompletionBlock completion = {});
  std::optional<QList<std::shared_ptr<PelorinLinkTransaction>>> linkTransactions();
  std::shared_ptr<PelorinLinkTransaction> linkTransactionById(uint32_t id_);
  // The new link's identifier, 0 when the core refused; nothing when nobody is signed in.
  std::optional<uint32_t> createLinkWithFiles(const QStringList& paths, const QString& message,
                                              bool isScreenshot);

  // ---- Users ----------------------------------------------------------------------------------------
  // The core's user, null when unknown or nobody is signed in.
  std::shared_ptr<PelorinUser> userById(uint32_t id_);
  std::optional<QList<std::shared_ptr<PelorinUser>>> swaggers();
  std::optional<QList<uint32_t>> favorites();
  // Queued without reply.
  void addFavorite(const std::shared_ptr<PelorinUser>& user);
  void removeFavorite(const std::shared_ptr<PelorinUser>& user);
  // The signed-in user's identifier, 0 when nobody is signed in; cached once known.
  uint32_t self_id();
  // This device's identifier, asked of the core once until the own-user caches are cleared.
  QString self_device_id();

  // ---- Devices --------------------------------------------------------------------------------------
  // The account's devices; nothing when nobody is signed in, empty when the core fails.
  std::optional<QList<std::shared_ptr<PelorinDevice>>> devices();
  // Queued; each text goes to the core only when it is not empty.
  void updateDeviceName(const QString& name, const QString& model, const QString& os,
                        CompletionBlock completion);

  // ---- Account (the core's callback thread) ------------------------------------------------------
  void _accountChanged(const pelorin::kestrums::meta::Account& account);
  void _externalAccountsChanged(
      const std::vector<std::shared_ptr<const pelorin::kestrums::meta::ExternalAccount>>& accounts);

  // ==== Own profile, lookups, searches, address book, metrics, settings, avatars, invitations =====
  // Queued calls run on "StateManagerQueue" and deliver nothing once cancelled. Those marked
  // "signed in" answer PelorinStateResult::kNotLoggedIn (-101) without asking the core when nobody
  // is signed in at the time their body runs.

  // ---- Own profile ----------------------------------------------------------------------------------
  // The core's full name for the own user, asked in any state ("" when it has none).
  QString selfFullname();
  // Null when nobody is signed in.
  QString selfHandle();
  // Queued, signed in; the core's status goes to handler.
  void setSelfFullname(const QString& fullname, PelorinResultHandler handler);
  void setSelfHandle(const QString& handle, PelorinResultHandler handler);
  void setSelfEmail(const QString& email, const QString& password, PelorinResultHandler handler);
  void changeFromPassword(const QString& old_password, const QString& new_password,
                          PelorinResultHandler handler);
  // Encoded as JPEG (quality 90) on the queue's thread.
  void setSelfAvatar(const QImage& avatar, PelorinResultHandler handler);

  // ---- Users and searches (queued, signed in) --------------------------------------------------------
  // The found users of textSearch ("users") and searchEmails ("results", by address).
  using UserList = QList<std::shared_ptr<PelorinUser>>;
  using UsersByEmail = QMap<QString, std::shared_ptr<PelorinUser>>;
  // Status 1 whenever signed in. A found user is merged into the user manager before the delivery
  // and its identifier stored under "id" in data (uint); not found: "id" 0 for the e-mail address
  // and the handle, nothing for the server identifier.
  void userByMetaId(const QString& meta_id, PelorinResultHandler handler, PelorinStateData data);
  void userByEmail(const QString& email, PelorinResultHandler handler, PelorinStateData data);
  void userByHandle(const QString& handle, PelorinResultHandler handler, PelorinStateData data);
  // The core's status; on success "users" (UserList, the core's order) in data.
  void textSearch(const QString& text, PelorinResultHandler handler, PelorinStateData data);
  // The core's status; on success "results" (UsersByEmail) in data.
  void searchEmails(const QStringList& emails, PelorinResultHandler handler, PelorinStateData data);

  // ---- Address book and device ------------------------------------------------------------------------
  // One map per person with "phone_numbers" and "email_addresses" (QStringList; missing = empty).
  // Queued, signed in.
  void uploadContacts(const QList<QVariantMap>& contacts, CompletionBlock completion);
  // Queued; an empty or null identifier does nothing. The core's status goes to `completion` on
  // the main queue: a refused identifier must reach whoever asked for it.
  void changeDeviceId(const QString& device_id, CompletionBlock completion = {});

  // ---- Metrics (queued, no reply, no sign-in needed) ---------------------------------------------------
  // Values of additional_data: texts as they are, numbers in decimal, anything else "unknown".
  void sendMetricEvent(const QString& event, const QString& method, const QVariantMap& additional_data);
  // method is a vorn_InviteMessageMethod value; nothing is queued for an empty code.
  void sendMetricInviteSent(bool success, const QString& code, int method, const QString& fail_reason);
  void sendMetricGhostSMSSent(bool success, const QString& code, const QString& fail_reason);
  void sendMetricGhostReminderSent(bool success, int method, const QString& code, const QString& fail_reason);
  // The account's send-to-self quota (0 when there is none), read when the body runs.
  void sendMetricSendToSelfLimit();
  void sendMetricTransferSizeLimitWithTransferSize(uint64_t size);

  // ---- Settings handed to the core (caller's thread) ---------------------------------------------------
  // kind: 0 HTTP, 1 HTTPS, 2 SOCKS. A null user name or password goes as "".
  void setProxy(int kind, const QString& host, uint16_t port, const QString& username,
                const QString& password);
  void unsetProxy(int kind);
  void setDownloadDirectory(const QString& path, bool fallback);
  // Whether transfers may go straight between this device and another (the core's direct delivery).
  void setDirectTransfers(bool enabled);
  // The account's feature flags; nothing when nobody is signed in.
  std::optional<QMap<QString, QString>> features();

  // ---- Avatars (caller's thread) -------------------------------------------------------------------------
  // The core's picture of the user; null when nobody is signed in or the core has none yet.
  QImage avatarForUserWithId(uint32_t id_);

  // ---- Invitations ---------------------------------------------------------------------------------------
  // Queued, no reply: the outcome comes through the ghost-code-used callback.
  void useGhostCode(const QString& code, bool wasLink);
  // Delivered on the main queue: the core's status, the code as passed and whether it exists.
  void ghostCodeExists(
      const QString& code,
      std::function<void(const PelorinStateResult&, const QString& code, bool exists)> completion);
  // An empty contact does nothing. A contact that is neither an e-mail address nor a phone number
  // gets kInvalidContact (-200) at once on the caller's thread; otherwise the core's status, the
  // contact, the invitation code and the invitation link on the main queue.
  void plainInviteContact(const QString& contact,
                          std::function<void(const PelorinStateResult&, const QString& contact,
                                             const QString& ghost_code, const QString& invitation_url)>
                              completion);
  // Queued; nothing is queued when one of the texts is empty. The core's status goes to
  // `completion` on the main queue: a refused invitation must reach whoever sent it.
  void sendInvitation(const QString& recipient, const QString& message, const QString& ghost_code,
                      bool userCancel, const QString& type, CompletionBlock completion = {});
  void performSocialPostOnMedium(const QString& medium);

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
  std::atomic<bool> poll_soon_{false};  // a poll queued by _pollSoon has not started yet
  std::atomic<bool> logged_in_{false};
  mutable std::mutex session_mutex_;
  QString current_user_;
  QString push_token_;
  int64_t meta_session_id_token_ = 0;
  QString encoded_meta_session_id_;
};
