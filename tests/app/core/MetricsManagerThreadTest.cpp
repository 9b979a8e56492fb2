#include "PelorinApp/PelorinMetricsManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The recipient search reports from its own thread while the main thread reports too, and the
// first reports of a process may race to make the singleton.
TEST(MetricsManagerThreads, reportsFromSeveralThreadsAllArriveWithOneSingleton) {
  std::atomic<int> received{0};
  PelorinMetricsManager::setSink([&](const QString&, const QString&, const QVariantMap&) { ++received; });

  constexpr int kThreads = 4;
  constexpr int kReports = 200;
  std::vector<std::shared_ptr<PelorinMetricsManager>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      seen[t] = PelorinMetricsManager::sharedInstance();
      for (int i = 0; i < kReports; ++i) PelorinMetricsManager::sendMetric(i % 45, {{"n", i}});
    });
  }
  // Swapping the sink while others report must be safe as well.
  for (int i = 0; i < 50; ++i)
    PelorinMetricsManager::setSink([&](const QString&, const QString&, const QVariantMap&) { ++received; });
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(received.load(), kThreads * kReports);
  for (const auto& instance : seen) EXPECT_EQ(instance, seen[0]);
  PelorinMetricsManager::setSink({});
}

}  // namespace
