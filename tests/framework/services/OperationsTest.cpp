// The state manager's profile, lookup, search, address-book, device, report, metric and feature
// calls against the embedded core.

#include "ExtraFixture.h"

#include <Vorn/PelorinDeviceManager.h>
#include <Vorn/PelorinFeaturesManager.h>
#include <Vorn/PelorinPeerTransaction.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include <vorn/status.h>
#include <vorn/testing.h>

#include <QFile>
#include <QImage>
#include <QPointF>

#include <tuple>

namespace extra_test {
namespace {

// Most calls here answer later through a completion, so the tests hand over a Delivery's handler
// and data, wait for it, and only then read the status and the map. Calls without a completion are
// followed by flushQueue() before their effect is checked.
class Operations : public ExtraFixture {};

using Call = std::function<void(PelorinStateManager&, Delivery&)>;

// Every queued call that needs a signed-in user answers -101 without touching the data.
TEST_F(Operations, signedInCallsAnswerNotLoggedInWhenSignedOut) {
  // The whole table rests on this: with a user signed in, the calls would reach the core and
  // answer with other statuses.
  ASSERT_FALSE(manager()->logged_in());
  const std::vector<std::pair<const char*, Call>> calls = {
      {"setSelfFullname", [](auto& m, auto& d) { m.setSelfFullname("Name", d.handler()); }},
      {"setSelfHandle", [](auto& m, auto& d) { m.setSelfHandle("handle", d.handler()); }},
      {"setSelfEmail", [](auto& m, auto& d) { m.setSelfEmail("a@example.org", "pw", d.handler()); }},
      {"changeFromPassword", [](auto& m, auto& d) { m.changeFromPassword("old", "new", d.handler()); }},
      {"setSelfAvatar",
       [](auto& m, auto& d) {
         QImage image(8, 8, QImage::Format_RGB32);
         image.fill(Qt::red);
         m.setSelfAvatar(image, d.handler());
       }},
      {"userByMetaId", [](auto& m, auto& d) { m.userByMetaId("x", d.handler(), d.data); }},
      {"userByEmail", [](auto& m, auto& d) { m.userByEmail("a@example.org", d.handler(), d.data); }},
      {"userByHandle", [](auto& m, auto& d) { m.userByHandle("someone", d.handler(), d.data); }},
      {"textSearch", [](auto& m, auto& d) { m.textSearch("a", d.handler(), d.data); }},
      {"searchEmails", [](auto& m, auto& d) { m.searchEmails({"a@example.org"}, d.handler(), d.data); }},
      {"uploadContacts",
       [](auto& m, auto& d) {
         // uploadContacts has no result map and takes a plain completion, so this entry fills the
         // Delivery's status and done flag by hand.
         m.uploadContacts({QVariantMap{{"email_addresses", QStringList{"a@example.org"}}}},
                          [&d](const PelorinStateResult& r) {
                            d.status = r.status();
                            d.done = true;
                          });
       }},
  };
  for (const auto& [name, call] : calls) {
    // A new Delivery for each call keeps the answer of one entry from ending the wait of the next.
    Delivery delivery;
    // Taken before the call, so the check below reads the very map that was handed over, even if
    // delivery.data should point elsewhere afterwards.
    const auto data = delivery.data;
    call(*manager(), delivery);
    ASSERT_TRUE(delivery.wait()) << name;
    EXPECT_EQ(delivery.status, PelorinStateResult::kNotLoggedIn) << name;
    EXPECT_TRUE(data->isEmpty()) << name;
  }
  // The direct getters have no status to return, so being signed out shows as a null string, an
  // empty optional or a null image.
  EXPECT_TRUE(manager()->selfHandle().isNull());
  EXPECT_TRUE(manager()->selfEmail().isNull());
  EXPECT_FALSE(manager()->features().has_value());
  EXPECT_TRUE(manager()->avatarForUserWithId(1).isNull());
}

// The steps run in order against one account, and each change stays in force for the steps after
// it. Refused steps must leave the profile as the last accepted step set it.
TEST_F(Operations, profileChangesReachTheCoreAndItsRefusalsReachTheCaller) {
  const TestUser me = addUser(QStringLiteral("Pat Profile"));
  ASSERT_EQ(login(me), 1);
  // The handle is built from the user's own address, so it differs between users as far as that
  // part of the address does. Eight characters are taken from index 4, dots are dropped and the
  // rest is lowered: "abcdEF.gh.12xyz" gives "EF.gh.12", then "efgh12", and the handle
  // "patefgh12".
  const QString handle = QStringLiteral("pat") + me.email.mid(4, 8).remove(QLatin1Char('.')).toLower();

  struct Step {
    const char* name;
    Call call;
    int32_t status;
  };
  // The order matters around the password. The wrong one is tried while me.password is still
  // valid, and the e-mail step comes after the change and passes "new-secret", so that its refusal
  // is about the address and not about the password.
  const std::vector<Step> steps = {
      {"fullname", [](auto& m, auto& d) { m.setSelfFullname("Patricia Profile", d.handler()); }, 1},
      {"handle", [&](auto& m, auto& d) { m.setSelfHandle(handle, d.handler()); }, 1},
      {"bad handle", [](auto& m, auto& d) { m.setSelfHandle("x", d.handler()); }, -211},
      {"wrong password", [](auto& m, auto& d) { m.changeFromPassword("not-it", "new-secret", d.handler()); },
       -10101},
      {"password", [&](auto& m, auto& d) { m.changeFromPassword(me.password, "new-secret", d.handler()); },
       1},
      {"bad e-mail", [](auto& m, auto& d) { m.setSelfEmail("not an address", "new-secret", d.handler()); },
       -210},
  };
  for (const auto& step : steps) {
    Delivery delivery;
    step.call(*manager(), delivery);
    ASSERT_TRUE(delivery.wait()) << step.name;
    EXPECT_EQ(delivery.status, step.status) << step.name;
  }
  EXPECT_EQ(manager()->selfFullname(), QStringLiteral("Patricia Profile"));
  // The refused "x" has not replaced the handle accepted before it, and the refused address has
  // not replaced the one the user was created with.
  EXPECT_EQ(manager()->selfHandle(), handle);
  EXPECT_EQ(manager()->selfEmail(), me.email);
}

TEST_F(Operations, lookupsMergeFoundUsersAndAnswerOneWhenNobodyIsFound) {
  const TestUser other = addUser(QStringLiteral("Lou Lookup"));
  const TestUser me = addUser(QStringLiteral("Max Seeker"));
  ASSERT_EQ(login(me), 1);

  Delivery found;
  manager()->userByEmail(other.email, found.handler(), found.data);
  ASSERT_TRUE(found.wait());
  EXPECT_EQ(found.status, 1);
  EXPECT_EQ(found.data->value(QStringLiteral("id")).toUInt(), other.id);
  // The lookup does more than fill the map: it also puts the user into the user manager. The next
  // two lookups take their meta id and handle from that object, so they depend on this one having
  // worked.
  auto user = PelorinUserManager::sharedInstance()->userWithId(other.id);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->fullname(), QStringLiteral("Lou Lookup"));

  Delivery by_meta;
  manager()->userByMetaId(user->meta_id(), by_meta.handler(), by_meta.data);
  ASSERT_TRUE(by_meta.wait());
  EXPECT_EQ(by_meta.data->value(QStringLiteral("id")).toUInt(), other.id);

  Delivery by_handle;
  manager()->userByHandle(user->handle(), by_handle.handler(), by_handle.data);
  ASSERT_TRUE(by_handle.wait());
  EXPECT_EQ(by_handle.data->value(QStringLiteral("id")).toUInt(), other.id);

  // Both lookups are started before either is waited for, so each needs a Delivery of its own.
  Delivery missing_email;
  manager()->userByEmail(QStringLiteral("nobody.here@example.org"), missing_email.handler(),
                         missing_email.data);
  Delivery missing_meta;
  manager()->userByMetaId(QStringLiteral("no-such-id"), missing_meta.handler(), missing_meta.data);
  ASSERT_TRUE(missing_email.wait() && missing_meta.wait());
  // Finding nobody is not an error. A caller that looks only at the status cannot tell a hit from
  // a miss and has to look at the id in the map.
  EXPECT_EQ(missing_email.status, 1);
  // The default of 99 separates a missing id from an id of 0: without the key this would read 99.
  // A miss by e-mail stores 0, while a miss by meta id, checked below, leaves the key out.
  EXPECT_EQ(missing_email.data->value(QStringLiteral("id"), 99).toUInt(), 0u);
  EXPECT_EQ(missing_meta.status, 1);
  EXPECT_FALSE(missing_meta.data->contains(QStringLiteral("id")));
}

TEST_F(Operations, searchesConvertTheCoresUsers) {
  const TestUser other = addUser(QStringLiteral("Quentin Searchable"));
  const TestUser me = addUser(QStringLiteral("Sue Searcher"));
  ASSERT_EQ(login(me), 1);

  Delivery text;
  manager()->textSearch(QStringLiteral("Quentin"), text.handler(), text.data);
  ASSERT_TRUE(text.wait());
  ASSERT_EQ(text.status, 1);
  const auto users = text.data->value(QStringLiteral("users")).value<PelorinStateManager::UserList>();
  // QVariant::value gives an empty list when the stored type is a different one, so this also
  // catches a result that was not converted to UserList.
  ASSERT_FALSE(users.isEmpty());
  // The search may return other users whose names match too, so the test looks for the expected id
  // among them and does not fix the count or the order.
  EXPECT_TRUE(std::any_of(users.begin(), users.end(), [&](const auto& u) { return u->id_() == other.id; }));

  Delivery emails;
  // One known address, one unknown and one null go in. Only the known one may come back, as the
  // key of the single entry in the result map; the other two leave no entry and do not turn the
  // status into an error.
  manager()->searchEmails({other.email, QStringLiteral("nobody.else@example.org"), QString()},
                          emails.handler(), emails.data);
  ASSERT_TRUE(emails.wait());
  ASSERT_EQ(emails.status, 1);
  const auto results =
      emails.data->value(QStringLiteral("results")).value<PelorinStateManager::UsersByEmail>();
  ASSERT_EQ(results.size(), 1);
  EXPECT_EQ(results.value(other.email)->id_(), other.id);
}

TEST_F(Operations, addressBookUploadDropsEmptyEntries) {
  const TestUser me = addUser(QStringLiteral("Abe Book"));
  ASSERT_EQ(login(me), 1);
  bool done = false;
  int32_t status = 0;
  // Two entries with three strings in all go in: the first loses its empty address and keeps one,
  // the second has a phone number and an empty address list. That leaves two rows, and "+" sorts
  // before "f", so the number comes first.
  manager()->uploadContacts(
      {QVariantMap{{"email_addresses", QStringList{"first.friend@example.org", ""}}},
       QVariantMap{{"phone_numbers", QStringList{"+41 44 668 18 00"}}, {"email_addresses", QStringList{}}}},
      [&](const PelorinStateResult& r) {
        status = r.status();
        done = true;
      });
  ASSERT_TRUE(waitUntil([&] { return done; }, 20s, "the lookup answers"));
  EXPECT_EQ(status, 1);
  const auto rows = serviceRows("SELECT contact FROM address_book WHERE user_id = " + std::to_string(me.id) +
                                " ORDER BY contact");
  EXPECT_EQ(rows,
            (std::vector<std::vector<std::string>>{{"+41 44 668 18 00"}, {"first.friend@example.org"}}));
}

// A transfer record's device predicates read the signed-in user and device as they are at each
// call: after a sign-in, a new device identifier and a sign-out.
TEST_F(Operations, changeDeviceIdForgetsTheCachedIdentifierAndIgnoresEmptyOnes) {
  const TestUser me = addUser(QStringLiteral("Dev Ice"));
  // Builds a new record at each use with the user as sender. The recipient is me.id + 1 only so
  // that it is someone else; no such user has to exist.
  const auto fromMe = [&me](const QString& device) {
    PelorinPeerTransaction::Init init;
    init.id_ = 1;
    init.status = PelorinTransactionStatusTransferring;
    init.sender = me.id;
    init.sender_device = device;
    init.recipient = me.id + 1;
    return PelorinPeerTransaction::create(init);
  };
  const auto toMe = [&me](const QString& device) {
    PelorinPeerTransaction::Init init;
    init.id_ = 2;
    init.status = PelorinTransactionStatusTransferring;
    init.sender = me.id + 1;
    init.recipient = me.id;
    init.recipient_device = device;
    return PelorinPeerTransaction::create(init);
  };
  // Nobody is signed in yet, so even a record with a null sender device must not count as coming
  // from this device.
  EXPECT_FALSE(fromMe(QString())->from_device());
  ASSERT_EQ(login(me), 1);
  const QString before = manager()->self_device_id();
  ASSERT_FALSE(before.isEmpty());
  EXPECT_TRUE(fromMe(before)->from_device());
  EXPECT_TRUE(toMe(before)->to_device());
  // An empty identifier must leave the current one in place; the flush makes sure that the queued
  // change has been handled before it is read back.
  manager()->changeDeviceId(QString());
  flushQueue();
  EXPECT_EQ(manager()->self_device_id(), before);
  // This has the form of a UUID because the core refuses other text, as the "not-a-uuid" case in
  // the next test shows.
  const QString next = QStringLiteral("6f1c2b7e-0d3a-4e59-9a43-3c1f8b2d7e10");
  manager()->changeDeviceId(next);
  flushQueue();
  EXPECT_EQ(manager()->self_device_id(), next);
  // Records with the old identifier must stop matching and those with the new one must start to. A
  // device identifier still cached from before the change would turn all four of these checks
  // around.
  EXPECT_FALSE(fromMe(before)->from_device());
  EXPECT_TRUE(fromMe(next)->from_device());
  EXPECT_FALSE(toMe(before)->to_device());
  EXPECT_TRUE(toMe(next)->to_device());
  logout();
  // The record still names the latest device, but no user is signed in any more, and the
  // predicates need both to match.
  EXPECT_FALSE(fromMe(next)->from_device());
  EXPECT_FALSE(toMe(next)->to_device());
}

// A call the core refuses hands its status to the caller, so that the user hears of it; one that
// goes through says so too.
TEST_F(Operations, invitationAndDeviceIdentifierHandTheCoreStatusToTheCaller) {
  const TestUser me = addUser(QStringLiteral("Inga Vite"));
  ASSERT_EQ(login(me), 1);
  // Kept for two uses: it is a value the core is sure to take in the third case, and the final
  // check compares against it.
  const QString device = manager()->self_device_id();
  using Completion = PelorinStateManager::CompletionBlock;
  // Each case holds a name for failure messages, the call and the status its completion must
  // receive. The completion is passed by value and moved on, so each call owns the one it was
  // given.
  const std::vector<std::tuple<const char*, std::function<void(PelorinStateManager&, Completion)>, int32_t>>
      cases = {
          {"an invitation with a code nobody issued",
           [](auto& m, Completion done) {
             m.sendInvitation(QStringLiteral("friend.invited@example.org"), QStringLiteral("Join me"),
                              QStringLiteral("NOPE"), false, QStringLiteral("email"), std::move(done));
           },
           vorn::status::not_found},
          {"a device identifier that is no UUID",
           [](auto& m, Completion done) { m.changeDeviceId(QStringLiteral("not-a-uuid"), std::move(done)); },
           vorn::status::invalid_argument},
          {"a device identifier the core takes",
           [&device](auto& m, Completion done) { m.changeDeviceId(device, std::move(done)); }, 1},
          {"a device name longer than the service keeps",
           [](auto&, Completion done) {
             // This case goes through the device manager and leaves its state manager argument
             // unused. The name has 300 characters, which the core answers with too_large.
             PelorinDeviceManager::sharedInstance()->setThisDeviceName(QString(300, QLatin1Char('n')),
                                                                       std::move(done));
           },
           vorn::status::too_large},
      };
  for (const auto& [name, call, expected] : cases) {
    bool done = false;
    int32_t status = 0;
    call(*manager(), [&](const PelorinStateResult& r) {
      status = r.status();
      done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }, 20s, name)) << name;
    EXPECT_EQ(status, expected) << name;
  }
  // Neither the refused identifier nor setting the same one again has changed what the manager
  // returns.
  EXPECT_EQ(manager()->self_device_id(), device);
}

TEST_F(Operations, reportsCarryTheNamedFilesAndTheUser) {
  const QString crash = sandbox() + QStringLiteral("/crash.crash");
  const QString state_log = sandbox() + QStringLiteral("/state.log");
  // Both files have to exist before the reports are sent, as a missing attachment is left out.
  // Each QFile is closed by its destructor at the end of its round, which also writes out what is
  // still buffered.
  for (const QString& path : {crash, state_log}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(path.toUtf8());
  }
  // Signed out, the reports name the user "unknown"; a missing attachment is left out.
  Delivery crash_delivery;
  manager()->sendLastCrashLog(crash, state_log, crash_delivery.handler());
  ASSERT_TRUE(crash_delivery.wait());
  EXPECT_EQ(crash_delivery.status, 1);
  manager()->reportAProblem(QStringLiteral("It broke"), sandbox() + QStringLiteral("/missing.txt"),
                            PelorinResultHandler());
  // An empty handler is allowed, but then there is no answer to wait for, so the flush below has
  // to come before the table is read.
  manager()->reportAProblem(QStringLiteral("With a file"), state_log, PelorinResultHandler());
  flushQueue();
  // The file names are gathered in a subquery, which keeps a report without files as a row; an
  // inner join would drop the "It broke" report.
  const auto reports = serviceRows(
      "SELECT r.kind, r.user, r.message, (SELECT group_concat(name) FROM report_files f WHERE f.report_id = "
      "r.id) "
      "FROM reports r ORDER BY r.id");
  ASSERT_GE(reports.size(), 3u);
  // Only the last three rows are compared, so reports stored earlier do not matter.
  const auto last = std::vector<std::vector<std::string>>(reports.end() - 3, reports.end());
  // The crash report names its attachments by their role, "crash" and "state_log", whereas a
  // user's report below uses the name of the file, "state.log".
  EXPECT_EQ(last[0], (std::vector<std::string>{"crash", "unknown", "", "crash,state_log"}));
  EXPECT_EQ(last[1], (std::vector<std::string>{"user", "unknown", "It broke", ""}));
  EXPECT_EQ(last[2], (std::vector<std::string>{"user", "unknown", "With a file", "state.log"}));
}

TEST_F(Operations, metricsPassTheirValuesThrough) {
  const TestUser me = addUser(QStringLiteral("Met Rick"));
  ASSERT_EQ(login(me), 1);
  // The three values show how each type arrives: the number 3 becomes the text "3", and a QPointF,
  // which has no text form here, becomes "unknown".
  manager()->sendMetricEvent(QStringLiteral("opened"), QStringLiteral("menu"),
                             QVariantMap{{"text", "x"}, {"number", 3}, {"point", QPointF(1, 2)}});
  // This call has a null code and leaves no row.
  manager()->sendMetricInviteSent(true, QString(), 0, QString());
  manager()->sendMetricInviteSent(false, QStringLiteral("code1"), 1, QStringLiteral("busy"));
  manager()->sendMetricGhostSMSSent(true, QStringLiteral("code2"), QString());
  manager()->sendMetricGhostReminderSent(true, 0, QStringLiteral("code3"), QString());
  manager()->sendMetricSendToSelfLimit();
  manager()->sendMetricTransferSizeLimitWithTransferSize(12345);
  flushQueue();
  const auto rows = serviceRows(
      "SELECT event, method, data FROM metrics WHERE user_id = " + std::to_string(me.id) + " ORDER BY id");
  // Seven calls give six rows, because the invite without a code is missing. From there on the
  // rows are one behind the calls: rows[1] belongs to the third call, the one with "code1".
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0][0], "opened");
  EXPECT_EQ(rows[0][1], "menu");
  EXPECT_NE(rows[0][2].find("\"number\":\"3\""), std::string::npos) << rows[0][2];
  EXPECT_NE(rows[0][2].find("\"point\":\"unknown\""), std::string::npos) << rows[0][2];
  // The fragment spans several keys, so it also relies on their order in the stored JSON, which is
  // alphabetical here: code, method, reason, reminder.
  EXPECT_NE(rows[1][2].find("\"code\":\"code1\",\"method\":1,\"reason\":\"busy\",\"reminder\":false"),
            std::string::npos)
      << rows[1][2];
  // The caller passes no method for an SMS, so the 2 is filled in on the way, and the null reason
  // arrives as an empty string. The reminder checked next differs in that its flag is true.
  EXPECT_NE(rows[2][2].find("\"method\":2,\"reason\":\"\",\"reminder\":false"), std::string::npos)
      << rows[2][2];
  EXPECT_NE(rows[3][2].find("\"reminder\":true"), std::string::npos) << rows[3][2];
  EXPECT_EQ(rows[4][0], "send_to_self_limit");
  // The call takes no arguments, so the quota of 0 does not come from the test. The text is
  // compared whole, which rules out further keys.
  EXPECT_EQ(rows[4][2], "{\"quota\":0}");
  EXPECT_EQ(rows[5][0], "file_transfer_limit");
  EXPECT_NE(rows[5][2].find("\"size\":12345"), std::string::npos) << rows[5][2];
}

TEST_F(Operations, featureFlagsAreReadWhileSignedInAndAgainAfterAClear) {
  // Drops a holder that an earlier test may have left, so that the next line makes a new one while
  // nobody is signed in and finds no flags.
  PelorinFeaturesManager::clearModel();
  EXPECT_FALSE(PelorinFeaturesManager::sharedInstance()->features().has_value());
  // The flag is set in the core before the sign-in, so it is already there when the flags are read
  // for the new user.
  vorn::testing::set_feature(core(), "dark_mode", "on");
  const TestUser me = addUser(QStringLiteral("Fea Ture"));
  ASSERT_EQ(login(me), 1);
  // Signing in cleared the model, and with it the holder made while signed out.
  const auto flags = PelorinFeaturesManager::sharedInstance()->features();
  ASSERT_TRUE(flags.has_value());
  EXPECT_EQ(flags->value(QStringLiteral("dark_mode")), QStringLiteral("on"));
  // The state manager and the features holder must give the same flags, so callers may ask either.
  EXPECT_EQ(manager()->features(), flags);
}

}  // namespace
}  // namespace extra_test
