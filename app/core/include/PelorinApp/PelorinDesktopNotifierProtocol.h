#pragma once

#include <cstdint>

class PelorinDesktopNotifier;

// What the desktop notifier hands back when the user acts on one of its notices (the application
// controller answers it). Main thread.
class PelorinDesktopNotifierProtocol {
 public:
  virtual ~PelorinDesktopNotifierProtocol() = default;

  // The body of a transfer's notice was clicked.
  virtual void desktopNotifierHadClickNotificationForTransactionId(PelorinDesktopNotifier* notifier,
                                                                   uint32_t transaction_id) = 0;
  // The Accept button of an incoming transfer's notice was used.
  virtual void desktopNotifierHadAcceptTransaction(PelorinDesktopNotifier* notifier,
                                                   uint32_t transaction_id) = 0;
  // A link's notice was clicked.
  virtual void desktopNotifierHadClickNotificationForLinkId(PelorinDesktopNotifier* notifier,
                                                            uint32_t link_id) = 0;
  // A notice of this run that names neither a transfer nor a link was clicked.
  virtual void desktopNotifierHadClickApplicationUpdatedNotification(PelorinDesktopNotifier* notifier) = 0;
};
