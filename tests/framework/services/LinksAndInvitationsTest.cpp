// Links of the program's scheme, ghost codes and invitations against the embedded core.

#include "ExtraFixture.h"

#include <Vorn/PelorinGhostCodeManager.h>
#include <Vorn/PelorinURLParser.h>

#include <vesk/log_capture.h>
#include <vorn/testing.h>

namespace extra_test {
namespace {

// Each row goes through both parsers, so a row for one kind of link also states that the other
// parser finds nothing in it. The name ends up in the test's name, where gtest wants it unique and
// free of spaces and punctuation.
struct LinkCase {
  const char* name;
  const char* link;
  const char* ghost_code;     // nullptr: none
  const char* referral_code;  // nullptr: none
};

class URLParserTable : public ::testing::TestWithParam<LinkCase> {};

TEST_P(URLParserTable, readsTheCodeOfTheLink) {
  const LinkCase& c = GetParam();
  const QString link = QString::fromUtf8(c.link);
  const QString ghost = PelorinURLParser::getGhostCodeFromURL(link);
  const QString referral = PelorinURLParser::getReferralCodeFromURL(link);
  if (c.ghost_code)
    EXPECT_EQ(ghost, QString::fromUtf8(c.ghost_code));
  else
    EXPECT_TRUE(ghost.isNull()) << qPrintable(ghost);
  if (c.referral_code)
    EXPECT_EQ(referral, QString::fromUtf8(c.referral_code));
  else
    EXPECT_TRUE(referral.isNull());
}

// The code ends at the next slash or at the query, so "ABC123/more" and "ABC123?source=mail" both
// give ABC123. A fragment or percent escapes refuse the whole link instead of cutting it short,
// and the scheme must match in lower case. For referrals, 16 characters pass while 3 and 17 do
// not.
INSTANTIATE_TEST_SUITE_P(
    Links, URLParserTable,
    ::testing::Values(
        LinkCase{"query", "pelorin://invitation/ABC123?source=mail", "ABC123", nullptr},
        LinkCase{"thirdPart", "pelorin://invitation/ABC123/more", "ABC123", nullptr},
        LinkCase{"emptyCode", "pelorin://invitation/", nullptr, nullptr},
        LinkCase{"emptyBeforeQuery", "pelorin://invitation/?x=1", nullptr, nullptr},
        LinkCase{"noSecondPart", "pelorin://invitation", nullptr, nullptr},
        LinkCase{"otherScheme", "https://invitation/ABC123", nullptr, nullptr},
        LinkCase{"schemeCase", "Pelorin://invitation/ABC123", nullptr, nullptr},
        LinkCase{"shortSpecifier", "pelorin:", nullptr, nullptr},
        LinkCase{"noScheme", "invitation/ABC123", nullptr, nullptr},
        LinkCase{"otherFirstPart", "pelorin://send/ABC123", nullptr, nullptr},
        LinkCase{"pathTricks", "pelorin://invitation/..%2F..%2Fetc", nullptr, nullptr},
        LinkCase{"fragment", "pelorin://invitation/ABC#frag", nullptr, nullptr},
        LinkCase{"tooLong",
                 "pelorin://invitation/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                 nullptr, nullptr},
        LinkCase{"referral16", "pelorin://referral/abcdefgh12345678", nullptr, "abcdefgh12345678"},
        LinkCase{"referral3", "pelorin://referral/abc", nullptr, nullptr},
        LinkCase{"referral17", "pelorin://referral/abcdefgh123456789", nullptr, nullptr}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

TEST(URLParser, neverLogsAWholeCode) {
  vesk::log::Capture capture;
  EXPECT_EQ(PelorinURLParser::getGhostCodeFromURL(QStringLiteral("pelorin://invitation/SECRET42")),
            QStringLiteral("SECRET42"));
  // The log keeps the first two characters of the code and puts dots for the rest: SECRET42
  // becomes "SE...".
  EXPECT_TRUE(capture.contains("get ghost code from URL: pelorin://invitation/SE..."));
  EXPECT_FALSE(capture.contains("SECRET42"));
}

class Invitations : public ExtraFixture {};

// One code runs through the whole test: the core issues it to the inviter, confirms it, carries it
// in an invitation and finally takes it from a second user. The steps therefore depend on their
// order, and the ASSERTs stop the test where a later step would have nothing to work on.
TEST_F(Invitations, anInvitedContactsCodeExistsAndIsUsedOnceWithTheLatestCompletion) {
  const TestUser inviter = addUser(QStringLiteral("Ines Inviter"));
  ASSERT_EQ(login(inviter), 1);

  // Inviting: neither address nor number is refused at once on this thread; empty does nothing.
  int invalid_calls = 0;
  // The refused and the empty contact share one counter, so it must read 1 after the first call
  // and still 1 after the second.
  int32_t invalid_status = 0;
  manager()->plainInviteContact(
      QStringLiteral("hello"),
      [&](const PelorinStateResult& r, const QString& contact, const QString&, const QString&) {
        ++invalid_calls;
        invalid_status = r.status();
        EXPECT_TRUE(contact.isNull());
      });
  // Nothing is waited for or flushed before this check, so it holds only if the completion ran
  // inside plainInviteContact; a queued answer would leave the count at 0.
  EXPECT_EQ(invalid_calls, 1);
  EXPECT_EQ(invalid_status, PelorinStateResult::kInvalidContact);
  manager()->plainInviteContact(QString(), [&](const PelorinStateResult&, const QString&, const QString&,
                                               const QString&) { ++invalid_calls; });
  // The queue is flushed before counting again, so that a completion that was queued instead of
  // run at once would show as 2.
  flushQueue();
  EXPECT_EQ(invalid_calls, 1);

  QString code;
  QString url;
  int32_t status = 0;
  bool invited = false;
  manager()->plainInviteContact(
      QStringLiteral("friend.invited@example.org"),
      [&](const PelorinStateResult& r, const QString& contact, const QString& c, const QString& u) {
        EXPECT_EQ(contact, QStringLiteral("friend.invited@example.org"));
        status = r.status();
        code = c;
        url = u;
        // Set last, so the wait ends only once status, code and url are filled.
        invited = true;
      });
  ASSERT_TRUE(waitUntil([&] { return invited; }, 20s, "the invitation link arrives"));
  ASSERT_EQ(status, 1);
  ASSERT_FALSE(code.isEmpty());
  EXPECT_FALSE(url.isEmpty());

  bool checked = false;
  bool exists = false;
  manager()->ghostCodeExists(code, [&](const PelorinStateResult& r, const QString& c, bool e) {
    EXPECT_EQ(r.status(), 1);
    EXPECT_EQ(c, code);
    exists = e;
    checked = true;
  });
  ASSERT_TRUE(waitUntil([&] { return checked; }, 20s, "the check answers"));
  EXPECT_TRUE(exists);

  // The invitation message goes out only with all four texts.
  manager()->sendInvitation(QStringLiteral("friend.invited@example.org"), QString(), code, false,
                            QStringLiteral("email"));
  manager()->sendInvitation(QStringLiteral("friend.invited@example.org"), QStringLiteral("Join me"), code,
                            true, QStringLiteral("email"));
  flushQueue();
  // Filtering by the inviter's id keeps invitations of other users out of the count. The call with
  // the null message leaves no row, and the "1" for user_cancel comes from the true of the second
  // call, as the first passed false.
  const auto sent = serviceRows("SELECT message, type, user_cancel FROM invitations WHERE inviter = " +
                                std::to_string(inviter.id));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (std::vector<std::string>{"Join me", "email", "1"}));
  logout();

  // Another user redeems the code: two hand-overs, only the second completion runs, once.
  const TestUser joiner = addUser(QStringLiteral("Jo Joiner"));
  ASSERT_EQ(login(joiner), 1);
  auto ghosts = PelorinGhostCodeManager::sharedInstance();
  int first_calls = 0;
  std::vector<std::pair<bool, QString>> second_calls;
  // The capture starts before the first hand-over, so the checks below see the overwriting as well
  // as both reports.
  vesk::log::Capture capture;
  ghosts->setCode(QStringLiteral("unknownCode1"), false,
                  [&](const QString&, bool, const QString&) { ++first_calls; });
  // This replaces the completion stored for unknownCode1. The core still reports on both codes,
  // and whichever report comes first runs this block, so the test counts the entries and does not
  // compare their contents.
  ghosts->setCode(code, true, [&](const QString& used, bool success, const QString&) {
    second_calls.emplace_back(success, used);
  });
  EXPECT_TRUE(ghosts->code_set());
  EXPECT_TRUE(capture.contains("overwriting ghost code used block"));
  EXPECT_FALSE(capture.contains(code.toStdString()));
  // The core answers each use at its next poll; the first report runs the pending (second) block.
  pollCore();
  ASSERT_TRUE(waitUntil([&] { return !second_calls.empty(); }, 20s, "the core answers the second use"));
  // Polling once more gives the other report time to arrive. The block is already used up by then,
  // so that report must find nothing to run and must not add a second entry.
  pollCore();
  EXPECT_EQ(first_calls, 0);
  ASSERT_EQ(second_calls.size(), 1u);
  EXPECT_FALSE(ghosts->code_set());
  EXPECT_TRUE(capture.contains("ghost code used, run callback"));
  EXPECT_TRUE(capture.contains("ghost code used, no callback to run"));
  EXPECT_FALSE(ghosts->code_used_block());
}

// Each of the two entry points has its own guard with its own log line: setCode returns before it
// stores the code or the completion, and useGhostCode stops an empty code that is given to the
// state manager directly.
TEST_F(Invitations, emptyCodesNeverReachTheCore) {
  vesk::log::Capture capture;
  auto ghosts = PelorinGhostCodeManager::sharedInstance();
  bool called = false;
  ghosts->setCode(QString(), true, [&](const QString&, bool, const QString&) { called = true; });
  manager()->useGhostCode(QString(), false);
  flushQueue();
  EXPECT_FALSE(ghosts->code_set());
  EXPECT_FALSE(called);
  EXPECT_TRUE(capture.contains("got empty code"));
  EXPECT_TRUE(capture.contains("called useGhostCode:wasLink with empty code"));
}

TEST_F(Invitations, aReportWithoutPendingBlockOnlyEndsTheWait) {
  const TestUser user = addUser(QStringLiteral("Rae Report"));
  ASSERT_EQ(login(user), 1);
  vesk::log::Capture capture;
  // The report is raised in the core itself, with no setCode before it, so the manager receives an
  // answer it holds no completion for.
  vorn::testing::raise_ghost_code_used(core(), "whatever", true, "");
  pollCore();
  EXPECT_FALSE(PelorinGhostCodeManager::sharedInstance()->code_set());
  EXPECT_TRUE(capture.contains("ghost code used, no callback to run"));
}

}  // namespace
}  // namespace extra_test
