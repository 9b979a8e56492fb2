#pragma once

#include "PelorinApp/PAPageFactory.h"

// The program's page factory: makes the pages and windows of every feature library linked into
// the program. A maker whose feature is not part of the program yet makes nothing, and the
// controller then does not open the panel on that page. Main thread only.
class PelorinPageFactory : public PAPageFactory {
 public:
  PelorinPageFactory();
  ~PelorinPageFactory() override;

  std::unique_ptr<PAViewController> makeMainView(PelorinMainViewProtocol* delegate,
                                                 bool for_people_view) override;
  std::unique_ptr<PAViewController> makeConversationView(PelorinConversationViewProtocol* delegate,
                                                         std::shared_ptr<PelorinUser> user) override;
  std::unique_ptr<PAViewController> makeNoConnectionView(PANoConnectionViewProtocol* delegate) override;
  std::unique_ptr<PANotLoggedInViewControllerInterface> makeNotLoggedInView(
      PANotLoggedInViewMode mode, PANotLoggedInViewProtocol* delegate) override;
  std::unique_ptr<PelorinLoginViewControllerInterface> makeLoginView(
      PelorinLoginViewControllerProtocol* delegate, PelorinLoginViewMode mode) override;
  std::unique_ptr<PAGeneralSendControllerInterface> makeGeneralSendController(
      PAGeneralSendControllerProtocol* delegate) override;
  std::unique_ptr<PAReportProblemWindowControllerInterface> makeReportProblemWindow(
      PAReportProblemProtocol* delegate) override;
  std::unique_ptr<PelorinFacebookWindowControllerInterface> makeFacebookWindow(
      PelorinFacebookWindowProtocol* delegate) override;
  std::shared_ptr<PelorinOnboardingWindowInterface> makeOnboardingWindow(
      PelorinOnboardingWindowProtocol* delegate) override;
  PelorinSettingsWindowInterface* settingsWindow() override;
  void uploadContacts() override;
  void forgetWebSignIn() override;

 private:
  class PanelTutorial;
  // The tutorial the empty lists' buttons open.
  std::unique_ptr<PanelTutorial> panel_tutorial_;
};
