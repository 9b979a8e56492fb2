#pragma once

#include "PelorinApp/PAViewController.h"

// The logging-in page's mode: 0 "Logging in...", 1 "Trying to login...".
enum PANotLoggedInViewMode : int { PANotLoggedInViewModeLoggingIn = 0, PANotLoggedInViewModeTrying = 1 };

class PAViewController;

// What the logging-in page asks of the application controller. Main thread.
class PANotLoggedInViewProtocol {
 public:
  virtual ~PANotLoggedInViewProtocol() = default;
  // Its QUIT button.
  virtual void notLoggedInViewWantsQuit(PAViewController* page) = 0;
};

// What the application controller calls on the logging-in page beyond the page hooks (the page
// itself is made by the page factory).
class PANotLoggedInViewControllerInterface : public PAViewController {
  Q_OBJECT

 public:
  using PAViewController::PAViewController;
  virtual void setMode(PANotLoggedInViewMode mode) = 0;
  PAPageKind pageKind() const override { return PAPageKind::NotLoggedIn; }
};
