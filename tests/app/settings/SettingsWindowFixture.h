/*
 * Gives each settings test a window over its own FakeSession, with animation time moved by hand.
 * SetUp installs the services before shownWindow asks for the shared window, attaches the
 * recording delegate and shows it. TearDown drops that window, so nothing is carried into the next
 * test.
 */
#pragma once

#include "PelorinSettings/PelorinSettingsWindow.h"

#include "AnimationClock.h"
#include "SettingsFakes.h"

#include <gtest/gtest.h>

#include <chrono>

namespace settings_test {

using namespace std::chrono_literals;

// The window's delegate: answers and records the general pane's requests.
class RecordingDelegate : public PelorinSettingsProtocol {
 public:
  bool pelorinInLoginItems(PelorinSettingsWindowInterface* window) override {
    // Each request adds one sender and one call, so equal indexes belong together until a test
    // clears one of the lists.
    senders.push_back(window);
    calls << QStringLiteral("inLoginItems");
    return in_login_items;
  }
  void setPelorinInLoginItems(PelorinSettingsWindowInterface* window, bool value) override {
    senders.push_back(window);
    // The bool is formatted as a number, so true is recorded as "setInLoginItems 1" and false as
    // "setInLoginItems 0".
    calls << QStringLiteral("setInLoginItems %1").arg(value);
  }
  bool stayAwake(PelorinSettingsWindowInterface* window) override {
    senders.push_back(window);
    calls << QStringLiteral("stayAwake");
    return stay_awake;
  }
  void setStayAwake(PelorinSettingsWindowInterface* window, bool value) override {
    senders.push_back(window);
    calls << QStringLiteral("setStayAwake %1").arg(value);
  }
  void checkForUpdate(PelorinSettingsWindowInterface* window) override {
    senders.push_back(window);
    calls << QStringLiteral("checkForUpdate");
  }
  bool in_login_items = true;
  bool stay_awake = false;
  QStringList calls;
  std::vector<PelorinSettingsWindowInterface*> senders;
};

class SettingsWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    session->me = settings_test::makeUser(7, QStringLiteral("Ann Smith"), QStringLiteral("ann"));
    PelorinSettingsWindow::setServices(settings_test::servicesFor(session));
  }
  void TearDown() override {
    PelorinSettingsWindow::dropSharedInstance();
    // Lets timed work left by the drop run out while the session and delegate still exist.
    clock.advance(500ms);
  }

  // Sets the delegate on each call, since a window built after a drop has none yet. The 150 ms
  // carry the showing through to full opacity.
  PelorinSettingsWindow* shownWindow() {
    auto* window = PelorinSettingsWindow::sharedInstance();
    window->setDelegate(&delegate);
    window->showWindow();
    clock.advance(150ms);
    return window;
  }

  // Declared first, so it is destroyed after the session and the delegate.
  pa_test::AnimationClock clock;
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
  RecordingDelegate delegate;
};

}  // namespace settings_test
