#pragma once

#include <memory>

class PAViewController;
class PelorinLinkTransaction;
class PelorinUser;

// What the people and links page asks of the application controller. Methods taking a page get
// the page itself. Main thread.
class PelorinMainViewProtocol {
 public:
  virtual ~PelorinMainViewProtocol() = default;
  // Open the conversation with `user`.
  virtual void userGotClicked(std::shared_ptr<PelorinUser> user) = 0;
  // Open the composer for a transfer.
  virtual void sendGotClicked(PAViewController* page) = 0;
  // Open the composer for a link.
  virtual void makeLinkGotClicked(PAViewController* page) = 0;
  // Copy the link to the clipboard, with the copied notice.
  virtual void copyLinkToClipboard(std::shared_ptr<PelorinLinkTransaction> link) = 0;
  virtual void settings(PAViewController* page) = 0;
  virtual void reportAProblem(PAViewController* page) = 0;
  virtual void logout(PAViewController* page) = 0;
  virtual void quit(PAViewController* page) = 0;
};
