/*
 * Makes the concrete pages and windows of the feature libraries and hands them out behind their
 * interfaces, so the rest of the program need not know the classes. Most makers pass the caller's
 * delegate on and give the result away, while settingsWindow() returns a shared instance. The
 * factory itself keeps one thing, the tutorial that the main views' lists open. Those views and
 * the settings window hold callbacks that point back into the factory, so it has to outlive any
 * use of them.
 */
#include "PelorinPageFactory.h"

#include "PelorinApp/PAGeneralSendControllerInterface.h"
#include "PelorinApp/PAReportProblemWindowControllerInterface.h"
#include "PelorinApp/PAViewController.h"
#include "PelorinApp/PelorinFacebookWindowControllerInterface.h"
#include "PelorinApp/PelorinOnboardingWindow.h"
#include "PelorinApp/PelorinSettingsWindowInterface.h"
#include "PelorinLogin/PANotLoggedInViewController.h"
#include "PelorinLogin/PAReportProblemWindowController.h"
#include "PelorinLogin/PelorinFacebookWindowController.h"
#include "PelorinLogin/PelorinLoginServices.h"
#include "PelorinLogin/PelorinLoginViewController.h"
#include "PelorinLogin/PelorinWebLogin.h"
#include "PelorinLogin/WebLoginProfile.h"
#include "PelorinOnboarding/PelorinOnboardingWindowController.h"
#include "PelorinPanel/PANoConnectionViewController.h"
#include "PelorinPanel/PelorinConversationViewController.h"
#include "PelorinPanel/PelorinMainViewController.h"
#include "PelorinSend/PAGeneralSendController.h"
#include "PelorinSend/PelorinAddressBookManager.h"
#include "PelorinSettings/PelorinSettingsWindow.h"

#include <platform/MainThread.h>
#include <platform/desktop/DesktopWorkspace.h>
#include <platform/desktop/SystemClipboard.h>

// Each feature fills in its own makers when its library joins the program (app/main's link line).

// The people and links page, and the conversation (the panel's pages).
namespace {

// The desktop services the panel's pages reach; stateless, shared by every page.
platform::Workspace* panelWorkspace() {
  // Made at the first call and kept until the process ends, so the pointer handed to the pages
  // stays valid however long they live.
  static platform::DesktopWorkspace workspace;
  return &workspace;
}

PelorinLinkServices panelServices() {
  // Static for the same reason: the returned struct carries only the clipboard's address and is
  // copied into pages that outlive this call.
  static platform::SystemClipboard clipboard;
  PelorinLinkServices services;
  services.workspace = panelWorkspace();
  services.clipboard = &clipboard;
  services.web_login_token = PelorinLinkServices::frameworkTokenRequest();
  return services;
}

}  // namespace

// One tutorial window at a time for the lists' buttons, kept until 0.1 s after it reports its
// closing (and dropped with the factory, before the application object).
class PelorinPageFactory::PanelTutorial : public PelorinOnboardingWindowProtocol {
 public:
  explicit PanelTutorial(PelorinPageFactory* factory) : factory_(factory) {}
  ~PanelTutorial() override {
    // The delayed reset captures this object, so it is withdrawn before the members go.
    platform::cancelDelayedCalls(this);
    // The window is shared, so another holder could keep it alive past this point; it must not go
    // on reporting to a delegate that is gone.
    if (window_) window_->setDelegate(nullptr);
  }
  void open() {
    // A window that is still held is shown again rather than made twice. The factory may also
    // answer with none, and then nothing opens.
    if (!window_) window_ = factory_->makeOnboardingWindow(this);
    if (window_) window_->showWindow();
  }
  void onboardingWindowDidClose(PelorinOnboardingWindowInterface*) override {
    // The window is still inside the call that reports its closing. Resetting the pointer here
    // could destroy it in the middle of its own code, so that waits for a later turn of the loop.
    platform::postToMainAfter(
        std::chrono::milliseconds(100), [this] { window_.reset(); }, this);
  }

 private:
  PelorinPageFactory* factory_;
  std::shared_ptr<PelorinOnboardingWindowInterface> window_;
};

PelorinPageFactory::PelorinPageFactory() = default;

// Defined here and not in the header because deleting the tutorial needs the full PanelTutorial
// class, which only this file has.
PelorinPageFactory::~PelorinPageFactory() = default;

std::unique_ptr<PAViewController> PelorinPageFactory::makeMainView(PelorinMainViewProtocol* delegate,
                                                                   bool for_people_view) {
  auto page = std::make_unique<PelorinMainViewController>(delegate, for_people_view, panelServices());
  // Made with the first main view and kept for the later ones, so their buttons share one tutorial
  // window.
  if (!panel_tutorial_) panel_tutorial_ = std::make_unique<PanelTutorial>(this);
  // The pointer is not owning. It stays good because panel_tutorial_, once set, is not replaced
  // while the factory lives.
  const auto open = [tutorial = panel_tutorial_.get()] { tutorial->open(); };
  page->transaction_controller()->setTutorialOpener(open);
  page->link_controller()->setTutorialOpener(open);
  return page;
}

std::unique_ptr<PAViewController> PelorinPageFactory::makeConversationView(
    PelorinConversationViewProtocol* delegate, std::shared_ptr<PelorinUser> user) {
  // The page takes over the caller's share of the user, and reaches the desktop through the same
  // workspace as the main view.
  return std::make_unique<PelorinConversationViewController>(
      delegate, std::move(user), PelorinConversationServices::application(panelWorkspace()));
}

std::unique_ptr<PAViewController> PelorinPageFactory::makeNoConnectionView(
    PANoConnectionViewProtocol* delegate) {
  return std::make_unique<PANoConnectionViewController>(delegate);
}

// The logging-in page and the sign-in form.
std::unique_ptr<PANotLoggedInViewControllerInterface> PelorinPageFactory::makeNotLoggedInView(
    PANotLoggedInViewMode mode, PANotLoggedInViewProtocol* delegate) {
  return std::make_unique<PANotLoggedInViewController>(mode, delegate);
}

std::unique_ptr<PelorinLoginViewControllerInterface> PelorinPageFactory::makeLoginView(
    PelorinLoginViewControllerProtocol* delegate, PelorinLoginViewMode mode) {
  return std::make_unique<PelorinLoginViewController>(delegate, mode);
}

// The send flow.
std::unique_ptr<PAGeneralSendControllerInterface> PelorinPageFactory::makeGeneralSendController(
    PAGeneralSendControllerProtocol* delegate) {
  return std::make_unique<PAGeneralSendController>(delegate);
}

// The report-a-problem and Facebook windows.
std::unique_ptr<PAReportProblemWindowControllerInterface> PelorinPageFactory::makeReportProblemWindow(
    PAReportProblemProtocol* delegate) {
  return std::make_unique<PAReportProblemWindowController>(delegate);
}

std::unique_ptr<PelorinFacebookWindowControllerInterface> PelorinPageFactory::makeFacebookWindow(
    PelorinFacebookWindowProtocol* delegate) {
  // The web sign-in is obtained here and goes in at construction, so how it is run is settled by
  // the login services and not by the window.
  const PelorinLoginServices services = PelorinLoginServices::shared();
  return std::make_unique<PelorinFacebookWindowController>(delegate, services.make_web_login());
}

// The tutorial window.
std::shared_ptr<PelorinOnboardingWindowInterface> PelorinPageFactory::makeOnboardingWindow(
    PelorinOnboardingWindowProtocol* delegate) {
  // Serves both the lists' tutorial and the settings window's general pane, each with its own
  // delegate to hear of the closing.
  return PelorinOnboardingWindowController::makeOnboardingWindow(delegate);
}

// The settings window.
PelorinSettingsWindowInterface* PelorinPageFactory::settingsWindow() {
  // The services have to be in place before sharedInstance() is first asked for the window. Once
  // the instance exists they are left alone, and later calls only return it.
  if (!PelorinSettingsWindow::hasSharedInstance()) {
    // The general pane plays the tutorial through this factory.
    PelorinSettingsServices services = PelorinSettingsServices::defaults();
    // Starts from the defaults and replaces this one maker. The callback holds the factory's
    // address, so it must not be called after the factory is gone.
    services.makeOnboardingWindow = [this](PelorinOnboardingWindowProtocol* delegate) {
      return makeOnboardingWindow(delegate);
    };
    PelorinSettingsWindow::setServices(std::move(services));
  }
  // The window is shared, not given away: the caller must not delete it.
  return PelorinSettingsWindow::sharedInstance();
}

// The address book's contact upload.
void PelorinPageFactory::uploadContacts() { PelorinAddressBookManager::sharedInstance()->uploadContacts(); }

// The web sign-in's cookies, at sign-out.
void PelorinPageFactory::forgetWebSignIn() { web_login_profile::remove(); }
