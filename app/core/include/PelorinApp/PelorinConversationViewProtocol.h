#pragma once

#include <memory>

class PAViewController;
class PelorinUser;

// What the conversation page asks of the application controller. Main thread.
class PelorinConversationViewProtocol {
 public:
  virtual ~PelorinConversationViewProtocol() = default;
  // conversationView:wantsTransferForUser: open the composer for `user` (offline page when not
  // connected).
  virtual void conversationView(PAViewController* page, std::shared_ptr<PelorinUser> user) = 0;
  // Back to the people page.
  virtual void conversationViewWantsBack(PAViewController* page) = 0;
};
