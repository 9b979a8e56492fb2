#include "PrivateSessionBus.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>

// The keychain tests run against a private session bus of their own, with or without a keyring
// on it (KEYCHAIN_WITH_KEYRING), made before the first test and ended after the last.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication application(argc, argv);
  platform::test::PrivateSessionBus session;
  if (!::testing::GTEST_FLAG(list_tests) && !session.start(KEYCHAIN_WITH_KEYRING)) {
    std::fprintf(stderr, "the private session did not start: %s\n", qPrintable(session.error()));
    return 1;
  }
  return RUN_ALL_TESTS();
}
