/*
 * Stands in for the controller's user interface and turns what the controller does with it into an
 * ordered list of texts. The factory logs each page or window request and hands out a fake, and
 * those fakes that report calls write to the factory's own list through a pointer, so requests and
 * later calls appear in one sequence. The factory must therefore outlive the fakes it made. With
 * has_pages false the makers still log the request but return null, which shows both that the
 * controller asked and how it copes without the page.
 */
#pragma once

// The pages and windows the application controller makes, as a recording page factory gives them:
// every page and call lands in one log the tests read.

#include <PelorinApp/PAGeneralSendControllerInterface.h>
#include <PelorinApp/PAPageFactory.h>
#include <PelorinApp/PAReportProblemWindowControllerInterface.h>
#include <PelorinApp/PAViewController.h>
#include <PelorinApp/PelorinFacebookWindowControllerInterface.h>
#include <PelorinApp/PelorinOnboardingWindow.h>
#include <PelorinApp/PelorinSettingsWindowInterface.h>
#include <Vorn/PelorinUser.h>

#include <QStringList>

#include <memory>

#include <ostream>

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace controller_test {

// One class serves for main, conversation, offline and composer pages, told apart by their kind
// alone. The user is null unless a conversation was made with one.
class FakePage : public PAViewController {
 public:
  FakePage(PAPageKind kind, std::shared_ptr<PelorinUser> user = {}) : kind_(kind), user_(std::move(user)) {
    // A fixed size, so that a page without any content still has known measurements.
    resize(300, 200);
  }
  PAPageKind pageKind() const override { return kind_; }
  std::shared_ptr<PelorinUser> conversationUser() const override { return user_; }

 private:
  PAPageKind kind_;
  std::shared_ptr<PelorinUser> user_;
};

// The current mode is public, so a test can read the state as well as the log. Construction writes
// nothing here, because the factory has already logged the request with its mode.
class FakeLoginPage : public PelorinLoginViewControllerInterface {
 public:
  FakeLoginPage(QStringList* log, PelorinLoginViewMode mode) : log_(log), mode(mode) { resize(300, 200); }
  void setMode(PelorinLoginViewMode value) override {
    mode = value;
    *log_ << QStringLiteral("login mode %1").arg(value);
  }
  // Leaves the mode as it is. The three texts go into one arg() call, which fills the places in a
  // single pass, so a "%2" inside a message or password stays as typed.
  void showWithError(const QString& message, const QString& username, const QString& password) override {
    *log_ << QStringLiteral("login error '%1' '%2' '%3'").arg(message, username, password);
  }

  QStringList* log_;
  PelorinLoginViewMode mode;
};

// Works as the login fake does, but its entries begin with "logging-in" so that the two pages'
// mode changes can be told apart in the log.
class FakeNotLoggedInPage : public PANotLoggedInViewControllerInterface {
 public:
  FakeNotLoggedInPage(QStringList* log, PANotLoggedInViewMode mode) : log_(log), mode(mode) {
    resize(300, 200);
  }
  void setMode(PANotLoggedInViewMode value) override {
    mode = value;
    *log_ << QStringLiteral("logging-in mode %1").arg(value);
  }

  QStringList* log_;
  PANotLoggedInViewMode mode;
};

// A send flow: the composer page it shows is of kind Send.
class FakeSendController : public PAGeneralSendControllerInterface {
 public:
  FakeSendController(QStringList* log, PAGeneralSendControllerProtocol* delegate)
      : log_(log), delegate_(delegate) {}
  // Two paths without a user give "composer files [/a,/b] user none". The entry is written before
  // the page is shown, so anything the delegate logs in response follows it.
  void openWithFiles(const QStringList& paths, std::shared_ptr<PelorinUser> user) override {
    *log_ << QStringLiteral("composer files [%1] user %2")
                 .arg(paths.join(QLatin1Char(',')),
                      user ? QString::number(user->id_()) : QStringLiteral("none"));
    show();
  }
  void openWithNoFileForLink(bool for_link) override {
    *log_ << (for_link ? QStringLiteral("composer for a link") : QStringLiteral("composer for a transfer"));
    show();
  }
  // Opens the overlay without calling show(), so the delegate is given no composer page.
  void filesOverStatusBarIcon() override {
    *log_ << QStringLiteral("favourites overlay");
    favourites_open = true;
  }
  bool favouritesOpen() const override { return favourites_open; }

  // Nothing in this class sets it back to false; a test that needs the overlay closed again writes
  // it directly.
  bool favourites_open = false;

  // Owned here and lent to the delegate as a raw pointer, the same page at every opening. It dies
  // with this controller, so the delegate must not use it afterwards.
  std::unique_ptr<FakePage> page = std::make_unique<FakePage>(PAPageKind::Send);

 private:
  void show() { delegate_->sendController(this, page.get()); }

  QStringList* log_;
  PAGeneralSendControllerProtocol* delegate_;
};

class FakeReportWindow : public PAReportProblemWindowControllerInterface {
 public:
  explicit FakeReportWindow(QStringList* log) : log_(log) {}
  void show() override { *log_ << QStringLiteral("report shown"); }
  void close() override { *log_ << QStringLiteral("report closed"); }

 private:
  QStringList* log_;
};

class FakeFacebookWindow : public PelorinFacebookWindowControllerInterface {
 public:
  explicit FakeFacebookWindow(QStringList* log) : log_(log) {}
  void showWindow() override { *log_ << QStringLiteral("facebook window shown"); }

 private:
  QStringList* log_;
};

class FakeSettingsWindow : public PelorinSettingsWindowInterface {
 public:
  explicit FakeSettingsWindow(QStringList* log) : log_(log) {}
  // Kept so that a test can act as the settings window and call the controller back through it;
  // null until the controller has set it.
  void setDelegate(PelorinSettingsProtocol* value) override { delegate = value; }
  void showWindow() override { *log_ << QStringLiteral("settings shown"); }
  void close() override { *log_ << QStringLiteral("settings closed"); }

  PelorinSettingsProtocol* delegate = nullptr;

 private:
  QStringList* log_;
};

// Makes every page, or none of them (`has_pages` false: no feature is part of the program).
class FakePageFactory : public PAPageFactory {
 public:
  std::unique_ptr<PAViewController> makeMainView(PelorinMainViewProtocol*, bool for_people_view) override {
    // The log entry is the only trace of which view was asked for, as both get a page of kind
    // Main.
    log << (for_people_view ? QStringLiteral("make people page") : QStringLiteral("make links page"));
    return page(PAPageKind::Main);
  }
  std::unique_ptr<PAViewController> makeConversationView(PelorinConversationViewProtocol*,
                                                         std::shared_ptr<PelorinUser> user) override {
    // Must come before the user is moved into the page below, which would leave the pointer null.
    // A missing user is logged as 0.
    log << QStringLiteral("make conversation %1").arg(user ? user->id_() : 0);
    if (!has_pages) return nullptr;
    return std::make_unique<FakePage>(PAPageKind::Conversation, std::move(user));
  }
  std::unique_ptr<PAViewController> makeNoConnectionView(PANoConnectionViewProtocol*) override {
    log << QStringLiteral("make offline page");
    return page(PAPageKind::NoConnection);
  }
  std::unique_ptr<PANotLoggedInViewControllerInterface> makeNotLoggedInView(
      PANotLoggedInViewMode mode, PANotLoggedInViewProtocol*) override {
    log << QStringLiteral("make logging-in page %1").arg(mode);
    if (!has_pages) return nullptr;
    return std::make_unique<FakeNotLoggedInPage>(&log, mode);
  }
  std::unique_ptr<PelorinLoginViewControllerInterface> makeLoginView(PelorinLoginViewControllerProtocol*,
                                                                     PelorinLoginViewMode mode) override {
    log << QStringLiteral("make login %1").arg(mode);
    if (!has_pages) return nullptr;
    return std::make_unique<FakeLoginPage>(&log, mode);
  }
  std::unique_ptr<PAGeneralSendControllerInterface> makeGeneralSendController(
      PAGeneralSendControllerProtocol* delegate) override {
    log << QStringLiteral("make composer");
    if (!has_pages) return nullptr;
    return std::make_unique<FakeSendController>(&log, delegate);
  }
  std::unique_ptr<PAReportProblemWindowControllerInterface> makeReportProblemWindow(
      PAReportProblemProtocol*) override {
    log << QStringLiteral("make report window");
    if (!has_pages) return nullptr;
    return std::make_unique<FakeReportWindow>(&log);
  }
  std::unique_ptr<PelorinFacebookWindowControllerInterface> makeFacebookWindow(
      PelorinFacebookWindowProtocol*) override {
    log << QStringLiteral("make facebook window");
    if (!has_pages) return nullptr;
    return std::make_unique<FakeFacebookWindow>(&log);
  }
  std::shared_ptr<PelorinOnboardingWindowInterface> makeOnboardingWindow(
      PelorinOnboardingWindowProtocol*) override {
    // Null whatever has_pages says, and nothing is logged, so a controller on this factory runs
    // without onboarding.
    return nullptr;
  }
  // The window is a member of the factory, so callers must not delete it, and each call gives the
  // same one with the delegate set earlier.
  PelorinSettingsWindowInterface* settingsWindow() override { return has_pages ? &settings : nullptr; }
  void uploadContacts() override { log << QStringLiteral("upload contacts"); }
  void forgetWebSignIn() override { log << QStringLiteral("forget web sign-in"); }

  // Read at each request, so a test may change it midway; pages already handed out are not
  // affected.
  bool has_pages = true;
  QStringList log;
  // Declared after the log it writes to, so the log is built before it and destroyed after it.
  FakeSettingsWindow settings{&log};

 private:
  std::unique_ptr<PAViewController> page(PAPageKind kind) {
    if (!has_pages) return nullptr;
    return std::make_unique<FakePage>(kind);
  }
};

}  // namespace controller_test
