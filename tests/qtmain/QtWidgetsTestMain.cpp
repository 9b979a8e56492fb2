#include "platform/AnimationDriver.h"

#include <gtest/gtest.h>
#include <QApplication>

#include <cstdlib>

// Runs every test on the main thread of a QApplication, for widget tests; offscreen unless the
// environment names a platform (the desktop harness runs tests on xcb). Animations run on the
// platform clock, so a test that sets a ManualClock moves them by advancing it.
int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  platform::AnimationDriver::ensureInstalled();
  return RUN_ALL_TESTS();
}
