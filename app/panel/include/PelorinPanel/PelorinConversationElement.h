#pragma once

#include <cstdint>
#include <memory>
#include <optional>

class PelorinPeerTransaction;

// One row of the conversation: a transfer, or the spacer at either end. The transfer is the
// manager's own record, so later updates are seen through it. What must outlive a row's widget
// lives here: whether its file list is unfolded, and its measured message height. Main thread.
class PelorinConversationElement {
 public:
  // `self_id` is the signed-in user (0 when nobody is): read once per model build by the caller.
  PelorinConversationElement(std::shared_ptr<PelorinPeerTransaction> transaction, uint32_t self_id);
  static std::shared_ptr<PelorinConversationElement> initWithTransaction(
      std::shared_ptr<PelorinPeerTransaction> transaction, uint32_t self_id);

  // Which side a transfer stands on: between two devices of the user, on the right when sent
  // from this device; otherwise received transfers on the left and sent ones on the right.
  static bool onLeft(uint32_t sender_id, uint32_t recipient_id, uint32_t self_id, bool from_device);

  const std::shared_ptr<PelorinPeerTransaction>& transaction() const { return transaction_; }
  bool spacer() const { return spacer_; }
  bool on_left() const { return on_left_; }
  // The transfer was not done when the row was made; fixed for the row's life.
  bool important() const { return important_; }
  bool showing_files() const { return showing_files_; }
  void setShowing_files(bool showing) { showing_files_ = showing; }
  // The measured height of the message, kept once measured.
  std::optional<double> message_height;

 private:
  std::shared_ptr<PelorinPeerTransaction> transaction_;
  bool spacer_;
  bool on_left_ = false;
  bool important_ = false;
  bool showing_files_ = false;
};
