#include <gtest/gtest.h>
#include <QGuiApplication>

#include <cstdlib>

// Runs every test on the Qt main thread; tests drive the event loop themselves
// (QCoreApplication::processEvents) with a time-out on every wait.
int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
