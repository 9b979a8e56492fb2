#pragma once

#include <QString>

#include <cstdint>

class PelorinFacebookWindowControllerInterface;

// An error of the Facebook sign-in window: the "error" value of Facebook's redirect (domain
// "facebook", the value as description), or the window's own failure (domain "web-login": the
// helper program missing or ended, the page not loading, no answer in time).
struct PelorinFacebookError {
  QString domain;
  int64_t code = 0;
  QString description;
};

// What the Facebook sign-in window reports to its delegate. Main thread.
class PelorinFacebookWindowProtocol {
 public:
  virtual ~PelorinFacebookWindowProtocol() = default;
  // facebookWindow:gotError:
  virtual void facebookWindow(PelorinFacebookWindowControllerInterface* window,
                              const PelorinFacebookError& error) = 0;
  // facebookWindow:gotToken: (the token is never logged)
  virtual void facebookWindow(PelorinFacebookWindowControllerInterface* window, const QString& token) = 0;
  // The user closed the window before the sign-in ended: nothing else is reported.
  virtual void facebookWindowCancelled(PelorinFacebookWindowControllerInterface* /*window*/) {}
};

// What the application controller calls on the Facebook sign-in window (made by the page
// factory).
class PelorinFacebookWindowControllerInterface {
 public:
  virtual ~PelorinFacebookWindowControllerInterface() = default;
  // Loads the sign-in dialog hidden and shows the window only when the page needs the user.
  virtual void showWindow() = 0;
};
