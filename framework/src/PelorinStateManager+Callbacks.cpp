// The core's callbacks: registration, the lost session, and the hand-over of converted records to
// the model managers. Handlers run on the thread that polls the core.

#include <Vorn/PelorinAccountManager.h>
#include <Vorn/PelorinAvatarManager.h>
#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinExternalAccountsManager.h>
#include <Vorn/PelorinGhostCodeManager.h>
#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinUserManager.h>

#include "PelorinLog.h"
#include "PelorinStateManagerPrivate.h"

#include <platform/MainThread.h>

#include <vorn/vorn.h>

#include <chrono>
#include <cstdlib>
#include <exception>

namespace {

// How long after a lost session the model is cleared.
constexpr std::chrono::milliseconds kLostSessionClearDelay{500};

// Runs a handler's work; an exception is logged with the handler's line and passed on to the core.
template <class Fn>
void guarded(const char* line, Fn&& work) {
  // The line is a format string whose single %s takes the exception's text. Only types derived
  // from std::exception are logged; others pass straight through to the core.
  try {
    work();
  } catch (const std::exception& error) {
    VESK_ERR(kStateManagerLog, line, error.what());
    throw;
  }
}

}  // namespace

// Reaches the managers for the side effect of sharedInstance() and drops the results. The avatar,
// ghost code and connection managers are not among them; the handlers below reach those when a
// report arrives.
void PelorinStateManager::_startModelManagers() {
  PelorinAccountManager::sharedInstance();
  PelorinExternalAccountsManager::sharedInstance();
  PelorinUserManager::sharedInstance();
  PelorinLinkTransactionManager::sharedInstance();
  PelorinPeerTransactionManager::sharedInstance();
}

// Registers one handler per kind of core report. The handlers capture nothing, so they find the
// object through sharedInstance() when they run rather than holding a pointer to this one. Most
// only forward to a member function below, wrapped in guarded() so that a failure is logged under
// the callback's own name.
void PelorinStateManager::_attachCallbacks() {
  const std::string self = pelorin_text(description());
  // The core answers 1 for success. A failed registration is logged and the remaining ones are
  // still attempted, so one missing callback does not cost the others.
  auto attach = [&](vorn_Status status, const char* line) {
    if (status != 1) VESK_ERR(kStateManagerLog, line, self);
  };

  // Ends the process on the spot, without unwinding or running exit handlers; nothing after a
  // critical report gets a chance to run.
  attach(vorn_critical_callback(state(), [] { std::abort(); }), "%s: unable to attach critical callback");

  attach(vorn_connection_callback(state(),
                                  [](bool connected, bool still_trying, const std::string& last_error) {
                                    guarded("on_connection_callback exception: %s", [&] {
                                      sharedInstance()->_connectionChanged(connected, still_trying,
                                                                           last_error);
                                    });
                                  }),
         "%s: unable to attach connection callback");

  // Peer reports come in bursts: the reports of one poll are merged in one step, under the
  // manager's lock taken once.
  attach(vorn_peer_transactions_callback(state(),
                                         [](const std::vector<surface::vorn::PeerTransaction>& transactions) {
                                           guarded("on_peer_transaction exception: %s", [&] {
                                             sharedInstance()->_peerTransactionsUpdated(transactions);
                                           });
                                         }),
         "%s: unable to attach peer transaction callback");

  // Unlike peer reports, link transactions arrive and are handed over one at a time.
  attach(vorn_link_callback(state(),
                            [](const surface::vorn::LinkTransaction& transaction) {
                              guarded("on_link_transaction exception: %s",
                                      [&] { sharedInstance()->_linkTransactionUpdated(transaction); });
                            }),
         "%s: unable to attach link transaction callback");

  attach(vorn_update_user_callback(state(),
                                   [](const surface::vorn::User& user) {
                                     guarded("on_user_update exception: %s",
                                             [&] { sharedInstance()->_updateUser(user); });
                                   }),
         "%s: unable to attach new swagger callback");

  attach(vorn_user_status_callback(state(),
                                   [](uint32_t user_id, bool status) {
                                     guarded("on_user_status exception: %s",
                                             [&] { sharedInstance()->_userWithId(user_id, status); });
                                   }),
         "%s: unable to attach user status callback");

  // A deleted favorite and a deleted swagger both end in _userDeleted(), so the user manager is
  // not told which of the two it was.
  attach(vorn_deleted_favorite_callback(state(),
                                        [](uint32_t user_id) {
                                          guarded("on_deleted_favorite exception: %s",
                                                  [&] { sharedInstance()->_userDeleted(user_id); });
                                        }),
         "%s: unable to attach favorite deleted callback");

  attach(vorn_deleted_swagger_callback(state(),
                                       [](uint32_t user_id) {
                                         guarded("on_deleted_swagger exception: %s",
                                                 [&] { sharedInstance()->_userDeleted(user_id); });
                                       }),
         "%s: unable to attach swagger deleted callback");

  // Only the user id arrives here; the avatar manager is told that an avatar is available, not
  // given the image.
  attach(vorn_avatar_available_callback(state(),
                                        [](uint32_t user_id) {
                                          guarded("on_avatar exception: %s", [&] {
                                            sharedInstance()->_gotAvatarForUserWithId(user_id);
                                          });
                                        }),
         "%s: unable to attach avatar recieved callback");

  attach(vorn_ghost_code_used_callback(state(),
                                       [](const std::string& code, bool success, const std::string& reason) {
                                         guarded("on_ghost_code_used exception: %s", [&] {
                                           sharedInstance()->_ghostCodeUsedCallback(code, success, reason);
                                         });
                                       }),
         "%s: unable to attach ghost code used callback");

  attach(vorn_contact_joined_callback(state(),
                                      [](uint32_t user_id, const std::string& contact) {
                                        guarded("on_contact_joined exception: %s",
                                                [&] { sharedInstance()->_contactJoined(user_id, contact); });
                                      }),
         "%s: unable to attach contact joined callback");

  // Carries a whole list of accounts, which is converted and passed to its manager in one call;
  // null entries are skipped during conversion.
  attach(vorn_external_accounts_changed_callback(
             state(),
             [](std::vector<std::shared_ptr<const pelorin::kestrums::meta::ExternalAccount>> accounts) {
               guarded("on_external_accounts_changed exception: %s",
                       [&] { sharedInstance()->_externalAccountsChanged(accounts); });
             }),
         "%s: unable to attach external accounts changed callback");

  // Outside the poll: what the core heard waits for a poll, made at once rather than at the tick.
  attach(vorn_wake_up_callback(state(),
                               [] {
                                 // Runs without guarded(), since it only asks for a poll and
                                 // handles no report. With no shared instance the wake-up is
                                 // dropped.
                                 if (auto self = sharedInstance()) self->_pollSoon();
                               }),
         "%s: unable to attach wake-up callback");

  attach(vorn_account_changed_callback(state(),
                                       [](const pelorin::kestrums::meta::Account& account) {
                                         guarded("on_account_changed exception: %s",
                                                 [&] { sharedInstance()->_accountChanged(account); });
                                       }),
         "%s: unable to attach account changed callback");
}

void PelorinStateManager::_connectionChanged(bool connected, bool still_trying,
                                             const std::string& last_error) {
  // Converted ahead of the branch because the connection manager receives the text in every case,
  // not only when the session is lost.
  const QString error = _nsString(last_error);
  // Only false with false ends the session. With connected false and still_trying true, as in a
  // short network drop, the sign-in state and the model stay, and just the status is passed on.
  if (!connected && !still_trying) {
    // The core gave up: the session has ended. The model goes half a second later, unless a
    // sign-in has started since, which cleared it itself and must keep what it has.
    logged_in_.store(false);
    // Follows the store above, so that whatever this call sets off already reads the signed-out
    // state.
    pelorin_selfChanged();
    {
      // Token and encoded id are cleared under one lock, so a reader holding it never finds one
      // without the other.
      std::lock_guard lock(session_mutex_);
      meta_session_id_token_ = 0;
      encoded_meta_session_id_.clear();
    }
    // Remembers which sign-in this loss belongs to. If the number is 4 now and a new sign-in moves
    // it to 5 within the 500 ms, the delayed task sees 5 instead of 4 and leaves the new session's
    // model alone.
    const uint64_t generation = pelorin_signInGeneration().load();
    // The clearing is posted to the main thread because this handler runs on the thread that polls
    // the core. The task captures the number alone and looks up the instance when it runs.
    platform::postToMainAfter(kLostSessionClearDelay, [generation] {
      if (pelorin_signInGeneration().load() != generation) return;
      sharedInstance()->_clearSelfAndModel(true);
    });
  }
  // Sent at once, also for a lost session, so listeners hear of the loss while the model is still
  // filled; the clearing follows about half a second later.
  PelorinConnectionManager::sharedInstance()->setConnectedStatus(connected, still_trying, error);
}

// Converts the whole batch before calling the manager, so the conversion work is done outside the
// manager's lock. The order of the reports is kept, which matters when one batch holds several
// reports of the same transfer. An empty batch is still passed on, as an empty list.
void PelorinStateManager::_peerTransactionsUpdated(
    const std::vector<surface::vorn::PeerTransaction>& transactions) {
  QList<std::shared_ptr<PelorinPeerTransaction>> converted;
  converted.reserve(static_cast<qsizetype>(transactions.size()));
  for (const auto& transaction : transactions) converted.append(_convertPeerTransaction(transaction));
  // The list is moved, as it is not needed here afterwards.
  PelorinPeerTransactionManager::sharedInstance()->transactionsUpdated(std::move(converted));
}

void PelorinStateManager::_linkTransactionUpdated(const surface::vorn::LinkTransaction& transaction) {
  PelorinLinkTransactionManager::sharedInstance()->transactionUpdated(_convertLinkTransaction(transaction));
}

void PelorinStateManager::_updateUser(const surface::vorn::User& user) {
  PelorinUserManager::sharedInstance()->updateUser(_convertUser(user));
}

// Despite its name this is a report, not a lookup: it passes the new status along with the id and
// returns nothing.
void PelorinStateManager::_userWithId(uint32_t user_id, bool status) {
  PelorinUserManager::sharedInstance()->userWithId(_numFromUint(user_id), status);
}

// Shared by the deleted-favorite and deleted-swagger callbacks; only the id is known at this
// point.
void PelorinStateManager::_userDeleted(uint32_t user_id) {
  PelorinUserManager::sharedInstance()->userDeletedWithId(_numFromUint(user_id));
}

void PelorinStateManager::_contactJoined(uint32_t user_id, const std::string& contact) {
  PelorinUserManager::sharedInstance()->contactJoined(_numFromUint(user_id), _nsString(contact));
}

void PelorinStateManager::_gotAvatarForUserWithId(uint32_t user_id) {
  PelorinAvatarManager::sharedInstance()->gotAvatarForUserWithId(_numFromUint(user_id));
}

// The reason is passed on whether or not the code was accepted, so the manager has to look at
// success first.
void PelorinStateManager::_ghostCodeUsedCallback(const std::string& code, bool success,
                                                 const std::string& reason) {
  PelorinGhostCodeManager::sharedInstance()->ghostCodeUsed(_nsString(code), success, _nsString(reason));
}
