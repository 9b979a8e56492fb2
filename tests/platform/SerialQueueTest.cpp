/*
 * Checks platform::SerialQueue, which runs blocks one at a time: async() returns at once, sync()
 * waits and hands back the block's result. The tests cover order per thread, results and
 * exceptions, nested calls, and the draining of the queue on destruction.
 */
#include <gtest/gtest.h>
#include <platform/SerialQueue.h>

#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

using platform::SerialQueue;

// A map kept on a serial queue, the way the thread-safe containers use it: writes
// return at once, reads wait, and one thread's operations take effect in order.
TEST(SerialQueue, readsSeeEveryWriteTheSameThreadDispatchedBefore) {
  SerialQueue queue("pelorin.ThreadSafeDictionary-UserModel");
  EXPECT_EQ(queue.label(), "pelorin.ThreadSafeDictionary-UserModel");
  std::map<int, int> map;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        // Each writer has its own key range, so t = 2, i = 7 gives key 2007. Had the write not run
        // before the read, at() would throw.
        queue.async([&, t, i] { map[t * 1000 + i] = i; });
        int const seen = queue.sync([&] { return map.at(t * 1000 + i); });
        EXPECT_EQ(seen, i);
        EXPECT_FALSE(queue.isCurrent());
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(queue.sync([&] { return map.size(); }), 400u);
}

TEST(SerialQueue, syncHandsBackResultsReferencesAndExceptions) {
  SerialQueue queue("sync");
  std::vector<int> values{1, 2, 3};
  // The explicit return type keeps the reference; a deduced one would copy the vector.
  std::vector<int>& same = queue.sync([&]() -> std::vector<int>& { return values; });
  EXPECT_EQ(&same, &values);
  bool ran = false;
  queue.sync([&] { ran = queue.isCurrent(); });
  EXPECT_TRUE(ran);
  EXPECT_THROW(queue.sync([]() -> int { throw std::out_of_range("no such key"); }), std::out_of_range);
  EXPECT_EQ(queue.sync([] { return 7; }), 7);  // still serving after the exception
}

TEST(SerialQueue, syncFromInsideABlockRunsInline) {
  SerialQueue queue("nested");
  // Queued instead of run inline, the inner call would wait for the outer block, which waits for
  // it.
  int const result = queue.sync([&] { return queue.sync([] { return 1; }) + 1; });
  EXPECT_EQ(result, 2);
}

TEST(SerialQueue, destroyingTheQueueRunsTheBlocksAlreadyDispatched) {
  std::vector<int> ran;
  {
    // The inner scope destroys the queue before the vector is read.
    SerialQueue queue("drain");
    for (int i = 0; i < 50; ++i) queue.async([&ran, i] { ran.push_back(i); });
  }
  ASSERT_EQ(ran.size(), 50u);
  EXPECT_EQ(ran.front(), 0);
  EXPECT_EQ(ran.back(), 49);
}
