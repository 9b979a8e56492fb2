/*
 * Checks that signals raised in this process reach a listener's callback in the order they came,
 * including one raised before the listener existed.
 */
#include <platform/desktop/QuitSignals.h>

#include <gtest/gtest.h>

#include <test_wait/WaitUntil.h>

#include <QCoreApplication>

#include <csignal>
#include <vector>

namespace {

TEST(QuitSignals, eachSignalReachesTheMainLoopInOrderEvenWhenItCameBeforeTheListener) {
  ASSERT_TRUE(platform::QuitSignals::install());
  // A signal during the start, before anyone listens: it waits.
  ASSERT_EQ(::raise(SIGTERM), 0);
  std::vector<int> seen;
  platform::QuitSignals listener([&](int signal) { seen.push_back(signal); });
  // No event loop has turned yet, so the constructor itself must hand over the signal that was
  // waiting.
  EXPECT_EQ(seen, std::vector<int>{SIGTERM});

  ASSERT_EQ(::raise(SIGINT), 0);
  ASSERT_EQ(::raise(SIGHUP), 0);
  EXPECT_EQ(seen.size(), 1u) << "handlers only write to the pipe";
  EXPECT_TRUE(test_wait::waitUntil([&] { return seen.size() >= 3; }, std::chrono::seconds(2),
                                   "the three signals are handled"));
  EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
}

}  // namespace
