/*
 * Pins down how the thread-safe dictionary and array behave, mainly where they differ from plain
 * containers. Reads return copies that later changes do not touch, and a null value is stored only
 * by a dictionary made with nil support. Writes made inside an enumeration wait until it has
 * ended, so the block sees one unchanging state. One test runs reads, writes and passes from four
 * threads, relying on the rule that the value stored under a key carries the same number as the
 * key.
 */
#include <Vorn/PelorinThreadSafeArray.h>
#include <Vorn/PelorinThreadSafeDictionary.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A small value whose description() supplies the text that the dictionary prints for an entry.
struct Item {
  explicit Item(int v) : value(v) {}
  int value;
  QString description() const { return QStringLiteral("item %1").arg(value); }
};

using ItemPtr = std::shared_ptr<Item>;
using Dictionary = PelorinThreadSafeDictionary<uint32_t, ItemPtr>;

TEST(ThreadSafeDictionaryTest, readsSeeEarlierWritesAndAbsentKeysGiveNothing) {
  auto map = Dictionary::initWithName(QStringLiteral("UserModel"));
  auto item = std::make_shared<Item>(7);
  map->setObject(item, 7);
  EXPECT_EQ(map->objectForKey(7), item);
  EXPECT_EQ(map->objectForKeyedSubscript(7), item);
  EXPECT_EQ(map->objectForKey(8), nullptr);
  // lookup() tells an absent key from a stored null by its empty optional; objectForKey() gives a
  // null pointer for both.
  EXPECT_FALSE(map->lookup(8).has_value());
  map->removeObjectForKey(7);
  EXPECT_EQ(map->objectForKey(7), nullptr);
  EXPECT_EQ(map->queue_name(), QStringLiteral("org.pelorin.Vorn.ThreadSafeDictionary-UserModel"));
  EXPECT_FALSE(map->nil_support());
}

TEST(ThreadSafeDictionaryTest, snapshotsAndStartingCopiesAreIndependent) {
  Dictionary::Map start{{1, std::make_shared<Item>(1)}};
  auto map = Dictionary::dictionaryWithName(QStringLiteral("m"), start, false);
  // Added to the caller's map after the dictionary was made from it, so a dictionary that shared
  // the map would now have two keys.
  start.emplace(2, std::make_shared<Item>(2));
  EXPECT_EQ(map->allKeys().size(), 1);

  const auto keys = map->allKeys();
  const auto values = map->allValues();
  const auto copy = map->underlying_copy();
  // The three results above were taken before these two changes and must still show only key 1.
  map->setObject(std::make_shared<Item>(3), 3);
  map->removeObjectForKey(1);
  EXPECT_EQ(keys, QList<uint32_t>{1});
  ASSERT_EQ(values.size(), 1);
  EXPECT_EQ(values.first()->value, 1);
  EXPECT_EQ(copy.size(), 1u);
  EXPECT_EQ(map->allKeys(), QList<uint32_t>{3});
  map->removeAllObjects();
  EXPECT_TRUE(map->allValues().isEmpty());
}

TEST(ThreadSafeDictionaryTest, nilSupportKeepsTheNullMarker) {
  auto with = Dictionary::dictionaryWithName(QStringLiteral("with"), true);
  with->setObject(nullptr, 1);
  ASSERT_TRUE(with->lookup(1).has_value());
  // The optional is filled and the pointer inside it is null: the key exists, its value is
  // missing.
  EXPECT_EQ(*with->lookup(1), nullptr);
  EXPECT_EQ(with->allValues().size(), 1);

  auto without = Dictionary::initWithName(QStringLiteral("without"));
  // Without nil support, storing null under a new key leaves no entry at all.
  without->setObject(nullptr, 1);
  EXPECT_FALSE(without->lookup(1).has_value());
  EXPECT_TRUE(without->allKeys().isEmpty());
}

TEST(ThreadSafeDictionaryTest, enumerationMayReadAndItsWritesFollowIt) {
  auto map = Dictionary::initWithName(QStringLiteral("m"));
  for (uint32_t i = 1; i <= 3; ++i) map->setObject(std::make_shared<Item>(static_cast<int>(i)), i);
  int seen = 0;
  map->enumerateKeysAndObjectsUsingBlock([&](const uint32_t& key, const ItemPtr& value, bool&) {
    ++seen;
    EXPECT_EQ(map->objectForKey(key), value);  // a read from inside does not deadlock
    // Keys 1 to 3 each add a key 100 higher and remove themselves. All of this waits for the end
    // of the enumeration, so the block runs 3 times, not for the added keys, and afterwards 101 to
    // 103 remain.
    map->setObject(std::make_shared<Item>(100), key + 100);
    map->removeObjectForKey(key);
    EXPECT_EQ(map->objectForKey(key), value);  // the block does not see its own changes yet
  });
  EXPECT_EQ(seen, 3);
  auto keys = map->allKeys();
  // Sorted first, as the test does not rely on the order in which keys are given.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (QList<uint32_t>{101, 102, 103}));

  int visited = 0;
  map->enumerateKeysAndObjectsUsingBlock([&](const uint32_t&, const ItemPtr&, bool& stop) {
    ++visited;
    // Takes effect after the current call, so one of the three entries is visited.
    stop = true;
  });
  EXPECT_EQ(visited, 1);
}

// A pass without copies: every entry once, ended early by a visitor answering false.
TEST(ThreadSafeDictionaryTest, aPassVisitsEveryEntryOnceAndEndsWhenAsked) {
  auto map = Dictionary::initWithName(QStringLiteral("m"));
  for (uint32_t i = 1; i <= 5; ++i) map->setObject(std::make_shared<Item>(static_cast<int>(i) * 10), i);
  QList<uint32_t> keys;
  // A visitor that returns nothing sees every entry; one that returns bool can end the pass, as
  // below.
  map->forEachEntry([&](const uint32_t& key, const ItemPtr& value) {
    EXPECT_EQ(value->value, static_cast<int>(key) * 10);
    keys.append(key);
  });
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (QList<uint32_t>{1, 2, 3, 4, 5}));

  int visited = 0;
  // The first call counts to 1 and answers true, the second counts to 2 and answers false, so the
  // pass ends with 2 of 5 entries visited.
  map->forEachEntry([&](const uint32_t&, const ItemPtr&) { return ++visited < 2; });
  EXPECT_EQ(visited, 2);
}

// Several entries stored as one change: in order (the last of a key wins), the missing value kept
// only with nil support, and kept until an enumeration ends when stored from inside it.
TEST(ThreadSafeDictionaryTest, severalEntriesAreStoredInOrderAsOneChange) {
  const auto one = std::make_shared<Item>(1);
  const auto two = std::make_shared<Item>(2);
  for (const bool nil_support : {false, true}) {
    auto map = Dictionary::dictionaryWithName(QStringLiteral("m"), nil_support);
    // Key 1 comes twice and must end as two, the later value. Key 2 has a null value, so it is
    // there only in the round with nil support.
    map->setObjects({{1, one}, {2, nullptr}, {1, two}});
    EXPECT_EQ(map->objectForKey(1), two);
    EXPECT_EQ(map->lookup(2).has_value(), nil_support);
  }
  auto map = Dictionary::initWithName(QStringLiteral("m"));
  map->setObject(one, 1);
  map->enumerateKeysAndObjectsUsingBlock([&](const uint32_t&, const ItemPtr&, bool&) {
    // The map holds one entry, so the block runs once. Neither new key can be read until the
    // enumeration is over.
    map->setObjects({{5, one}, {6, two}});
    EXPECT_EQ(map->objectForKey(6), nullptr);
  });
  EXPECT_EQ(map->objectForKey(5), one);
  EXPECT_EQ(map->objectForKey(6), two);
}

TEST(ThreadSafeDictionaryTest, descriptionNamesLabelAndEntries) {
  auto map = Dictionary::initWithName(QStringLiteral("UserModel"));
  map->setObject(std::make_shared<Item>(5), 5);
  const QString text = map->description();
  // The text begins with an address that changes from run to run, so only its start and fixed
  // parts are compared.
  EXPECT_TRUE(text.startsWith(QStringLiteral("<0x"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("org.pelorin.Vorn.ThreadSafeDictionary-UserModel: {")));
  EXPECT_TRUE(text.contains(QStringLiteral("5 = item 5;")));
}

// Readers, writers, enumerations, passes and descriptions at once from several threads: every reader sees
// either nothing or a whole value (ThreadSanitizer checks the rest).
TEST(ThreadSafeDictionaryTest, concurrentUseStaysConsistent) {
  auto map = Dictionary::initWithName(QStringLiteral("m"));
  // Atomic because several threads may set it at the same time; it is checked once, after they
  // have ended.
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop changes it while the threads run. The map and the flag can be
    // captured by reference, since both outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Only 50 keys for 2000 rounds, so the threads keep meeting on the same entries.
        const uint32_t key = static_cast<uint32_t>(i % 50);
        // Adding t shifts the threads against each other: in round 0 thread 0 stores, thread 1
        // removes, thread 2 reads and thread 3 enumerates, all on key 0.
        switch ((i + t) % 6) {
          case 0:
            map->setObject(std::make_shared<Item>(static_cast<int>(key)), key);
            break;
          case 1:
            map->removeObjectForKey(key);
            break;
          case 2:
            // Null is a correct answer here, as another thread may have removed the key. A pointer
            // that was returned keeps its item alive even if the entry goes away meanwhile.
            if (auto item = map->objectForKey(key); item && item->value != static_cast<int>(key)) bad = true;
            break;
          case 3:
            map->enumerateKeysAndObjectsUsingBlock([&](const uint32_t& k, const ItemPtr& v, bool&) {
              if (v->value != static_cast<int>(k)) bad = true;
            });
            break;
          case 4:
            map->forEachEntry([&](const uint32_t& k, const ItemPtr& v) {
              if (v->value != static_cast<int>(k)) bad = true;
            });
            break;
          default:
            (void)map->description();
            break;
        }
      }
    });
  }
  // A std::thread destroyed while still joinable ends the program, and the flag is final only
  // after all have finished.
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(bad);
}

TEST(ThreadSafeArrayTest, keepsOrderAndRemovesEveryEqualElement) {
  auto array = PelorinThreadSafeArray<QString>::initWithName(QStringLiteral("a"));
  for (const char* s : {"x", "y", "x", "z"}) array->addObject(QString::fromLatin1(s));
  // The array is now w, x, y, x, z, which gives the count of 5 and puts the first x at index 1.
  array->insertObject(QStringLiteral("w"), 0);
  EXPECT_EQ(array->count(), 5u);
  EXPECT_EQ(array->indexOfObject(QStringLiteral("x")), 1);
  EXPECT_EQ(array->indexOfObject(QStringLiteral("q")), PelorinThreadSafeArray<QString>::NotFound);
  array->removeObject(QStringLiteral("x"));
  EXPECT_EQ(array->underlying_array(), (QStringList{"w", "y", "z"}));
  // From w, y, z this makes w, Y, z, and removing index 0 then leaves Y, z.
  array->replaceObjectAtIndex(1, QStringLiteral("Y"));
  array->removeObjectAtIndex(0);
  array->removeObjectAtIndex(9);  // outside: nothing happens
  EXPECT_EQ(array->objectAtIndexedSubscript(0), QStringLiteral("Y"));
  // Reading past the end gives a default-constructed element, here a null string, so the result
  // alone does not tell a missing element from an empty one.
  EXPECT_EQ(array->objectAtIndex(5), QString());
  QStringList seen;
  array->enumerateObjectsUsingBlock([&](const QString& v, uint64_t, bool&) { seen << v; });
  EXPECT_EQ(seen, (QStringList{"Y", "z"}));
  array->removeAllObjects();
  EXPECT_EQ(array->count(), 0u);
  EXPECT_TRUE(array->description().contains(QStringLiteral("org.pelorin.Vorn.ThreadSafeArray-a")));
}

}  // namespace
