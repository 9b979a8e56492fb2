/*
 * Checks platform::ResettableSingleton, a slot that makes a shared object on first use and a fresh
 * one after a reset. A global counter numbers the Manager objects, which tells the tests how many
 * were made and which one they hold. One test walks through the life cycle on a single thread; the
 * others race first uses, and uses against resets.
 */
#include <gtest/gtest.h>
#include <platform/ResettableSingleton.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> made{0};

struct Manager {
  Manager() : generation(++made) {}
  int const generation;
};

}  // namespace

TEST(ResettableSingleton, makesOnFirstUseAndAfreshAfterReset) {
  made = 0;
  platform::ResettableSingleton<Manager> slot;
  EXPECT_EQ(slot.peek(), nullptr);
  EXPECT_EQ(made, 0);

  auto first = slot.instance();
  EXPECT_EQ(slot.instance(), first);
  EXPECT_EQ(slot.peek(), first);
  EXPECT_EQ(made, 1);

  // Both reset() and set() hand back the instance they displace.
  EXPECT_EQ(slot.reset(), first);
  EXPECT_EQ(slot.peek(), nullptr);
  EXPECT_EQ(first->generation, 1);  // a holder keeps a live object

  auto second = slot.instance();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->generation, 2);

  auto own = std::make_shared<Manager>();
  EXPECT_EQ(slot.set(own), second);
  EXPECT_EQ(slot.instance(), own);
}

TEST(ResettableSingleton, threadsRacingForTheFirstUseShareOneInstance) {
  made = 0;
  platform::ResettableSingleton<Manager> slot;
  std::atomic<bool> go{false};
  std::vector<std::shared_ptr<Manager>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The threads spin until all have been started, so their first calls fall close together. Each
    // writes its own element of a presized vector, which needs no lock.
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      seen[i] = slot.instance();
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(made, 1);
  for (auto const& instance : seen) EXPECT_EQ(instance, seen.front());
}

// Resets racing uses: every caller gets a live object, and each use stays valid
// while the caller holds it (ThreadSanitizer and AddressSanitizer watch this).
TEST(ResettableSingleton, holdersKeepTheirInstanceWhileOthersReset) {
  platform::ResettableSingleton<Manager> slot;
  std::vector<std::thread> threads;
  std::atomic<int> nulls{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        auto held = slot.instance();
        if (!held) {
          ++nulls;
          continue;
        }
        // Staggers the resets: thread 0 resets at i = 0, 3, 6, thread 1 at 2, 5, 8.
        if ((i + t) % 3 == 0) slot.reset();
        if (held->generation <= 0) ++nulls;  // read after the reset: still ours
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(nulls, 0);
}
