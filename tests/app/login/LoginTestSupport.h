/*
 * Replaces the outside services of the sign-in pages with recording doubles and lets a test read
 * back what happened. While a LoginServicesScope lives, the process-wide services, keychain,
 * preferences and metrics sink lead to its members. A page that asks for a web sign-in gets a
 * FakeWebLogin writing into a Record the scope also holds, so the test can inspect the request and
 * fire the stored events. Construct the scope before the page under test and let it outlive the
 * page, because the services hold plain pointers into it.
 */
#pragma once

#include "AnimationClock.h"

#include "PelorinLogin/PelorinLoginServices.h"
#include "PelorinLogin/PelorinWebLogin.h"

#include "PelorinApp/PAUserPrefs.h"
#include "PelorinApp/PelorinFacebookWindowControllerInterface.h"
#include "PelorinApp/PelorinKeychain.h"
#include "PelorinApp/PelorinLoginViewControllerInterface.h"
#include "PelorinApp/PelorinMetricsManager.h"

#include "platform/desktop/MemoryClipboard.h"
#include "platform/desktop/MemoryKeychain.h"
#include "platform/desktop/RecordingSystemLog.h"
#include "platform/desktop/RecordingWorkspace.h"

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace login_test {

// A web sign-in the test drives: it records what the controller asked and raises the events the
// helper would send.
class FakeWebLogin : public IWebLogin {
 public:
  // Shared between the fake and the test, so the counts and events stay readable after the fake's
  // owner has destroyed it.
  struct Record {
    int starts = 0;
    int shows = 0;
    int closes = 0;
    QUrl dialog;
    QUrl redirect;
    WebLoginEvents events;
  };

  explicit FakeWebLogin(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  void start(const QUrl& dialog, const QUrl& redirect, WebLoginEvents events) override {
    ++record_->starts;
    record_->dialog = dialog;
    record_->redirect = redirect;
    // Kept for the test to raise later. A second start on the same fake overwrites the URLs and
    // events, while `starts` goes on counting.
    record_->events = std::move(events);
  }
  void show() override { ++record_->shows; }
  void close() override { ++record_->closes; }

 private:
  std::shared_ptr<Record> record_;
};

// The services the sign-in pages use, all recording: workspace, clipboard, a keyring in memory,
// preferences on a temporary file, metrics, and fake web sign-ins (the last one made is
// `web_login`).
class LoginServicesScope {
 public:
  LoginServicesScope() {
    PelorinLoginServices services;
    services.workspace = &workspace;
    services.clipboard = &clipboard;
    // Each call puts a new Record in `web_login`. After two calls `web_logins_made` is 2 and
    // `web_login` is the second one's record; a test that still needs the first must have kept its
    // own pointer.
    services.make_web_login = [this] {
      web_login = std::make_shared<FakeWebLogin::Record>();
      ++web_logins_made;
      return std::make_unique<FakeWebLogin>(web_login);
    };
    PelorinLoginServices::setShared(services);
    PelorinKeychain::setSharedInstance(std::make_shared<PelorinKeychain>(ring, system_log));
    PAUserPrefs::setSharedInstance(
        std::make_shared<PAUserPrefs>(dir.path() + QStringLiteral("/preferences.plist")));
    // Only event names are kept, in order. The sink that was installed before comes back from
    // setSink and is reinstalled by the destructor.
    previous_sink = PelorinMetricsManager::setSink(
        [this](const QString& event, const QString&, const QVariantMap&) { metrics << event; });
  }
  // Runs before the members are destroyed, so nothing shared still points at them afterwards. Only
  // the metrics sink returns to its former value; the rest is emptied, so scopes must not be
  // nested.
  ~LoginServicesScope() {
    PelorinMetricsManager::setSink(previous_sink);
    PAUserPrefs::setSharedInstance(nullptr);
    PelorinKeychain::setSharedInstance(nullptr);
    PelorinLoginServices::setShared({});
    closeAlerts();
  }

  static QList<QMessageBox*> alerts() {
    QList<QMessageBox*> result;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) result << box;
    }
    return result;
  }
  static void closeAlerts() {
    // alerts() has built its list before the first box closes, so closing does not disturb the
    // loop.
    for (QMessageBox* box : alerts()) box->close();
    QCoreApplication::processEvents();
  }

  QTemporaryDir dir;
  platform::RecordingWorkspace workspace;
  platform::MemoryClipboard clipboard;
  std::shared_ptr<platform::MemoryKeychain> ring = std::make_shared<platform::MemoryKeychain>();
  std::shared_ptr<platform::RecordingSystemLog> system_log = std::make_shared<platform::RecordingSystemLog>();
  // Null until the first web sign-in is made.
  std::shared_ptr<FakeWebLogin::Record> web_login;
  int web_logins_made = 0;
  QStringList metrics;
  PelorinMetricsManager::Sink previous_sink;
};

// What the sign-in form told its owner, in order.
class RecordingLoginDelegate : public PelorinLoginViewControllerProtocol {
 public:
  void loginViewDoneLogin(PAViewController*) override { calls << QStringLiteral("doneLogin"); }
  void loginViewDoneRegister(PAViewController*) override { calls << QStringLiteral("doneRegister"); }
  void loginViewWantsClose(PAViewController*) override { calls << QStringLiteral("close"); }
  void loginViewWantsCloseAndQuit(PAViewController*) override { calls << QStringLiteral("quit"); }
  void loginViewWantsReportProblem(PAViewController*) override { calls << QStringLiteral("report"); }
  void loginViewWantsCheckForUpdate(PAViewController*) override { calls << QStringLiteral("update"); }
  QStringList calls;
};

// What the Facebook window told its delegate, in order, as "token:<token>", "error:<domain>:<text>"
// and "cancelled".
class RecordingFacebookDelegate : public PelorinFacebookWindowProtocol {
 public:
  void facebookWindow(PelorinFacebookWindowControllerInterface*, const PelorinFacebookError& error) override {
    // Domain "net" with description "timed out" is recorded as "error:net:timed out".
    calls << QStringLiteral("error:") + error.domain + QLatin1Char(':') + error.description;
  }
  void facebookWindow(PelorinFacebookWindowControllerInterface*, const QString& token) override {
    calls << QStringLiteral("token:") + token;
  }
  void facebookWindowCancelled(PelorinFacebookWindowControllerInterface*) override {
    calls << QStringLiteral("cancelled");
  }
  QStringList calls;
};

}  // namespace login_test
