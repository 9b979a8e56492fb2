// Snapshots: prefix search with Unicode case folding, the address look-up, and readers on three
// threads while the source is replaced.

#include <platform/desktop/AddressBook.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using platform::AddressBookPerson;
using platform::AddressBookSnapshot;
using Field = AddressBookSnapshot::Field;

// The addresses are taken by value and moved in; left out, they give a person without any.
AddressBookPerson person(const QString& first, const QString& last, QStringList emails = {}) {
  AddressBookPerson p;
  p.first_name = first;
  p.last_name = last;
  p.emails = std::move(emails);
  return p;
}

// Results are indices into the people as given, in ascending order. "ANA" finds 0 and 2 by first
// name, while person 3 has Ana as the last name and turns up only in that field's search.
TEST(AddressBookSnapshot, findsPrefixesWithUnicodeCaseFoldingInPeopleOrder) {
  const AddressBookSnapshot snapshot({person("Ana", QString::fromUtf8("Stra\xc3\x9f"
                                                                      "e")),
                                      person(QString::fromUtf8("\xc3\x89milie"), "Zola"),
                                      person("anabel", "STRASSER"), person("Bo", "Ana")});
  EXPECT_EQ(snapshot.prefixSearch(Field::firstName, "ANA"), (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(snapshot.prefixSearch(Field::firstName, QString::fromUtf8("\xc3\xa9")),
            (std::vector<uint32_t>{1}))
      << "accented capitals fold";
  EXPECT_EQ(snapshot.prefixSearch(Field::lastName, QString::fromUtf8("STRA\xc3\x9f")),
            (std::vector<uint32_t>{0}))
      << "simple folding: a sharp s matches itself, not ss";
  // Person 0 is spelt with a sharp s, which does not fold to ss, so STRASSER alone matches.
  EXPECT_EQ(snapshot.prefixSearch(Field::lastName, "strass"), (std::vector<uint32_t>{2}));
  EXPECT_EQ(snapshot.prefixSearch(Field::lastName, "ana"), (std::vector<uint32_t>{3}));
  EXPECT_TRUE(snapshot.prefixSearch(Field::firstName, "").empty());
  EXPECT_TRUE(snapshot.prefixSearch(Field::firstName, "x").empty());
  EXPECT_TRUE(snapshot.prefixSearch(Field::firstName, "nab").empty()) << "a prefix, not a substring";
}

// The second person's second address is the one looked for, so the search must go past the first
// address and ignore case. An unknown or empty address gives no index, not index 0.
TEST(AddressBookSnapshot, findsThePersonOfAnAddressByEqualityNotPrefix) {
  const AddressBookSnapshot snapshot({person("Al", "X", {"al@x.com"}),
                                      person("Alice", "Y", {"other@y.org", "AL@X.CO"}),
                                      person("Dup", "Z", {"al@x.com"})});
  EXPECT_EQ(snapshot.personForEmail("al@x.co"), 1u) << "al@x.co is not al@x.com";
  // Persons 0 and 2 share this address, and the lower index is returned.
  EXPECT_EQ(snapshot.personForEmail("  Al@X.com "), 0u) << "trimmed, case folded, first person wins";
  EXPECT_EQ(snapshot.personForEmail("al@x"), std::nullopt);
  EXPECT_EQ(snapshot.personForEmail(""), std::nullopt);
}

TEST(AddressBookSnapshot, threeReadersKeepTheirSnapshotsWhileTheSourceIsReplaced) {
  std::vector<AddressBookPerson> people;
  for (int i = 0; i < 2000; ++i)
    people.push_back(person(QStringLiteral("First%1").arg(i), "Last", {"a@b.c"}));
  platform::InMemoryAddressBook book(people);
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  auto reader = [&] {
    while (!done) {
      // Holding the snapshot for the whole round keeps its people and index together, whatever the
      // main thread replaces meanwhile.
      const auto snapshot = book.snapshot();
      if (!snapshot) continue;
      const std::size_t size = snapshot->people().size();
      const auto found = snapshot->prefixSearch(Field::firstName, "first1");
      // Every snapshot is whole: its index agrees with its own people.
      for (uint32_t index : found)
        if (index >= size || !snapshot->people()[index].first_name.startsWith("First1")) ++failures;
    }
  };
  std::thread a(reader), b(reader), c(reader);
  // Each new name starts with "First1", so the readers' result grows as the source does. Rounds 0,
  // 5, 10 and 15 also release the book under the readers.
  for (int round = 0; round < 20; ++round) {
    people.push_back(person(QStringLiteral("First1x%1").arg(round), "New"));
    book.setPeople(people);
    if (round % 5 == 0) book.release();
  }
  // Must precede the joins, since the readers loop until they see it.
  done = true;
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(failures.load(), 0);
  // 2000 people at the start and one more in each of 20 rounds.
  EXPECT_EQ(book.snapshot()->people().size(), 2020u);
  EXPECT_GE(book.loads(), 2);
}

}  // namespace
