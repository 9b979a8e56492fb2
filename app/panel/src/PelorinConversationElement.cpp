/*
 * Turns a peer transaction into a conversation row, working out its side and importance at
 * construction; a null transaction makes a spacer instead.
 */
#include "PelorinPanel/PelorinConversationElement.h"

#include <Vorn/PelorinPeerTransaction.h>

// spacer_ tests the member because the parameter has been moved from, so the class must declare
// transaction_ before spacer_.
PelorinConversationElement::PelorinConversationElement(std::shared_ptr<PelorinPeerTransaction> transaction,
                                                       uint32_t self_id)
    : transaction_(std::move(transaction)), spacer_(!transaction_) {
  if (!transaction_) return;
  on_left_ =
      onLeft(transaction_->sender_id(), transaction_->recipient_id(), self_id, transaction_->from_device());
  important_ = !transaction_->done();
}

std::shared_ptr<PelorinConversationElement> PelorinConversationElement::initWithTransaction(
    std::shared_ptr<PelorinPeerTransaction> transaction, uint32_t self_id) {
  return std::make_shared<PelorinConversationElement>(std::move(transaction), self_id);
}

bool PelorinConversationElement::onLeft(uint32_t sender_id, uint32_t recipient_id, uint32_t self_id,
                                        bool from_device) {
  // A self_id of 0 matches no sender, so every row then goes left, even with sender_id 0.
  const bool sent_by_me = self_id != 0 && sender_id == self_id;
  // Sender and recipient cannot separate the sides of a self-transfer, so from_device decides: 7
  // to 7 goes right when true, left when false.
  if (sent_by_me && recipient_id == self_id) return !from_device;
  return !sent_by_me;
}
