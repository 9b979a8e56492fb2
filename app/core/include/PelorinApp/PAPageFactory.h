#pragma once

#include "PelorinApp/PANotLoggedInViewControllerInterface.h"
#include "PelorinApp/PelorinLoginViewControllerInterface.h"

#include <memory>

class PAGeneralSendControllerInterface;
class PAGeneralSendControllerProtocol;
class PANoConnectionViewProtocol;
class PAReportProblemProtocol;
class PAReportProblemWindowControllerInterface;
class PAViewController;
class PelorinConversationViewProtocol;
class PelorinFacebookWindowControllerInterface;
class PelorinFacebookWindowProtocol;
class PelorinMainViewProtocol;
class PelorinOnboardingWindowInterface;
class PelorinOnboardingWindowProtocol;
class PelorinSettingsWindowInterface;
class PelorinUser;

// Makes every page and window of the features for the application controller, which never
// includes a feature's header: the program implements it with the feature libraries. Delegates
// are not owned; each must outlive what is made for it. Main thread only.
class PAPageFactory {
 public:
  virtual ~PAPageFactory() = default;

  // The people page (true) or the links page (false).
  virtual std::unique_ptr<PAViewController> makeMainView(PelorinMainViewProtocol* delegate,
                                                         bool for_people_view) = 0;
  // The conversation with `user`; the page answers conversationUser() with it.
  virtual std::unique_ptr<PAViewController> makeConversationView(PelorinConversationViewProtocol* delegate,
                                                                 std::shared_ptr<PelorinUser> user) = 0;
  // The offline page.
  virtual std::unique_ptr<PAViewController> makeNoConnectionView(PANoConnectionViewProtocol* delegate) = 0;
  // The logging-in page.
  virtual std::unique_ptr<PANotLoggedInViewControllerInterface> makeNotLoggedInView(
      PANotLoggedInViewMode mode, PANotLoggedInViewProtocol* delegate) = 0;
  // The sign-in form.
  virtual std::unique_ptr<PelorinLoginViewControllerInterface> makeLoginView(
      PelorinLoginViewControllerProtocol* delegate, PelorinLoginViewMode mode) = 0;
  // A send coordinator for one send flow.
  virtual std::unique_ptr<PAGeneralSendControllerInterface> makeGeneralSendController(
      PAGeneralSendControllerProtocol* delegate) = 0;
  virtual std::unique_ptr<PAReportProblemWindowControllerInterface> makeReportProblemWindow(
      PAReportProblemProtocol* delegate) = 0;
  virtual std::unique_ptr<PelorinFacebookWindowControllerInterface> makeFacebookWindow(
      PelorinFacebookWindowProtocol* delegate) = 0;
  // A new tutorial window telling `delegate` when it closed (shared: its pending close notice
  // keeps it alive until the notice has run).
  virtual std::shared_ptr<PelorinOnboardingWindowInterface> makeOnboardingWindow(
      PelorinOnboardingWindowProtocol* delegate) = 0;
  // The shared settings window (made at first use, dropped by the feature after sign-out).
  virtual PelorinSettingsWindowInterface* settingsWindow() = 0;
  // The address-book manager's contact upload (returns at once; the work runs in the background).
  virtual void uploadContacts() = 0;
  // The user signed out from the program: the Facebook sign-in's web session (its cookies) is
  // deleted, so the next person at the machine is not signed in as the last one.
  virtual void forgetWebSignIn() = 0;
};
