// The state manager's invitation calls: ghost codes, contact invitations, invitation messages and
// social posts.

#include <Vorn/PelorinStateManager.h>

#include <Vorn/PelorinString.h>

#include "PelorinLog.h"
#include "PelorinStateManagerPrivate.h"

#include <platform/MainThread.h>

#include <vesk/log.h>

#include <vorn/vorn.h>

// Checks the arguments of invitation calls on the caller's thread, then queues an operation that
// makes the core's call with copies of them. Calls that report only a status leave the reporting
// to _addOperation. Calls that also hand back values use _addOperationCustomResultBlock: their
// body posts the completion to the main thread itself and still returns the status to the queue.
void PelorinStateManager::useGhostCode(const QString& code, bool wasLink) {
  if (code.isEmpty()) {
    VESK_WARN(kStateManagerLog, "%s: called useGhostCode:wasLink with empty code",
              description().toStdString());
    return;
  }
  _addOperation(
      [code = pelorin_text(code), wasLink](PelorinStateManager& manager, PelorinOperation&) -> int32_t {
        return vorn_use_ghost_code(manager.state(), code, wasLink);
      });
}

void PelorinStateManager::ghostCodeExists(
    const QString& code,
    std::function<void(const PelorinStateResult&, const QString& code, bool exists)> completion) {
  _addOperationCustomResultBlock([code, completion = std::move(completion)](
                                     PelorinStateManager& manager, PelorinOperation& operation) -> int32_t {
    bool exists = false;
    // The code is kept as a QString and converted only for this call, because the completion gets
    // the same QString back.
    const int32_t status = vorn_check_ghost_code(manager.state(), pelorin_text(code), exists);
    // Cancellation is tested after the core's call, which may have taken long enough for the
    // operation to be cancelled meanwhile; a cancelled operation returns its status without
    // calling the completion.
    if (operation.isCancelled() || !completion) return status;
    platform::postToMain(
        [completion, status, code, exists] { completion(PelorinStateResult(status), code, exists); });
    return status;
  });
}

void PelorinStateManager::plainInviteContact(
    const QString& contact, std::function<void(const PelorinStateResult&, const QString& contact,
                                               const QString& ghost_code, const QString& invitation_url)>
                                completion) {
  if (contact.isEmpty()) return;
  // A contact must look like an e-mail address or a phone number. Anything else is refused before
  // an operation is queued, and the completion runs at once on the caller's thread, with
  // kInvalidContact and null texts.
  if (!pelorin_isEmail(contact) && !pelorin_isPhoneNumber(contact)) {
    if (completion) {
      completion(PelorinStateResult(PelorinStateResult::kInvalidContact), QString(), QString(), QString());
    }
    return;
  }
  _addOperationCustomResultBlock([contact, completion = std::move(completion)](
                                     PelorinStateManager& manager, PelorinOperation& operation) -> int32_t {
    surface::vorn::PlainInvitation invitation;
    // The code and the address are posted whatever the status is, so the completion has to look at
    // the result before it uses them.
    const int32_t status = vorn_plain_invite_contact(manager.state(), pelorin_text(contact), invitation);
    if (operation.isCancelled() || !completion) return status;
    // The record's first text, the ghost's server identifier, is not handed on.
    platform::postToMain([completion, status, contact, code = _nsString(invitation.ghost_code),
                          url = _nsString(invitation.ghost_profile_url)] {
      completion(PelorinStateResult(status), contact, code, url);
    });
    return status;
  });
}

void PelorinStateManager::sendInvitation(const QString& recipient, const QString& message,
                                         const QString& ghost_code, bool userCancel, const QString& type,
                                         CompletionBlock completion) {
  // All four texts are required. If one is empty nothing is queued, and the completion is not
  // called.
  if (recipient.isEmpty() || message.isEmpty() || ghost_code.isEmpty() || type.isEmpty()) return;
  _addOperation(
      [recipient = pelorin_text(recipient), message = pelorin_text(message),
       ghost_code = pelorin_text(ghost_code), userCancel,
       type = pelorin_text(type)](PelorinStateManager& manager, PelorinOperation&) -> int32_t {
        // The core takes the type before the cancel flag.
        return vorn_send_invite(manager.state(), recipient, message, ghost_code, type, userCancel);
      },
      std::move(completion));
}

void PelorinStateManager::performSocialPostOnMedium(const QString& medium) {
  // Only the converted text is captured, so the body does not depend on the caller's string.
  _addOperation([medium = pelorin_text(medium)](PelorinStateManager& manager, PelorinOperation&) -> int32_t {
    return vorn_performed_social_post(manager.state(), medium);
  });
}
