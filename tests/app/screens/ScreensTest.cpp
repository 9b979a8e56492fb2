// Every page and window of the program in its main states, each checked for the layout faults a
// user sees at once (and pictured by `./dev screens`).
#include "ScreenWalk.h"

#include <PelorinApp/PAViewController.h>
#include <PelorinApp/PAWindowController.h>
#include <PelorinLogin/PelorinLoginViewController.h>
#include <PelorinLogin/PelorinLoginViews.h>
#include <PelorinSettings/PelorinSettingsWindow.h>
#include <Vorn/PelorinTransaction.h>
#include <Vorn/PelorinUserManager.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QTest>

using namespace std::chrono_literals;

namespace screens {
namespace {

void type(QLineEdit* field, const QString& text) {
  field->clear();
  QTest::keyClicks(field, text);
}

TEST_F(ScreenWalk, signedOut) {
  start();
  // The first start: the form opens by itself 0.3 s later, on the register tab.
  settleAll();
  settleAll();
  auto* form = dynamic_cast<PelorinLoginViewController*>(controller_->login_view_controller());
  ASSERT_NE(form, nullptr);
  shoot(QStringLiteral("first-start"), panel());

  struct Error {
    const char* name;
    PelorinLoginViewMode mode;
    const char* fullname;
    const char* email;
    const char* password;
  };
  const Error errors[] = {
      {"register-name-missing", PelorinLoginViewModeRegister, "", "new@example.org", "long-enough"},
      {"register-email-invalid", PelorinLoginViewModeRegister, "New Person", "new@", "long-enough"},
      {"register-password-short", PelorinLoginViewModeRegister, "New Person", "new@example.org", "ab"},
      {"register-email-taken", PelorinLoginViewModeRegister, "New Person", "ada@example.org", "long-enough"},
      {"login-email-invalid", PelorinLoginViewModeLogin, "", "ada@", "secret-pass"},
      {"login-wrong-password", PelorinLoginViewModeLogin, "", "ada@example.org", "wrong-pass"},
  };
  for (const Error& error : errors) {
    SCOPED_TRACE(error.name);
    if (error.mode == PelorinLoginViewModeLogin) {
      form->loginTabClicked();
    } else {
      form->registerTabClicked();
    }
    settleAll();
    if (error.mode == PelorinLoginViewModeRegister) type(form->fullname(), QString::fromUtf8(error.fullname));
    type(form->email_address(), QString::fromUtf8(error.email));
    type(form->password(), QString::fromUtf8(error.password));
    QTest::mouseClick(form->action_button(), Qt::LeftButton);
    for (int i = 0; i < 10 && form->running(); ++i) settleAll();
    settleAll();
    EXPECT_TRUE(form->error_message()->isVisible());
    shoot(QStringLiteral("sign-in-error-") + QString::fromLatin1(error.name), panel());
  }
  form->loginTabClicked();
  settleAll();
  shoot(QStringLiteral("sign-in-form"), panel());
}

TEST_F(ScreenWalk, panelPages) {
  startSignedIn();
  controller_->showNotifications();
  settleAll();
  shoot(QStringLiteral("people-empty"), panel());
  controller_->showLinks();
  settleAll();
  shoot(QStringLiteral("links-empty"), panel());

  Peer& grace = addPeer(QStringLiteral("Grace Hopper"));
  Peer& alan = addPeer(QStringLiteral("Alan Turing"));
  Peer& edsger = addPeer(QStringLiteral("Edsger Dijkstra"));
  receive(grace, {{QStringLiteral("holiday.jpg"), 6134169}}, PelorinTransactionStatusFinished);
  receive(alan, {{QStringLiteral("thesis.pdf"), 2100000}, {QStringLiteral("notes.txt"), 4000}},
          PelorinTransactionStatusFinished, QStringLiteral("The chapters you asked for"));
  receive(alan, {{QStringLiteral("machine.mov"), 620000000}}, PelorinTransactionStatusTransferring);
  receive(alan, {{QStringLiteral("slides.key"), 18000000}}, PelorinTransactionStatusWaitingAccept);
  send(edsger, {{QStringLiteral("goto.pdf"), 120000}}, PelorinTransactionStatusFinished);
  poll();
  controller_->showNotifications();
  settleAll();
  shoot(QStringLiteral("people-rows"), panel());

  for (const auto& [name, peer] : {std::pair{"conversation-1", &grace}, std::pair{"conversation-3", &alan}}) {
    controller_->showConversationViewForUser(PelorinUserManager::sharedInstance()->userWithId(peer->id));
    settleAll();
    settleAll();
    shoot(QString::fromLatin1(name), panel());
  }
}

TEST_F(ScreenWalk, settingsPanes) {
  startSignedIn();
  controller_->openPreferences();
  settleAll();
  auto* window = PelorinSettingsWindow::sharedInstance();
  const int toolbar = window->toolbar()->height();
  const auto pane = [&](const char* name, auto click, PelorinSettingsViewController* view) {
    (window->*click)()->trigger();
    settleAll();
    const QSize size = view->startSize().toSize();
    shoot(QString::fromLatin1(name), window, QSize(size.width(), toolbar + size.height()));
  };
  pane("settings-general", &PelorinSettingsWindow::general_button, window->general_view());
  pane("settings-account", &PelorinSettingsWindow::account_button, window->account_view());
  pane("settings-screenshots", &PelorinSettingsWindow::screenshot_button, window->screenshot_view());
}

}  // namespace
}  // namespace screens
