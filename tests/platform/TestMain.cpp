#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>

#include "TestSupport.h"

namespace {

int argc = 1;
char name[] = "platform_tests";
char* argv[] = {name, nullptr};
std::unique_ptr<QCoreApplication> application;

}  // namespace

namespace platform::test {

void destroyApplication() { application.reset(); }

void createApplication() { application = std::make_unique<QCoreApplication>(argc, argv); }

}  // namespace platform::test

// The tests run on the application's main thread and turn its event loop
// themselves, each wait with a time-out.
int main(int count, char** arguments) {
  ::testing::InitGoogleTest(&count, arguments);
  platform::test::createApplication();
  int const result = RUN_ALL_TESTS();
  platform::test::destroyApplication();
  return result;
}
