/*
 * Drives sign-up, sign-in, profile changes and stored account data through the client calls, and
 * compares each answer with 1 for success or a vorn::status value for a refusal. The fixture hands
 * out named clients that share one service, so a test can let two users, or two devices, meet
 * there. Callbacks reach a client's record during poll(), which is why tests poll before they read
 * heard(). Tests about stored data open their own connection with store(), or prepare the database
 * before the first client signs in.
 */
#include "Crypto.h"
#include "Fixture.h"

#include <sqlite3.h>

#include <sys/stat.h>

using namespace vorn_test;

namespace {

// Adds nothing to ServiceTest; the name groups these tests, so that a filter such as Accounts.*
// selects them.
class Accounts : public ServiceTest {};

TEST_F(Accounts, registrationSignsInAndReportsTheSessionAtTheNextPoll) {
  Client& ann = client("ann");
  // The outer spaces and the capitals are part of the check: the name comes back trimmed, the
  // address in lower case, and the handle is made from the name, "Ann Archer" giving "ann.archer".
  ASSERT_EQ(ann.register_account("  Ann Archer ", "Ann@Example.com"), 1);
  EXPECT_NE(ann.id(), vorn_null());
  EXPECT_EQ(vorn_self_email(ann.state()), "ann@example.com");
  EXPECT_EQ(vorn_self_fullname(ann.state()), "Ann Archer");
  EXPECT_EQ(vorn_self_handle(ann.state()), "ann.archer");
  // Nothing is heard outside a poll.
  EXPECT_TRUE(ann.heard().events.empty());
  ann.poll();
  auto heard = ann.heard();
  // ASSERT and not EXPECT, because events[0] is read next and a missing entry would be read out of
  // bounds. The count is a lower bound, so further events do not break the test.
  ASSERT_GE(heard.events.size(), 3u);
  // The recorder writes the two flags as 0 or 1 and then the message. The message is empty here,
  // which leaves the trailing space.
  EXPECT_EQ(heard.events[0], "connection 1 0 ");
  // Each report adds one whole list, so [0][0] is the first entry of the first report.
  ASSERT_EQ(heard.external_accounts.size(), 1u);
  EXPECT_EQ(heard.external_accounts[0][0].type, "email");
  EXPECT_EQ(heard.external_accounts[0][0].id, "ann@example.com");
  ASSERT_EQ(heard.accounts.size(), 1u);
  EXPECT_EQ(heard.accounts[0].plan, 0u);
  EXPECT_FALSE(heard.accounts[0].link_usage.quota);
}

// One refused registration: the input and the status it must give. The name becomes the end of the
// test's name, so it must differ from row to row and hold only characters GoogleTest accepts
// there, without spaces or dashes.
struct RegistrationCase {
  char const* name;
  std::string fullname;
  std::string email;
  std::string password;
  vorn_Status status;
};

// ServiceTest gives the body client(), WithParamInterface gives it GetParam(); a parameterised
// test on an existing fixture needs both bases.
class Registration : public ServiceTest, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(Registration, refusesInvalidInput) {
  Client& first = client("first");
  ASSERT_EQ(first.register_account("Taken Name", "taken@example.com"), 1);
  Client& other = client("other");
  auto const& c = GetParam();
  EXPECT_EQ(other.register_account(c.fullname, c.email, c.password), c.status);
  // A refusal must leave the client signed out as well as return the right status.
  EXPECT_EQ(other.id(), 0u);
}

// Each row has one fault and is otherwise well formed, so the expected status can only come from
// that fault. Keep this when adding a row, or the result will depend on the order in which the
// fields are checked. The lambda turns a row into a readable name, for example
// Cases/Registration.refusesInvalidInput/noAt.
INSTANTIATE_TEST_SUITE_P(
    Cases, Registration,
    ::testing::Values(
        RegistrationCase{"emptyName", "   ", "a@example.com", "secret", vorn::status::fullname_invalid},
        RegistrationCase{"controlInName", "A\x01", "a@example.com", "secret", vorn::status::fullname_invalid},
        RegistrationCase{"noAt", "Al", "example.com", "secret", vorn::status::email_invalid},
        RegistrationCase{"noDomainDot", "Al", "a@example", "secret", vorn::status::email_invalid},
        RegistrationCase{"shortPassword", "Al", "a@example.com", "ab", vorn::status::password_invalid},
        RegistrationCase{"taken", "Al", "TAKEN@example.com", "secret", vorn::status::email_registered}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(Accounts, signInChecksThePasswordAndNamesNoAccount) {
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com", "right-pass"), 1);
  ASSERT_EQ(vorn_logout(ann.state()), 1);
  EXPECT_EQ(vorn_self_id(ann.state()), 0u);
  // Signing out twice is reported and not passed over: the second call finds no session.
  EXPECT_EQ(vorn_logout(ann.state()), vorn::status::not_signed_in);

  EXPECT_EQ(ann.login("ann@example.com", "wrong-pass"), vorn::status::wrong_credentials);
  // An unknown address gets the same status as a wrong password, so the answer does not tell a
  // caller which addresses have an account.
  EXPECT_EQ(ann.login("nobody@example.com", "right-pass"), vorn::status::wrong_credentials);
  EXPECT_EQ(ann.login(" ANN@example.com", "right-pass"), 1);
  EXPECT_NE(ann.id(), 0u);
}

TEST_F(Accounts, unconfirmedAddressIsRefusedWhileTheServiceAsksForConfirmation) {
  Client& ann = client("ann");
  // Must come before the registration, which is the first call that the setting affects.
  vorn::testing::set_email_confirmation_required(ann.state(), true);
  // The refusal concerns the session, not the account. The account is stored all the same:
  // confirming the address below succeeds, and the sign-in after it works without a second
  // registration.
  EXPECT_EQ(ann.register_account("Ann", "ann@example.com"), vorn::status::email_not_confirmed);
  EXPECT_EQ(ann.id(), 0u);
  EXPECT_EQ(ann.login("ann@example.com"), vorn::status::email_not_confirmed);
  ASSERT_EQ(vorn::testing::confirm_email(ann.state(), "ann@example.com"), 1);
  EXPECT_EQ(ann.login("ann@example.com"), 1);
}

TEST_F(Accounts, secondRunningStateOfTheSameDeviceIsRefused) {
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  // Same persistent folder, so the same device.
  vorn_State* twin = vorn_new(true, ann.downloads().string(), ann.persistent().string(), "", true, 0);
  // The refusal below rests on this equality; with two different device ids the test would say
  // nothing about one device running twice.
  EXPECT_EQ(vorn_self_device_id(twin), vorn_self_device_id(ann.state()));
  // "secret-pass" is the password that register_account() and login() use when a test gives none,
  // so this call carries the right credentials and is refused only because of the running session.
  EXPECT_EQ(vorn_login(twin, "ann@example.com", "secret-pass", {}, {}, {}, {}, {}),
            vorn::status::already_signed_in);
  // Once the first state is gone, the device may sign in again.
  vorn_logout(ann.state());
  EXPECT_EQ(vorn_login(twin, "ann@example.com", "secret-pass", {}, {}, {}, {}, {}), 1);
  // The twin comes straight from vorn_new and not from client(), so the test has to free it. The
  // checks above are EXPECTs for that reason as well: a failing one still lets control reach this
  // line.
  vorn_free(twin);
}

// A store that cannot be opened (a file that is no database, a database the server does not have)
// answers -14, and the same state works once the store can be opened.
TEST_F(Accounts, unusableStoreAnswersServiceUnavailableUntilItCanBeOpened) {
  auto& cluster = test_postgres::Cluster::shared();
  // Either way the store is spoilt before ann's first call: PostgreSQL gets a connection string
  // for a database nobody has created, SQLite finds plain text where service.db belongs. Doing
  // this after a successful call would test a store that breaks later, which is another case.
  if (test_postgres::testing_postgresql()) {
    ::setenv("PELORIN_SERVICE_DATABASE", cluster.connection_string("made_later").c_str(), 1);
  } else {
    // The service has not run yet, so its folder may not exist, and writing the file needs it.
    fs::create_directories(service());
    write_file(service() / "service.db", "this is not a database, it is a text file of some length........");
  }
  Client& ann = client("ann");
  EXPECT_EQ(ann.register_account("Ann", "ann@example.com"), vorn::status::service_unavailable);
  EXPECT_EQ(ann.login("ann@example.com"), vorn::status::service_unavailable);
  // Repairs the store from outside, while ann's state stays as it is. For SQLite removing the file
  // is enough, since the next registration starts a new one.
  if (test_postgres::testing_postgresql())
    cluster.create_database_named("made_later");
  else
    fs::remove(service() / "service.db");
  EXPECT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  // The order matters: PostgreSQL refuses to drop a database that still has connections, so the
  // clients go first. The reference ann must not be used after the clear.
  if (test_postgres::testing_postgresql()) {
    _clients.clear();
    cluster.drop_database(cluster.connection_string("made_later"));
  }
}

// The database server going away ends no session at once: calls answer -14 while it is away, and
// the same state carries on when it is back.
TEST_F(Accounts, aServerThatGoesAwayAnswersServiceUnavailableUntilItIsBack) {
  // SQLite has no server process to stop. GTEST_SKIP returns from the test body, so nothing below
  // runs for that store.
  if (!test_postgres::testing_postgresql()) GTEST_SKIP() << "PostgreSQL store only";
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  // The cluster is shared with other tests, so it has to be running again when this one ends. Only
  // an EXPECT stands between stop() and start(), because an ASSERT that failed there would return
  // and leave the server down.
  test_postgres::Cluster::shared().stop();
  EXPECT_EQ(vorn_set_self_fullname(ann.state(), "Ann Abbot"), vorn::status::service_unavailable);
  test_postgres::Cluster::shared().start();
  // The same state repeats the same change with no new sign-in, so success shows that the session
  // outlived the outage.
  EXPECT_EQ(vorn_set_self_fullname(ann.state(), "Ann Abbot"), 1);
  ann.poll();
  EXPECT_EQ(vorn_self_id(ann.state()), ann.id());
}

TEST_F(Accounts, newerServiceDataAsksForAnUpdate) {
  {
    Client& first = client("first");
    ASSERT_EQ(first.register_account("Ann", "ann@example.com"), 1);
  }
  // Marks the data as written by a newer program. Any number above vorn::detail::schema_version
  // serves, and 99 leaves the schema room to grow.
  store()->set_schema_version(99);
  Client& later = client("later");
  EXPECT_EQ(later.login("ann@example.com"), vorn::status::update_needed);
}

TEST_F(Accounts, serviceDataOfTheVersionBeforeIsUpdatedInPlace) {
  {
    Client& first = client("first");
    ASSERT_EQ(first.register_account("Ann", "ann@example.com"), 1);
  }
  {
    // As version 4 left it: without what versions 5 and 6 added.
    auto connection = store();
    // Takes a database of the present layout back to version 4 by dropping what came later. A
    // table or column added by a future version has to be dropped here too, or the data would
    // claim version 4 and still hold newer parts.
    connection->exec(
        "DROP TABLE sign_in_failures; DROP TABLE direct_endpoints; "
        "ALTER TABLE transfers DROP COLUMN direct_state; ALTER TABLE transfers DROP COLUMN direct_round; "
        "ALTER TABLE transfers DROP COLUMN direct_ready; ALTER TABLE transfers DROP COLUMN direct_since; "
        "ALTER TABLE transfers DROP COLUMN direct_secret; ALTER TABLE transfer_entries DROP COLUMN direct");
    // The number has to match the tables, because it is what tells the next client that the data
    // is old. The connection closes with this block, before that client signs in.
    connection->set_schema_version(4);
  }
  Client& later = client("later");
  EXPECT_EQ(later.login("ann@example.com"), 1);
  auto connection = store();
  using vorn::detail::StatementText;
  // The two stores list their tables in different catalogues, hence two sets of queries. Each
  // query counts one dropped table by name: 1 means the update made it again, 0 that it is still
  // missing. The vector is a temporary that the range-for keeps alive until the loop ends.
  for (StatementText const query :
       test_postgres::testing_postgresql()
           ? std::vector<StatementText>{"SELECT count(*) FROM pg_tables WHERE tablename = 'sign_in_failures'",
                                        "SELECT count(*) FROM pg_tables WHERE tablename = 'direct_endpoints'"}
           : std::vector<StatementText>{
                 "SELECT count(*) FROM sqlite_schema WHERE name = 'sign_in_failures'",
                 "SELECT count(*) FROM sqlite_schema WHERE name = 'direct_endpoints'"}) {
    vorn::detail::Statement table(*connection, query);
    // ASSERT, since the column below can only be read once step() has delivered a row.
    ASSERT_TRUE(table.step());
    EXPECT_EQ(table.i64(0), 1);
  }
  // Compared with the constant and not with a number, so the test still holds when the schema
  // moves on.
  EXPECT_EQ(connection->schema_version(), vorn::detail::schema_version);
}

// A service.db as the first version wrote it, with an account and a session of then (its id kept
// plain), is updated in place: the account signs in, and no session id is left in the clear.
TEST_F(Accounts, aServiceDatabaseOfTheFirstVersionIsUpdatedInPlaceAndSignsIn) {
  // The test writes the database file with SQLite's own API, which has no counterpart for a
  // PostgreSQL store.
  VORN_SQLITE_ONLY();
  // sqlite3_open creates a missing file but not a missing folder.
  fs::create_directories(service());
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((service() / "service.db").c_str(), &db), SQLITE_OK);
    // The script supplies the old tables, and both inserts below depend on their columns. It runs
    // through plain SQLite and not through store(), so no present-day code touches the file before
    // the client does.
    ASSERT_EQ(
        sqlite3_exec(db, read_file(VORN_TEST_DATA "/service-v1.sql").c_str(), nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO users (meta_id, email, fullname, handle, password, created) "
                                 "VALUES ('meta-1', 'ann@example.com', 'Ann Archer', 'ann', ?, 0)",
                                 -1, &insert, nullptr),
              SQLITE_OK);
    // The record is computed at run time because the sign-in below must be able to verify it
    // against "secret-pass"; this is also why the insert has a placeholder.
    std::string const record = vorn::detail::hash_password("secret-pass");
    // With -1 SQLite measures the text up to its terminating zero, and SQLITE_TRANSIENT makes it
    // keep a copy of its own.
    sqlite3_bind_text(insert, 1, record.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    // Must precede sqlite3_close, which answers SQLITE_BUSY and leaves the database open while a
    // statement is unfinalised.
    sqlite3_finalize(insert);
    // The 1 in both rows is the id of the user inserted above, who is the first row of an empty
    // table. The check on ann.id() further down relies on the same number.
    ASSERT_EQ(
        sqlite3_exec(db,
                     "INSERT INTO external_accounts VALUES ('email', 'ann@example.com', 1);"
                     "INSERT INTO sessions VALUES ('plain-session-id', 1, 'old-device', 'old-owner', 0);",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
  }
  Client& ann = client("ann");
  // The first use of the old file by the service, so the update has to be complete before this
  // sign-in can find the account.
  ASSERT_EQ(ann.login("ann@example.com"), 1);
  EXPECT_EQ(ann.id(), 1u);
  auto connection = store();
  EXPECT_EQ(connection->schema_version(), vorn::detail::schema_version);
  // Looks for the old id exactly as it was written. The count is 0 whether the update replaced the
  // id or removed the session, so the test leaves that choice open.
  vorn::detail::Statement sessions(*connection, "SELECT COUNT(*) FROM sessions WHERE id = ?");
  ASSERT_TRUE(sessions.with("plain-session-id").step());
  EXPECT_EQ(sessions.i64(0), 0) << "a session id of the old version is still kept in the clear";
}

TEST_F(Accounts, webLoginTokensAreSingleUseAndExpire) {
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  // Two tokens for two rules: the first is redeemed twice, the second is left unused until it has
  // expired.
  std::string first, second;
  ASSERT_EQ(vorn_web_login_token(ann.state(), first), 1);
  ASSERT_EQ(vorn_web_login_token(ann.state(), second), 1);
  EXPECT_NE(first, second);
  EXPECT_GE(first.size(), 32u);
  EXPECT_EQ(vorn::testing::redeem_web_login_token(ann.state(), first), ann.id());
  // Redeeming answers with a user id, and 0 stands for a refused token, here because it was used
  // one line earlier.
  EXPECT_EQ(vorn::testing::redeem_web_login_token(ann.state(), first), 0u);
  // The second token was never redeemed, so its refusal can only come from its age. Moving the
  // clock by six minutes spares a real wait and requires the token to have run out by then.
  vorn::testing::advance_clock(ann.state(), std::chrono::minutes(6));
  EXPECT_EQ(vorn::testing::redeem_web_login_token(ann.state(), second), 0u);
}

TEST_F(Accounts, sessionIdIsPerSignIn) {
  Client& ann = client("ann");
  // A marker value: a refused call must leave the output argument as it was, and an empty string
  // could not show that.
  std::string none = "untouched";
  EXPECT_EQ(vorn_session_id(ann.state(), none), vorn::status::not_signed_in);
  EXPECT_EQ(none, "untouched");
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  std::string first, second;
  ASSERT_EQ(vorn_session_id(ann.state(), first), 1);
  // Ends the session on the same state, so the sign-in that follows opens a new one, whose id must
  // differ from the first.
  ASSERT_EQ(vorn_clean_state(ann.state()), 1);
  ASSERT_EQ(ann.login("ann@example.com"), 1);
  ASSERT_EQ(vorn_session_id(ann.state(), second), 1);
  EXPECT_NE(first, second);
}

TEST_F(Accounts, profileChangesAreCheckedAndReachContacts) {
  Client *ann, *bob;
  std::tie(ann, bob) = two_users();
  // Three different refusals: a single letter, a handle with a space, and one that bob already
  // holds. None of them may hinder the valid change after them.
  EXPECT_EQ(vorn_set_self_handle(ann->state(), "a"), vorn::status::handle_invalid);
  EXPECT_EQ(vorn_set_self_handle(ann->state(), "bad handle"), vorn::status::handle_invalid);
  EXPECT_EQ(vorn_set_self_handle(ann->state(), "bob.baker"), vorn::status::handle_taken);
  // Handles are kept in lower case, so "Annie" is read back as "annie".
  EXPECT_EQ(vorn_set_self_handle(ann->state(), "Annie"), 1);
  EXPECT_EQ(vorn_self_handle(ann->state()), "annie");
  EXPECT_EQ(vorn_set_self_fullname(ann->state(), ""), vorn::status::fullname_invalid);
  EXPECT_EQ(vorn_set_self_fullname(ann->state(), "Ann Other"), 1);

  // The change reaches bob through the service, so he polls until it arrives. The condition looks
  // at the last report because the handle and the name change one after the other; the one with
  // the new name also carries the new handle.
  ASSERT_TRUE(bob->poll_until([&] {
    auto users = bob->heard().users;
    return !users.empty() && users.back().id == ann->id() && users.back().fullname == "Ann Other";
  }));
  EXPECT_EQ(bob->heard().users.back().handle, "annie");
  EXPECT_TRUE(bob->heard().users.back().swagger);

  // The first try has the right password and a taken address, the second a free address and a
  // wrong password, so each refusal has one cause. The third has neither fault and must succeed.
  EXPECT_EQ(vorn_set_self_email(ann->state(), "bob@example.com", "secret-pass"),
            vorn::status::email_registered);
  EXPECT_EQ(vorn_set_self_email(ann->state(), "new@example.com", "wrong"), vorn::status::wrong_credentials);
  EXPECT_EQ(vorn_set_self_email(ann->state(), "new@example.com", "secret-pass"), 1);
  EXPECT_EQ(vorn_self_email(ann->state()), "new@example.com");
  ann->poll();
  ASSERT_FALSE(ann->heard().external_accounts.empty());
  // back() is the latest list; earlier reports may still show the old address.
  EXPECT_EQ(ann->heard().external_accounts.back()[0].id, "new@example.com");
}

TEST_F(Accounts, passwordChangeNeedsTheCurrentPassword) {
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com", "first-pass"), 1);
  // Neither refusal may alter the stored password: the third call succeeds with "first-pass" as
  // the current one.
  EXPECT_EQ(vorn_change_password(ann.state(), "wrong", "second-pass"), vorn::status::wrong_credentials);
  EXPECT_EQ(vorn_change_password(ann.state(), "first-pass", "x"), vorn::status::password_invalid);
  EXPECT_EQ(vorn_change_password(ann.state(), "first-pass", "second-pass"), 1);
  vorn_logout(ann.state());
  // Both directions are needed: the old password must stop working and the new one must start to.
  EXPECT_EQ(ann.login("ann@example.com", "first-pass"), vorn::status::wrong_credentials);
  EXPECT_EQ(ann.login("ann@example.com", "second-pass"), 1);
}

TEST_F(Accounts, passwordsAreStoredHashedWithSalt) {
  Client& ann = client("ann");
  Client& bob = client("bob");
  // Both users choose the same password, so unsalted hashing would give two equal records and fail
  // the comparison below.
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com", "same-password"), 1);
  ASSERT_EQ(bob.register_account("Bob", "bob@example.com", "same-password"), 1);
  auto connection = store();
  vorn::detail::Statement query(*connection, "SELECT password FROM users ORDER BY id");
  std::vector<std::string> records;
  while (query.step()) records.push_back(query.text(0));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0], records[1]);
  for (auto const& record : records) {
    // The prefix names the hashing scheme inside the record, and the search below makes sure the
    // password itself does not appear anywhere in it.
    EXPECT_TRUE(record.starts_with("scrypt$"));
    EXPECT_EQ(record.find("same-password"), std::string::npos);
  }
}

TEST_F(Accounts, facebookSignInNeedsAVerifier) {
  Client& ann = client("ann");
  // No verifier is set yet, so a token cannot be checked and the sign-in is refused whatever the
  // token says.
  EXPECT_EQ(vorn_facebook_connect(ann.state(), "any-token", {}, {}, {}, {}, {}, {}),
            vorn::status::facebook_unavailable);
  EXPECT_EQ(ann.id(), 0u);
  EXPECT_FALSE(vorn_facebook_app_id().empty());

  // Stands in for Facebook: it turns a token into an identity, or into an empty optional for a
  // token it does not know. "forged" falls through to the last return and so ends in
  // facebook_refused.
  vorn::testing::set_facebook_verifier(ann.state(), [](std::string const& token) {
    if (token == "good")
      return std::optional<vorn::testing::FacebookIdentity>({"fb-1", "Ann Face", "ann@example.com"});
    if (token == "taken")
      return std::optional<vorn::testing::FacebookIdentity>({"fb-2", "Bob", "bob@example.com"});
    return std::optional<vorn::testing::FacebookIdentity>();
  });
  EXPECT_EQ(vorn_facebook_connect(ann.state(), "forged", {}, {}, {}, {}, {}, {}),
            vorn::status::facebook_refused);
  ASSERT_EQ(vorn_facebook_connect(ann.state(), "good", {}, {}, {}, {}, {}, {}), 1);
  EXPECT_EQ(vorn_self_fullname(ann.state()), "Ann Face");
  bool registered = false;
  ASSERT_EQ(vorn_facebook_already_registered(ann.state(), "fb-1", registered), 1);
  EXPECT_TRUE(registered);
  // Kept to compare with the second sign-in: the identity "fb-1" must lead back to the same
  // account and not create another.
  uint32_t const first = ann.id();
  vorn_logout(ann.state());
  ASSERT_EQ(vorn_facebook_connect(ann.state(), "good", {}, {}, {}, {}, {}, {}), 1);
  EXPECT_EQ(ann.id(), first);

  Client& bob = client("bob");
  // Bob's account has a password and no Facebook identity. The verifier below then vouches for an
  // identity with the same address, and an equal address alone must not open the account.
  ASSERT_EQ(bob.register_account("Bob", "bob@example.com"), 1);
  vorn_logout(bob.state());
  vorn::testing::set_facebook_verifier(bob.state(), [](std::string const&) {
    return std::optional<vorn::testing::FacebookIdentity>({"fb-2", "Bob", "bob@example.com"});
  });
  EXPECT_EQ(vorn_facebook_connect(bob.state(), "taken", {}, {}, {}, {}, {}, {}),
            vorn::status::email_registered);
}

TEST_F(Accounts, facebookIdentityLinksToTheSignedInAccountOnly) {
  Client& ann = client("ann");
  // Two things are missing here, a session and a verifier, and the answer names the session. Once
  // ann is registered, the same call reports the verifier.
  EXPECT_EQ(vorn_add_facebook_account(ann.state(), "token"), vorn::status::not_signed_in);
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  EXPECT_EQ(vorn_add_facebook_account(ann.state(), "token"), vorn::status::facebook_unavailable);
  // Any token but "ann-token" yields "fb-other", which is the identity the second client signs up
  // with below. The later attempt with "other-token" therefore asks for an identity that already
  // has an owner.
  vorn::testing::set_facebook_verifier(ann.state(), [](std::string const& token) {
    return token == "ann-token" ? std::optional<vorn::testing::FacebookIdentity>({"fb-ann", "Ann", ""})
                                : std::optional<vorn::testing::FacebookIdentity>({"fb-other", "Other", ""});
  });
  ASSERT_EQ(vorn_add_facebook_account(ann.state(), "ann-token"), 1);
  ann.poll();
  auto const accounts = ann.heard().external_accounts.back();
  // ExternalAccount lists the id before the type. The order of the entries counts too: the address
  // first, then the identity linked later.
  EXPECT_EQ(accounts, (std::vector<pelorin::kestrums::meta::ExternalAccount>{{"ann@example.com", "email"},
                                                                             {"fb-ann", "facebook"}}));
  Client& other = client("other");
  vorn::testing::set_facebook_verifier(other.state(), [](std::string const&) {
    return std::optional<vorn::testing::FacebookIdentity>({"fb-other", "Other", ""});
  });
  // This verifier ignores the token, so "x" will do. Its identity has no address, and the account
  // is created with an empty one.
  ASSERT_EQ(vorn_facebook_connect(other.state(), "x", {}, {}, {}, {}, {}, {}), 1);
  EXPECT_EQ(vorn_self_email(other.state()), "");
  // The identity of another account cannot be linked to Ann's.
  EXPECT_EQ(vorn_add_facebook_account(ann.state(), "other-token"), vorn::status::not_permitted);
  EXPECT_EQ(vorn_self_fullname(other.state()), "Other");
  vorn_logout(other.state());
  EXPECT_EQ(vorn_self_fullname(other.state()), "");
}

TEST_F(Accounts, accountStatusForAnAddress) {
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  // Puts a user into the service without a registration, so that the address is known but must be
  // reported as a ghost and not as registered.
  ASSERT_NE(vorn::testing::add_user(ann.state(), {"", "ghost@example.com", "", "", "", true}), 0u);
  surface::vorn::AccountStatus status{};
  ASSERT_EQ(vorn_account_status_for_email(ann.state(), "ann@example.com", status), 1);
  EXPECT_EQ(status, surface::vorn::AccountStatus::registered);
  ASSERT_EQ(vorn_account_status_for_email(ann.state(), "ghost@example.com", status), 1);
  EXPECT_EQ(status, surface::vorn::AccountStatus::ghost);
  ASSERT_EQ(vorn_account_status_for_email(ann.state(), "none@example.com", status), 1);
  EXPECT_EQ(status, surface::vorn::AccountStatus::none);
  // A malformed address is an error, unlike the well-formed unknown one above, which succeeds and
  // reports none.
  EXPECT_EQ(vorn_account_status_for_email(ann.state(), "not an address", status),
            vorn::status::email_invalid);
}

}  // namespace
