#pragma once

#include "PelorinApp/PAViewController.h"

#include <QString>

// The sign-in form's mode: 0 register, 1 sign in, 2 sign in keeping the error text.
enum PelorinLoginViewMode : int {
  PelorinLoginViewModeRegister = 0,
  PelorinLoginViewModeLogin = 1,
  PelorinLoginViewModeLoginWithError = 2,
};

// What the sign-in form reports to the application controller. Main thread.
class PelorinLoginViewControllerProtocol {
 public:
  virtual ~PelorinLoginViewControllerProtocol() = default;
  // Signed in with e-mail and password (credentials already stored by the form).
  virtual void loginViewDoneLogin(PAViewController* page) = 0;
  // Registered, or signed in through Facebook from the form.
  virtual void loginViewDoneRegister(PAViewController* page) = 0;
  virtual void loginViewWantsClose(PAViewController* page) = 0;
  virtual void loginViewWantsCloseAndQuit(PAViewController* page) = 0;
  virtual void loginViewWantsReportProblem(PAViewController* page) = 0;
  virtual void loginViewWantsCheckForUpdate(PAViewController* page) = 0;
};

// What the application controller calls on the sign-in form beyond the page hooks (the form
// itself is made by the page factory).
class PelorinLoginViewControllerInterface : public PAViewController {
  Q_OBJECT

 public:
  using PAViewController::PAViewController;
  virtual void setMode(PelorinLoginViewMode mode) = 0;
  // Mode 2, no request running, the message as error text; the fields are filled only when both
  // `username` and `password` are non-empty. The password is never logged.
  virtual void showWithError(const QString& message, const QString& username, const QString& password) = 0;
  PAPageKind pageKind() const override { return PAPageKind::Login; }
};
