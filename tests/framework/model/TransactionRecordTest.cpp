// Transfer records without a session: statuses, creation, merges, ordering, equality,
// the remaining-time estimate and custom-domain links.

#include <Vorn/PelorinAccountManager.h>
#include <Vorn/PelorinLinkTransaction.h>
#include <Vorn/PelorinPeerTransaction.h>
#include <Vorn/PelorinTime.h>

#include <platform/ManualClock.h>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// Builds transfer records from plain Init values and checks what they report, with no signed-in
// session. peer() and link() supply the baseline, and a test changes the fields it is about, then
// creates a record or merges a second one into it with updateWithTransaction. Tests that depend on
// time install a manual clock, so creation times and pace estimates come out the same on each run.
// Tables drive the status, compact text, remaining-time and link format cases, and the last test
// goes through the shared account manager.
PelorinPeerTransaction::Init peer(uint32_t id, PelorinTransactionStatus status, double mtime) {
  PelorinPeerTransaction::Init init;
  init.id_ = id;
  init.meta_id = QStringLiteral("meta-%1").arg(id);
  init.status = status;
  init.sender = 7;
  init.sender_device = QStringLiteral("device-a");
  init.recipient = 8;
  init.files = {QStringLiteral("b.txt"), QStringLiteral("a.txt")};
  init.mtime = mtime;
  init.message = QStringLiteral("hello");
  init.size = 100;
  return init;
}

// Baseline for link records. The hash is also the last part of the link, so a test can tell the
// server's own link from one built out of a custom domain and the same hash.
PelorinLinkTransaction::Init link(uint32_t id, PelorinTransactionStatus status, double mtime) {
  PelorinLinkTransaction::Init init;
  init.id_ = id;
  init.meta_id = QStringLiteral("link-%1").arg(id);
  init.status = status;
  init.sender_device = QStringLiteral("device-a");
  init.name = QStringLiteral("shot.png");
  init.mtime = mtime;
  init.hash = QStringLiteral("h4sh");
  init.link = QStringLiteral("https://service.example/l/h4sh");
  return init;
}

// The status is a plain number, which lets the table also hold 15 and -1; both must read as
// unknown and belong to neither set.
struct StatusCase {
  PelorinTransactionStatus status;
  const char* text;
  bool done;
  bool buffered;
};

// googletest finds this by its name and argument type, so it must stay in the namespace of
// StatusCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.status; }

class TransactionStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(TransactionStatusTest, textAndSetsFollowTheStatus) {
  const StatusCase& c = GetParam();
  auto record = PelorinPeerTransaction::create(peer(1, c.status, 10));
  EXPECT_EQ(record->status_text(), QString::fromUtf8(c.text));
  EXPECT_EQ(record->done(), c.done);
  EXPECT_EQ(record->buffered(), c.buffered);
}

// No row is both done and buffered: 6 and 14 are buffered, 7 to 11 and 13 are done. Status 12,
// paused, is neither, since such a transfer can go on.
INSTANTIATE_TEST_SUITE_P(
    EveryStatus, TransactionStatusTest,
    ::testing::Values(StatusCase{0, "new", false, false}, StatusCase{1, "on_other_device", false, false},
                      StatusCase{2, "waiting_accept", false, false},
                      StatusCase{3, "waiting_data", false, false}, StatusCase{4, "connecting", false, false},
                      StatusCase{5, "transferring", false, false},
                      StatusCase{6, "cloud_buffered", false, true}, StatusCase{7, "finished", true, false},
                      StatusCase{8, "failed", true, false}, StatusCase{9, "canceled", true, false},
                      StatusCase{10, "rejected", true, false}, StatusCase{11, "deleted", true, false},
                      StatusCase{12, "paused", false, false}, StatusCase{13, "payment required", true, false},
                      StatusCase{14, "ghost uploaded", false, true}, StatusCase{15, "unknown", false, false},
                      StatusCase{-1, "unknown", false, false}));

TEST(TransactionRecord, creationWithoutTimeTakesTheClockAndAMergeTakesTheReport) {
  auto clock = std::make_shared<platform::ManualClock>(QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
  platform::ScopedClock scoped(clock);
  EXPECT_DOUBLE_EQ(PelorinPeerTransaction::create(peer(1, 5, 0))->mtime(), 1'700'000'000.0);
  // A time of 0 takes the clock's 1,700,000,000, while NaN stays NaN. isnan is needed because NaN
  // compares unequal to everything, itself included.
  EXPECT_TRUE(std::isnan(PelorinLinkTransaction::create(link(1, 5, NAN))->mtime()));

  PelorinPeerTransaction stored(peer(2, 5, 50));
  auto newer = peer(2, 7, 60);
  newer.message = QStringLiteral("changed");
  newer.size = 200;
  newer.status_info = -222;
  newer.meta_id = QStringLiteral("server-2");
  stored.setArchived(true);
  stored.updateWithTransaction(PelorinPeerTransaction(newer));
  EXPECT_EQ(stored.status(), 7);
  EXPECT_EQ(stored.message(), QStringLiteral("changed"));
  EXPECT_EQ(stored.size(), 200);
  EXPECT_EQ(stored.status_info(), -222);
  EXPECT_EQ(stored.meta_id(), QStringLiteral("server-2"));
  EXPECT_DOUBLE_EQ(stored.mtime(), 60);
  EXPECT_TRUE(stored.archived()) << "the archived mark is the manager's, not the report's";
}

// Of the people and files, only the receiving side may change: recipient 42 and its device replace
// the old ones, while sender 99, the other file list and the directory flag are ignored.
TEST(TransactionRecord, peerMergeTakesRecipientAndKeepsSenderFilesAndCanceler) {
  auto stored = PelorinPeerTransaction::create(peer(3, 2, 10));
  auto newer = peer(3, 4, 11);
  newer.sender = 99;
  newer.recipient = 42;
  newer.recipient_device = QStringLiteral("device-b");
  newer.files = {QStringLiteral("other")};
  newer.directory = true;
  stored->setUnread(true);
  stored->updateWithTransaction(*PelorinPeerTransaction::create(newer));
  EXPECT_EQ(stored->recipient_id(), 42u) << "an identifier nobody can resolve yet is kept as reported";
  EXPECT_EQ(stored->recipient_device(), QStringLiteral("device-b"));
  EXPECT_EQ(stored->sender_id(), 7u);
  EXPECT_EQ(stored->files(), (QStringList{QStringLiteral("b.txt"), QStringLiteral("a.txt")}));
  EXPECT_FALSE(stored->directory());
  EXPECT_FALSE(stored->unread()) << "a report that concerns no device of the signed-in user reads as seen";
  EXPECT_FALSE(stored->canceler_id().has_value());
}

// Texts a record keeps compact read back exactly as given: null and empty apart, one byte per
// character or two, in order.
struct CompactCase {
  const char* name;
  QStringList texts;
};

void PrintTo(const CompactCase& c, std::ostream* out) { *out << c.name; }

class CompactTextsTest : public ::testing::TestWithParam<CompactCase> {};

TEST_P(CompactTextsTest, readsBackWhatWasStored) {
  const QStringList& texts = GetParam().texts;
  const PelorinCompactTexts compact(texts);
  // A wrong count has to stop the test here, because the loops below index by the size of the
  // source list.
  ASSERT_EQ(compact.size(), texts.size());
  EXPECT_EQ(compact.isEmpty(), texts.isEmpty());
  const QStringList read = compact.toList();
  for (qsizetype i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(read[i], texts[i]) << i;
    // QString treats null and empty as equal under ==, so the null state needs its own check.
    EXPECT_EQ(read[i].isNull(), texts[i].isNull()) << i;
  }
  // first() of an empty list answers a null text. The || keeps texts[0] from being read when there
  // is none.
  EXPECT_EQ(compact.first().isNull(), texts.isEmpty() || texts[0].isNull());
  const PelorinCompactTexts copy(compact);
  EXPECT_TRUE(copy == compact);
  EXPECT_EQ(copy.toList(), texts);
  for (qsizetype i = 0; i < texts.size(); ++i) {
    EXPECT_TRUE(compact.textIs(i, texts[i])) << i;
    EXPECT_TRUE(compact.sameText(i, copy)) << i;
  }
  // An index one past the end matches nothing, not even a null text, so a missing entry and a
  // stored null stay distinct.
  EXPECT_FALSE(compact.textIs(texts.size(), QString()));
}

// U+00E9 fits one byte, while a character above U+00FF, such as U+65E5, needs two. The emoji takes
// two UTF-16 units that must stay in order. The embedded nul is joined from two strings, because
// fromUtf8 on a plain literal would stop at it; the text read back must have length 2, not 0.
INSTANTIATE_TEST_SUITE_P(
    Table, CompactTextsTest,
    ::testing::Values(
        CompactCase{"none", {}}, CompactCase{"null", {QString()}}, CompactCase{"empty", {QStringLiteral("")}},
        CompactCase{"latin1", {QStringLiteral("IMG_1000.jpg"), QString::fromUtf8("caf\u00e9.txt")}},
        CompactCase{"wide", {QStringLiteral("a.txt"), QString::fromUtf8("\u65e5\u672c.txt"), QString()}},
        CompactCase{"surrogates", {QString::fromUtf8("\U0001F600 party.png"), QStringLiteral("")}},
        CompactCase{"embedded nul", {QString(QChar(0)) + QStringLiteral("x")}}));

TEST(CompactTexts, equalOnlyForTheSameTextsInTheSameOrder) {
  const QString e_acute = QString::fromUtf8("\u00e9");
  const PelorinCompactTexts ab(QStringList{QStringLiteral("a"), QStringLiteral("b")});
  EXPECT_TRUE(ab == PelorinCompactTexts(QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_FALSE(ab == PelorinCompactTexts(QStringList{QStringLiteral("b"), QStringLiteral("a")}));
  // The same characters in one text instead of two: the boundary between texts counts as well.
  EXPECT_FALSE(ab == PelorinCompactTexts(QStringList{QStringLiteral("ab")}));
  EXPECT_FALSE(ab == PelorinCompactTexts());
  // Both lists hold one text without characters, so only the null state tells them apart.
  EXPECT_FALSE(PelorinCompactTexts(QString()) == PelorinCompactTexts(QStringLiteral("")));
  EXPECT_TRUE(PelorinCompactTexts(QStringLiteral("")).textIs(0, QStringLiteral("")));
  EXPECT_FALSE(PelorinCompactTexts(QStringLiteral("")).textIs(0, QString()));
  EXPECT_TRUE(PelorinCompactTexts(QString()).textIs(0, QString()));
  EXPECT_FALSE(PelorinCompactTexts().textIs(0, QString()));
  EXPECT_TRUE(PelorinCompactTexts(e_acute).textIs(0, e_acute));
  // U+00E9 fits in one byte and U+0117 does not, so these two lines compare a narrow stored text
  // with a wide argument and then the reverse.
  EXPECT_FALSE(PelorinCompactTexts(e_acute).textIs(0, QString::fromUtf8("\u0117")));
  EXPECT_FALSE(PelorinCompactTexts(QString::fromUtf8("\u0117")).textIs(0, e_acute));
  EXPECT_FALSE(PelorinCompactTexts(QStringLiteral("abc")).textIs(0, QStringLiteral("abd")));
  EXPECT_TRUE(ab.textIs(1, QStringLiteral("b")));
  EXPECT_FALSE(ab.textIs(1, QStringLiteral("a")));

  // After a wide text, the second text starts two bytes a character further on.
  const QStringList wide_texts{QString::fromUtf8("\u65e5x"), QStringLiteral("b"), QStringLiteral("c")};
  // The first text has two characters, so b begins 4 bytes into the characters, where a count of
  // one byte each would give 2.
  const PelorinCompactTexts wide_first(wide_texts);
  EXPECT_TRUE(wide_first.textIs(1, QStringLiteral("b")));
  EXPECT_TRUE(wide_first.textIs(2, QStringLiteral("c")));
  EXPECT_TRUE(wide_first.sameText(1, ab)) << "the same second text, one list wide";
  EXPECT_FALSE(wide_first.sameText(0, ab));
  EXPECT_FALSE(wide_first.sameText(2, ab)) << "a list without a third text";
  EXPECT_FALSE(PelorinCompactTexts(QString()).sameText(0, PelorinCompactTexts(QStringLiteral(""))));
  EXPECT_TRUE(PelorinCompactTexts(QString()).sameText(0, PelorinCompactTexts(QString())));
  // Two empty lists are equal as lists, yet index 0 exists in neither, and a text that is not
  // there matches nothing.
  EXPECT_FALSE(PelorinCompactTexts().sameText(0, PelorinCompactTexts()));
  // withHead replaces as many leading texts as it is given: y and z take the first two places and
  // c stays third. On an empty list, further down, it creates both entries.
  EXPECT_EQ(wide_first.withHead({QStringLiteral("y"), QStringLiteral("z")}).toList(),
            (QStringList{QStringLiteral("y"), QStringLiteral("z"), QStringLiteral("c")}));
  // The argument is the index to start from: 1 leaves b, and 2, the size of the list, gives an
  // empty list.
  EXPECT_EQ(ab.toList(1), QStringList{QStringLiteral("b")});
  EXPECT_TRUE(ab.toList(2).isEmpty());
  EXPECT_EQ(PelorinCompactTexts().withHead({QStringLiteral("only"), QString()}).toList(),
            (QStringList{QStringLiteral("only"), QString()}));

  PelorinCompactTexts moved(QStringLiteral("kept"));
  PelorinCompactTexts target(QStringLiteral("old"));
  target = std::move(moved);
  EXPECT_EQ(target.first(), QStringLiteral("kept"));
  const PelorinCompactTexts wide(QString::fromUtf8("\u65e5"));
  // Copies a wide list over a target that held narrow text, so the old contents and their width
  // must both give way.
  target = wide;
  EXPECT_TRUE(target == wide);
}

TEST(TransactionRecord, textsFromTheCoreReadBackExactly) {
  auto init = peer(5, 7, 10);
  init.meta_id = QString();
  init.files = {QString::fromUtf8("\u65e5\u672c.txt"), QStringLiteral("a.txt"), QStringLiteral("")};
  auto record = PelorinPeerTransaction::create(init);
  EXPECT_TRUE(record->meta_id().isNull());
  EXPECT_EQ(record->files(), init.files);
  auto newer = init;
  newer.meta_id = QStringLiteral("");
  record->updateWithTransaction(*PelorinPeerTransaction::create(newer));
  // isNull and isEmpty are both asked, since an identifier left at null by the merge would pass
  // isEmpty as well.
  EXPECT_FALSE(record->meta_id().isNull()) << "an empty server identifier is not a missing one";
  EXPECT_TRUE(record->meta_id().isEmpty());
  newer.meta_id = QString::fromUtf8("\u00e9\u65e5");
  record->updateWithTransaction(*PelorinPeerTransaction::create(newer));
  EXPECT_EQ(record->meta_id(), newer.meta_id);
  EXPECT_EQ(record->files(), init.files) << "a new server identifier keeps the files";
  EXPECT_EQ(record->message(), QStringLiteral("hello"));
  newer.message = QString::fromUtf8("\u65e5 note");
  record->updateWithTransaction(*PelorinPeerTransaction::create(newer));
  EXPECT_EQ(record->message(), newer.message);
  EXPECT_EQ(record->meta_id(), newer.meta_id);
  EXPECT_EQ(record->files(), init.files) << "a new note keeps the files";

  const auto blank = PelorinPeerTransaction::create(PelorinPeerTransaction::Init{});
  EXPECT_TRUE(blank->files().isEmpty());
  EXPECT_TRUE(blank->message().isNull());
  EXPECT_TRUE(blank->sender_device_id().isNull());
  EXPECT_TRUE(blank->recipient_device().isNull());
  auto empty_devices = peer(6, 7, 10);
  empty_devices.sender_device = QStringLiteral("");
  empty_devices.recipient_device = QStringLiteral("");
  const auto kept = PelorinPeerTransaction::create(empty_devices);
  EXPECT_FALSE(kept->sender_device_id().isNull()) << "an empty device is not a missing one";
  EXPECT_FALSE(kept->recipient_device().isNull());
  EXPECT_EQ(record->sender_device_id(), QStringLiteral("device-a"));
}

// Name, hash, link, click count and the screenshot flag all come from the report, unlike a peer
// merge, which keeps its sender and files.
TEST(TransactionRecord, linkMergeTakesEveryLinkField) {
  PelorinLinkTransaction stored(link(4, 5, 10));
  auto newer = link(4, 7, 12);
  newer.click_count = 3;
  newer.name = QStringLiteral("renamed");
  newer.hash = QStringLiteral("new");
  newer.link = QStringLiteral("https://service.example/l/new");
  newer.screenshot = true;
  stored.updateWithTransaction(PelorinLinkTransaction(newer));
  EXPECT_EQ(stored.status(), 7);
  EXPECT_EQ(stored.click_count(), 3u);
  EXPECT_EQ(stored.name(), QStringLiteral("renamed"));
  EXPECT_EQ(stored.hash_str(), QStringLiteral("new"));
  EXPECT_EQ(stored.meta_link(), QStringLiteral("https://service.example/l/new"));
  EXPECT_TRUE(stored.screenshot());
}

// A plain < on NaN is false both ways, so a missing time would look equal to each date and leave
// the sort without a consistent order. The expected ids follow the times 30, 30, 20, 10 and then
// the two NaN. At equal times 6 comes before 3, and 4 before 2, the reverse of their order in the
// input.
TEST(TransactionRecord, ordersNewestFirstWithMissingTimesLast) {
  QList<std::shared_ptr<PelorinTransaction>> records = {
      PelorinPeerTransaction::create(peer(1, 7, 10)), PelorinLinkTransaction::create(link(2, 7, NAN)),
      PelorinPeerTransaction::create(peer(3, 7, 30)), PelorinPeerTransaction::create(peer(4, 7, NAN)),
      PelorinLinkTransaction::create(link(5, 7, 20)), PelorinPeerTransaction::create(peer(6, 7, 30))};
  PelorinTransaction::sortNewestFirst(records);
  QList<uint32_t> order;
  for (const auto& record : records) order.append(record->id_());
  EXPECT_EQ(order, (QList<uint32_t>{6, 3, 5, 1, 4, 2}));

  // Ids 3 and 6 share time 30 and compare as 0, though the sort still places them. A newer left
  // side gives -1, as 20 against 10, and an older one gives 1.
  EXPECT_EQ(records[1]->compare(*records[0]), 0);
  EXPECT_EQ(records[2]->compare(*records[3]), -1);
  EXPECT_EQ(records[3]->compare(*records[2]), 1);
  EXPECT_EQ(records[3]->compare(*records[4]), -1) << "a record without a time sorts after every dated one";
}

// The identifier decides, not the kind, status or time: peer 9 and link 9 differ in all three.
// Equal records must also hash alike, or an unordered container could hold both.
TEST(TransactionRecord, recordsOfEitherKindAreEqualByIdentifier) {
  auto a = PelorinPeerTransaction::create(peer(9, 2, 10));
  auto b = PelorinLinkTransaction::create(link(9, 7, 20));
  auto c = PelorinPeerTransaction::create(peer(10, 2, 10));
  EXPECT_TRUE(*a == *b);
  EXPECT_EQ(std::hash<PelorinTransaction>()(*a), std::hash<PelorinTransaction>()(*b));
  EXPECT_FALSE(*a == *c);
  std::unordered_set<uint32_t> ids{a->id_(), b->id_(), c->id_()};
  EXPECT_EQ(ids.size(), 2u);
}

// What a running transfer's remaining-time text reads after progress readings taken a view's way
// (one a second, say): (seconds since the first reading, progress) each.
struct PaceCase {
  // Also becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::vector<std::pair<double, double>> readings;
  const char* expected;
};

void PrintTo(const PaceCase& c, std::ostream* out) { *out << c.name; }

// Readings at `from`, `from` + 1, ... up to `to` seconds, progress moving by `per_second` from `start`.
std::vector<std::pair<double, double>> steady(double from, double to, double start, double per_second) {
  std::vector<std::pair<double, double>> readings;
  // Both ends are included: steady(0, 3, 0.5, 0.01) gives four readings, 0.50 to 0.53. Whole
  // seconds are exact in a double, so the last one is not lost to rounding.
  for (double t = from; t <= to; t += 1) readings.emplace_back(t, start + per_second * (t - from));
  return readings;
}

// Times in both lists count from the same zero, so the second must start after the first ends, as
// steady(11, ...) does after steady(0, 10, ...).
std::vector<std::pair<double, double>> joined(std::vector<std::pair<double, double>> first,
                                              const std::vector<std::pair<double, double>>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

class RemainingTextTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(RemainingTextTest, showsATimeOnlyOnceARateIsMeasured) {
  auto clock = std::make_shared<platform::ManualClock>(QDateTime::fromSecsSinceEpoch(1'000'000, Qt::UTC));
  platform::ScopedClock scoped(clock);
  auto record = PelorinPeerTransaction::create(peer(1, PelorinTransactionStatusTransferring, 10));
  double at = 0;
  for (const auto& [seconds, progress] : GetParam().readings) {
    // Readings carry seconds since the start but the clock moves by differences: from 0 to 5 it
    // advances 5000 ms. It has to move before the reading is given, because the record measures by
    // the clock.
    clock->advance(std::chrono::milliseconds(static_cast<int64_t>((seconds - at) * 1000)));
    at = seconds;
    record->updateTimeRemainingWithCurrentProgress(progress);
  }
  EXPECT_EQ(PelorinTime::timeRemainingText(record->pace(), record->time_remaining()),
            QString::fromUtf8(GetParam().expected));
}

// One second of movement gives no time and three seconds do. In slowingDown 80 % is left, so more
// than a minute means the measured rate has dropped below 1.34 % a second. In movingAgain progress
// reaches 0.25 at second 44; at the recent 5 % a second the remaining 75 % would take 15 s, so the
// longer text shows that the standstill still weighs on the rate. Without movement the text is
// empty after 5 s and says waiting for data after 20 s.
INSTANTIATE_TEST_SUITE_P(
    Table, RemainingTextTest,
    ::testing::Values(
        // No rate is known at the first second of a download, nor one second into a resumed one.
        PaceCase{"firstSecond", {{0, 0.0}, {1, 0.01}}, ""},
        PaceCase{"firstSecondOfAResumedDownload", {{0, 0.5}, {1, 0.51}}, ""},
        // Three seconds of 1 %/s: 47 % left.
        PaceCase{"threeSecondsMeasured", steady(0, 3, 0.5, 0.01), "less than 1 min"},
        // 2 %/s for ten seconds: 80 % left in 40 s; six seconds later the rate over the window has
        // fallen and the estimate grown past a minute.
        PaceCase{"moving", steady(0, 10, 0.0, 0.02), "less than 1 min"},
        PaceCase{"slowingDown", joined(steady(0, 10, 0.0, 0.02), steady(11, 16, 0.2, 0.0)), "about 1 min"},
        // Nothing arrives: never "less than 10 s" at 0 B, and a transfer that stopped waits for data.
        PaceCase{"nothingYet", {{0, 0.0}, {5, 0.0}}, ""},
        PaceCase{"nothingForAWhile", steady(0, 20, 0.0, 0.0), "waiting for data"},
        PaceCase{"standstillAfterMoving", joined(steady(0, 10, 0.0, 0.01), steady(11, 40, 0.1, 0.0)),
                 "waiting for data"},
        // It moves again: a time as soon as the window shows the movement.
        PaceCase{
            "movingAgain",
            joined(joined(steady(0, 10, 0.0, 0.01), steady(11, 40, 0.1, 0.0)), steady(41, 44, 0.1, 0.05)),
            "about 1 min"}),
    [](const ::testing::TestParamInfo<PaceCase>& info) { return std::string(info.param.name); });

TEST(TransactionRecord, remainingTimeIsTheLeftOverAtTheMeasuredRateAndOnlyWhileTransferring) {
  auto clock = std::make_shared<platform::ManualClock>(QDateTime::fromSecsSinceEpoch(1'000'000, Qt::UTC));
  platform::ScopedClock scoped(clock);
  auto record = PelorinPeerTransaction::create(peer(1, PelorinTransactionStatusTransferring, 10));

  // A first reading has nothing to be measured against. The 0 seconds reported here means no
  // estimate, which the pace tells apart from a transfer about to end.
  record->updateTimeRemainingWithCurrentProgress(0.0);
  EXPECT_EQ(record->time_remaining(), 0);
  EXPECT_EQ(record->pace(), PelorinTransactionPace::Unknown);

  // 1 % per second for ten seconds: 90 % left takes 90 s.
  double progress = 0;
  for (int i = 0; i < 10; ++i) {
    clock->advance(std::chrono::seconds(1));
    // Progress is summed step by step and may miss 0.1 by a rounding error, so the checks use the
    // same sum and a small tolerance.
    progress += 0.01;
    record->updateTimeRemainingWithCurrentProgress(progress);
  }
  EXPECT_EQ(record->pace(), PelorinTransactionPace::Moving);
  EXPECT_NEAR(record->time_remaining(), (1 - progress) / 0.01, 1e-6);

  // A read in the same clock tick changes nothing: the estimate never turns NaN.
  record->updateTimeRemainingWithCurrentProgress(progress);
  EXPECT_NEAR(record->time_remaining(), (1 - progress) / 0.01, 1e-6);

  // Outside status 5 there is no estimate, but the readings stay for when it resumes.
  record->setStatus(PelorinTransactionStatusPaused);
  EXPECT_EQ(record->time_remaining(), 0);
  EXPECT_EQ(record->pace(), PelorinTransactionPace::Unknown);
  // Going back to transferring restores the 90 s without a new reading.
  record->setStatus(PelorinTransactionStatusTransferring);
  EXPECT_NEAR(record->time_remaining(), (1 - progress) / 0.01, 1e-6);

  // Progress that goes back (a transfer started over) is measured afresh.
  clock->advance(std::chrono::seconds(1));
  // 0.02 lies below the 0.10 reached before and would give a negative rate against the old
  // readings, so this counts as a first reading again.
  record->updateTimeRemainingWithCurrentProgress(0.02);
  EXPECT_EQ(record->pace(), PelorinTransactionPace::Unknown);
  EXPECT_EQ(record->time_remaining(), 0);
}

// The finished status alone makes progress whole, as no reading was given to this record. The
// paused one has none either and reads 0.
TEST(TransactionRecord, progressOfADoneRecordIsWholeAndUnfinishedReadsZeroSignedOut) {
  auto finished = PelorinPeerTransaction::create(peer(1, PelorinTransactionStatusFinished, 10));
  EXPECT_EQ(finished->progress(), 1.0f);
  auto paused = PelorinPeerTransaction::create(peer(2, PelorinTransactionStatusPaused, 10));
  EXPECT_EQ(paused->progress(), 0.0f);
}

struct LinkCase {
  const char* format;
  const char* domain;
  const char* expected;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.format; }

class LinkFormatTest : public ::testing::TestWithParam<LinkCase> {};

// The first %@ takes the domain and the second the hash. Other percent sequences are copied as
// they are, since this is not a printf format.
TEST_P(LinkFormatTest, fillsTheTwoMarkersLiterally) {
  const LinkCase& c = GetParam();
  EXPECT_EQ(PelorinLinkTransaction::formatLink(QString::fromUtf8(c.format), QString::fromUtf8(c.domain),
                                               QStringLiteral("h4sh")),
            QString::fromUtf8(c.expected));
}

// Exactly two markers are required, so one, three or none give an empty link. With d and h4sh,
// "%@%@" gives dh4sh: nothing has to stand between them.
INSTANTIATE_TEST_SUITE_P(Formats, LinkFormatTest,
                         ::testing::Values(LinkCase{"https://%@/%@", "my.example", "https://my.example/h4sh"},
                                           LinkCase{"https://%@/%n%s%d/%@?%x", "my.example",
                                                    "https://my.example/%n%s%d/h4sh?%x"},
                                           LinkCase{"%@%@", "d", "dh4sh"}, LinkCase{"https://%@/", "d", ""},
                                           LinkCase{"https://%@/%@/%@", "d", ""}, LinkCase{"", "d", ""}));

TEST(LinkTransaction, customDomainLinkFollowsTheAccountAtEachRead) {
  auto account = PelorinAccountManager::sharedInstance();
  // The record is made once, before any account change here, so each different link below has to
  // come from the account at the moment link() is called.
  auto record = PelorinLinkTransaction::create(link(1, 7, 10));
  account->accountUpdated(PelorinAccountPlanPlus, QString(), QStringLiteral("https://%@/f/%@"), nullptr,
                          nullptr, nullptr, 0);
  EXPECT_EQ(record->link(), QStringLiteral("https://service.example/l/h4sh"))
      << "no domain: the server's link";
  account->accountUpdated(PelorinAccountPlanPlus, QStringLiteral("files.example"), QString(), nullptr,
                          nullptr, nullptr, 0);
  EXPECT_EQ(record->link(), QStringLiteral("https://service.example/l/h4sh"))
      << "no format: the server's link";
  account->accountUpdated(PelorinAccountPlanPlus, QStringLiteral("files.example"),
                          QStringLiteral("https://%@/f/%@"), nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(record->link(), QStringLiteral("https://files.example/f/h4sh"));
  account->accountUpdated(PelorinAccountPlanPlus, QStringLiteral("other.example"),
                          QStringLiteral("http://%@/%@"), nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(record->link(), QStringLiteral("http://other.example/h4sh"));
  // The account manager is shared, so the domain and format are cleared for whatever runs next. A
  // failed EXPECT above does not end the test, so this line is still reached.
  account->accountUpdated(PelorinAccountPlanPlus, QString(), QString(), nullptr, nullptr, nullptr, 0);
}

}  // namespace
