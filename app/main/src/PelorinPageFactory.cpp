#include "PelorinPageFactory.h"

#include "PelorinApp/PAGeneralSendController.h"
#include "PelorinApp/PAReportProblemWindowController.h"
#include "PelorinApp/PAViewController.h"
#include "PelorinApp/PelorinFacebookWindowController.h"
#include "PelorinApp/PelorinOnboardingWindow.h"
#include "PelorinApp/PelorinSettingsWindow.h"
#include "PelorinSettings/PelorinSettingsWindow.h"

// Each feature fills in its own makers when its library joins the program (app/main's link line).

PelorinPageFactory::PelorinPageFactory() = default;

PelorinPageFactory::~PelorinPageFactory() = default;

// The people and links page, and the conversation (the panel's pages).
std::unique_ptr<PAViewController> PelorinPageFactory::makeMainView(PelorinMainViewProtocol*, bool) {
  return nullptr;
}

std::unique_ptr<PAViewController> PelorinPageFactory::makeConversationView(PelorinConversationViewProtocol*,
                                                                           std::shared_ptr<PelorinUser>) {
  return nullptr;
}

std::unique_ptr<PAViewController> PelorinPageFactory::makeNoConnectionView(PANoConnectionViewProtocol*) {
  return nullptr;
}

// The logging-in page and the sign-in form.
std::unique_ptr<PANotLoggedInViewControllerInterface> PelorinPageFactory::makeNotLoggedInView(
    PANotLoggedInViewMode, PANotLoggedInViewProtocol*) {
  return nullptr;
}

std::unique_ptr<PelorinLoginViewControllerInterface> PelorinPageFactory::makeLoginView(
    PelorinLoginViewControllerProtocol*, PelorinLoginViewMode) {
  return nullptr;
}

// The send flow.
std::unique_ptr<PAGeneralSendControllerInterface> PelorinPageFactory::makeGeneralSendController(
    PAGeneralSendControllerProtocol*) {
  return nullptr;
}

// The report-a-problem and Facebook windows.
std::unique_ptr<PAReportProblemWindowControllerInterface> PelorinPageFactory::makeReportProblemWindow(
    PAReportProblemProtocol*) {
  return nullptr;
}

std::unique_ptr<PelorinFacebookWindowControllerInterface> PelorinPageFactory::makeFacebookWindow(
    PelorinFacebookWindowProtocol*) {
  return nullptr;
}

// The tutorial window.
std::shared_ptr<PelorinOnboardingWindowInterface> PelorinPageFactory::makeOnboardingWindow(
    PelorinOnboardingWindowProtocol*) {
  return nullptr;
}

// The settings window.
PelorinSettingsWindowInterface* PelorinPageFactory::settingsWindow() {
  return PelorinSettingsWindow::sharedInstance();
}

// The address book's contact upload.
void PelorinPageFactory::uploadContacts() {}
