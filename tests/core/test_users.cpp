/*
 * Tests the account side of the service: finding users, contacts and favourites, device leases,
 * status events, avatars, address books, devices, ghost codes and post counts. The tests take
 * clients from the fixture, call the service on a client's state and compare the returned code,
 * with 1 expected where the call should succeed and a vorn::status value where it should be
 * refused. Changes made by one client reach another as events, so a test calls poll() on the
 * receiving client before it reads heard(). Some set-up, such as unregistered contacts or a moved
 * clock, goes through the vorn::testing helpers instead of the calls under test.
 */
#include "Fixture.h"

#include "Service.h"

#include <algorithm>

using namespace vorn_test;

namespace {

// Adds nothing to ServiceTest; TEST_F takes the class name as the suite name, and each test runs
// on a fresh fixture object.
class Users : public ServiceTest {};

// Keeps the order of the list, so one comparison with the expected names checks content, order and
// count together.
std::vector<std::string> names(std::vector<surface::vorn::User> const& users) {
  std::vector<std::string> result;
  for (auto const& user : users) result.push_back(user.fullname);
  return result;
}

TEST_F(Users, lookupsAndSearchFindAccountsOnly) {
  Client *ann, *bob;
  // The checks rely on what two_users() sets up: two signed-in accounts that are already contacts,
  // the second with the full name Bob Baker.
  std::tie(ann, bob) = two_users();
  // The percent sign in the name gives the search for "%" exactly one literal match. add_user
  // returns the new id, and 0 means that no user was made.
  ASSERT_NE(
      vorn::testing::add_user(ann->state(), {"Percy 100% Real", "percy@example.com", "pw-percy", "percy"}),
      0u);
  // The ghost's name starts with Bob, so the search for "bob" would return it too if ghosts were
  // not filtered out.
  ASSERT_NE(vorn::testing::add_user(ann->state(), {"Bobby Ghost", "ghost@example.com", "", "", "", true}),
            0u);
  surface::vorn::User found;
  ASSERT_EQ(vorn_user_by_email(ann->state(), " BOB@example.com", found), 1);
  EXPECT_EQ(found.id, bob->id());
  EXPECT_TRUE(found.swagger);
  EXPECT_TRUE(found.status);  // bob is signed in
  // A lookup that finds nothing must leave the caller's record as it was. The marker name would be
  // lost if the call cleared or filled the record before failing.
  surface::vorn::User untouched;
  untouched.fullname = "untouched";
  EXPECT_EQ(vorn_user_by_email(ann->state(), "ghost@example.com", untouched), vorn::status::not_found);
  EXPECT_EQ(untouched.fullname, "untouched");
  // Handles are matched without regard to case: "PERCY" finds the user added as "percy".
  ASSERT_EQ(vorn_user_by_handle(ann->state(), "PERCY", found), 1);
  EXPECT_EQ(found.fullname, "Percy 100% Real");
  // Feeds the meta_id of the record just found into the other lookup, so both kinds of identifier
  // must lead to the same user.
  surface::vorn::User by_meta;
  ASSERT_EQ(vorn_user_by_meta_id(ann->state(), found.meta_id, by_meta), 1);
  EXPECT_EQ(by_meta.id, found.id);
  EXPECT_EQ(vorn_user_by_id(ann->state(), 4242, found), vorn::status::not_found);

  std::vector<surface::vorn::User> result;
  ASSERT_EQ(vorn_users_search(ann->state(), "bob", result), 1);
  EXPECT_EQ(names(result), (std::vector<std::string>{"Bob Baker"}));  // the ghost is left out
  ASSERT_EQ(vorn_users_search(ann->state(), "%", result), 1);
  EXPECT_EQ(names(result),
            (std::vector<std::string>{"Percy 100% Real"}));  // "%" is a character, not a wildcard
  // In an SQL LIKE pattern a bare underscore matches any one character, so an unescaped search
  // would return users here. The list still holds Percy from the search before, so its being empty
  // also shows that a search replaces the old contents instead of adding to them.
  ASSERT_EQ(vorn_users_search(ann->state(), "_", result), 1);
  EXPECT_TRUE(result.empty());
  ASSERT_EQ(vorn_users_search(ann->state(), "example.com", result), 1);
  EXPECT_TRUE(result.empty());  // addresses match only whole
  // The whole address does find Percy, who was never made a contact of Ann's, so the search is not
  // limited to contacts.
  ASSERT_EQ(vorn_users_search(ann->state(), "percy@example.com", result), 1);
  EXPECT_EQ(result.size(), 1u);
  ASSERT_EQ(vorn_users_search(ann->state(), "ann", result), 1);
  EXPECT_TRUE(result.empty());  // not oneself

  std::unordered_map<std::string, surface::vorn::User> by_email;
  ASSERT_EQ(
      vorn_users_by_emails(ann->state(), {"", "Bob@Example.com", "ghost@example.com", "x@y.z"}, by_email), 1);
  ASSERT_EQ(by_email.size(), 1u);
  EXPECT_EQ(by_email.at("Bob@Example.com").id, bob->id());

  // The same search that succeeded above is refused once the session has ended.
  vorn_logout(ann->state());
  EXPECT_EQ(vorn_users_search(ann->state(), "bob", result), vorn::status::not_signed_in);
}

TEST_F(Users, contactsFavouritesAndOnlineStatus) {
  Client *ann, *bob;
  std::tie(ann, bob) = two_users();
  std::vector<surface::vorn::User> contacts;
  ASSERT_EQ(vorn_swaggers(ann->state(), contacts), 1);
  EXPECT_EQ(names(contacts), (std::vector<std::string>{"Bob Baker"}));
  // Marking oneself is an invalid argument, while an id without a user is reported as not found;
  // the two refusals must stay distinct.
  EXPECT_EQ(vorn_favorite(ann->state(), ann->id()), vorn::status::invalid_argument);
  EXPECT_EQ(vorn_favorite(ann->state(), 999), vorn::status::not_found);
  ASSERT_EQ(vorn_favorite(ann->state(), bob->id()), 1);
  std::vector<uint32_t> favorites;
  ASSERT_EQ(vorn_favorites(ann->state(), favorites), 1);
  EXPECT_EQ(favorites, (std::vector<uint32_t>{bob->id()}));
  ASSERT_EQ(vorn_unfavorite(ann->state(), bob->id()), 1);
  // Removing a favourite twice is not silently accepted: the second call finds no entry and says
  // so.
  EXPECT_EQ(vorn_unfavorite(ann->state(), bob->id()), vorn::status::not_found);
  ASSERT_EQ(vorn_favorites(ann->state(), favorites), 1);
  EXPECT_TRUE(favorites.empty());

  std::string const bob_id = std::to_string(bob->id());
  // Bob's sign-out and sign-in are polled separately because only the last event is compared. With
  // a single poll after both, the "0" for signed out could no longer be seen as the last one.
  // back() also needs at least one event to have arrived.
  ann->forget();
  vorn_logout(bob->state());
  ann->poll();
  EXPECT_EQ(ann->heard().events.back(), "status " + bob_id + " 0");
  ASSERT_EQ(bob->login("bob@example.com"), 1);
  ann->poll();
  EXPECT_EQ(ann->heard().events.back(), "status " + bob_id + " 1");
}

// A device's lease is renewed while another writer holds the store's write lock for as long as it
// likes: a poll that renews it does not wait for that writer (a held lock would make it wait for
// the lock's time-out, then fail).
TEST_F(Users, aLiveLeaseIsRenewedWhileAnotherWriterHoldsTheStore) {
  // SQLite locks the whole database for a writer, so a renewal could not proceed beside an open
  // write transaction. PostgreSQL locks rows, which makes the case possible there.
  if (!test_postgres::testing_postgresql()) GTEST_SKIP() << "SQLite has one writer at a time";
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  vorn_State& state = *ann.state();
  // Makes sure that the lease row exists before its expiry is first read.
  vorn::detail::renew_lease(state, *vorn::detail::database(state));
  // Reads the expiry straight from the table. Without a row for this owner it returns 0.0, which
  // makes the check against the current time fail plainly.
  auto const expires = [&] {
    auto connection = vorn::detail::database(state);
    vorn::detail::Statement lease(*connection, "SELECT expires FROM owner_leases WHERE owner = ?");
    return lease.with(state.owner).step() ? lease.real(0) : 0.0;
  };
  double const first = expires();
  ASSERT_GT(first, vorn::detail::now(state));
  // Past half the lease: the next request renews it.
  vorn::testing::advance_clock(ann.state(),
                               std::chrono::seconds(static_cast<int>(state.lease_seconds * 0.75)));

  // The write transaction stays open until rollback(), so the whole renewal runs while the other
  // writer holds its lock.
  auto writer = store();
  writer->begin_write();
  // Taken before the renewal, so a renewed lease must end no earlier than this time plus a full
  // lease. With a lease of 60 seconds taken at 0, the clock now stands at about 45: an unrenewed
  // lease would still end at 60, while the check asks for at least 105.
  double const renewed_at = vorn::detail::now(state);
  EXPECT_NO_THROW(vorn::detail::renew_lease(state, *vorn::detail::database(state)));
  writer->rollback();
  EXPECT_GE(expires(), renewed_at + state.lease_seconds);
}

// Counts the rows of events that meet a condition. The text of which goes unchanged after WHERE,
// so it must be a complete SQL condition; the caller below builds it from numeric ids.
int64_t eventsFor(Client& client, std::string const& which) {
  auto connection = vorn::detail::database(*client.state());
  // A named string declared before the statement is destroyed after it, so the text outlives its
  // use by count.
  std::string const sql = "SELECT COUNT(*) FROM events WHERE " + which;
  vorn::detail::Statement count(*connection, vorn::detail::StatementText::lasting(sql));
  // COUNT(*) without grouping yields one row even when nothing matches, so there is a value to
  // read after a single step.
  count.step();
  return count.i64(0);
}

// A user with many contacts signs in and out (each start and quit of the program): only the
// contacts signed in hear of it; for the others nothing is written, since no session of theirs
// would ever read it, so the service's events do not grow with each start.
TEST_F(Users, signingInAndOutWritesEventsOnlyForContactsSignedIn) {
  Client *ann, *bob;
  std::tie(ann, bob) = two_users();
  // These twenty contacts are put in place by the testing helpers and never sign in, so they have
  // no session that could read an event.
  for (int i = 0; i < 20; ++i) {
    std::string const name = "contact" + std::to_string(i);
    uint32_t const id = vorn::testing::add_user(ann->state(), {name, name + "@example.com", "pw-" + name});
    ASSERT_NE(id, 0u);
    ASSERT_EQ(vorn::testing::add_contact(ann->state(), ann->id(), id), 1);
  }
  // Leaves out the two signed-in users, whose events are expected to grow. With ids 1 and 2 the
  // condition reads "user_id NOT IN (1, 2)".
  std::string const others =
      "user_id NOT IN (" + std::to_string(ann->id()) + ", " + std::to_string(bob->id()) + ")";
  // Counted after the contacts are added, so rows written by that set-up do not disturb the
  // comparison.
  int64_t const before = eventsFor(*bob, others);
  std::string const ann_id = std::to_string(ann->id());
  // Writing a row for each contact would add 20 rows for each sign-out and each sign-in, 120 over
  // the three rounds, so the final comparison would fail clearly. Bob's events in each round show
  // that the status changes were still announced.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(vorn_logout(ann->state()), 1);
    bob->poll();
    EXPECT_EQ(bob->heard().events.back(), "status " + ann_id + " 0");
    ASSERT_EQ(ann->login("ann@example.com"), 1);
    bob->poll();
    EXPECT_EQ(bob->heard().events.back(), "status " + ann_id + " 1");
  }
  EXPECT_EQ(eventsFor(*bob, others), before);
}

TEST_F(Users, avatarsAreCheckedStoredAndAnnounced) {
  Client *ann, *bob;
  std::tie(ann, bob) = two_users();
  // The service takes this short buffer as an image, as the accepted upload further down shows.
  std::vector<unsigned char> jpeg = {0xff, 0xd8, 0xff, 0xe0, 1, 2, 3, 4, 0xff, 0xd9};
  std::vector<unsigned char> text = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(vorn_update_avatar(ann->state(), text.data(), text.size()), vorn::status::invalid_argument);
  EXPECT_EQ(vorn_update_avatar(ann->state(), nullptr, 0), vorn::status::invalid_argument);
  // The large buffer begins with the accepted image's bytes, so it is refused for its 6291456
  // bytes and not for its kind; the status is too_large, not invalid_argument.
  std::vector<unsigned char> huge(6 * 1024 * 1024, 0);
  std::copy(jpeg.begin(), jpeg.end(), huge.begin());
  EXPECT_EQ(vorn_update_avatar(ann->state(), huge.data(), huge.size()), vorn::status::too_large);
  unsigned char const* data = nullptr;
  std::size_t size = 0;
  // None of the refused uploads may have stored anything.
  EXPECT_EQ(vorn_avatar(bob->state(), ann->id(), data, size), vorn::status::not_found);

  ASSERT_EQ(vorn_update_avatar(ann->state(), jpeg.data(), jpeg.size()), 1);
  ann->poll();
  bob->poll();
  // Owner and contact each hear of exactly one change, so the three refused uploads were not
  // announced either.
  EXPECT_EQ(ann->heard().avatars, (std::vector<uint32_t>{ann->id()}));
  EXPECT_EQ(bob->heard().avatars, (std::vector<uint32_t>{ann->id()}));
  // The owner's account record is sent anew as well, with the avatar flag set.
  EXPECT_TRUE(ann->heard().accounts.back().referral_actions.has_avatar);
  ASSERT_EQ(vorn_avatar(bob->state(), ann->id(), data, size), 1);
  EXPECT_EQ(std::vector<unsigned char>(data, data + size), jpeg);
}

TEST_F(Users, addressBookReportsContactsWhoJoin) {
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  Client& bob = client("bob");
  ASSERT_EQ(bob.register_account("Bob", "bob@example.com"), 1);
  // The book mixes usable and useless entries on purpose: a malformed address must not fail the
  // upload, and a contact may have no phone number at all.
  std::vector<pelorin::kestrums::meta::AddressBookContact> book = {
      {{"+1 (555) 010-9999"}, {"BOB@example.com", "not an address"}},
      {{}, {"carol@example.com"}},
  };
  ASSERT_EQ(vorn_upload_address_book(ann.state(), book), 1);
  ann.poll();
  // Bob is matched without regard to case but reported with the address as the book spells it, so
  // the client can find its own entry again.
  EXPECT_EQ(ann.heard().contacts_joined,
            (std::vector<std::pair<uint32_t, std::string>>{{bob.id(), "BOB@example.com"}}));
  // Uploading the same book again reports nobody twice.
  ASSERT_EQ(vorn_upload_address_book(ann.state(), book), 1);
  // Carol registers only after the upload, so reporting her requires the service to have kept the
  // addresses that matched nobody.
  Client& carol = client("carol");
  ASSERT_EQ(carol.register_account("Carol", "carol@example.com"), 1);
  ann.poll();
  auto joined = ann.heard().contacts_joined;
  // The list still holds Bob's first report. A size of two therefore proves both that Carol was
  // added and that the second upload did not repeat Bob.
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[1], std::make_pair(carol.id(), std::string("carol@example.com")));
  // The refusal depends on the number of entries alone, since all 10001 are empty.
  std::vector<pelorin::kestrums::meta::AddressBookContact> too_many(10001);
  EXPECT_EQ(vorn_upload_address_book(ann.state(), too_many), vorn::status::too_large);
}

TEST_F(Users, devicesAndTheirIds) {
  Client& ann = client("ann");
  // The state has a device id before any account exists, and registering must list the device
  // under that same id.
  std::string const before = vorn_self_device_id(ann.state());
  ASSERT_TRUE(pelorin::kestrums::meta::parse_device_id(before));
  ASSERT_EQ(vorn_register(ann.state(), "Ann", "ann@example.com", "secret-pass", {}, {},
                          std::string("ThinkPad"), std::string("desk"), {}),
            1);
  std::vector<pelorin::kestrums::meta::Device> devices;
  ASSERT_EQ(vorn_devices(ann.state(), devices), 1);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(pelorin::kestrums::meta::device_id_text(devices[0]), before);
  EXPECT_EQ(devices[0].name, "desk");
  EXPECT_EQ(devices[0].model, "ThinkPad");
  // An argument left empty means "keep the old value": the name and the system change here while
  // the model stays ThinkPad.
  ASSERT_EQ(vorn_update_device(ann.state(), std::string("renamed"), {}, std::string("Debian")), 1);
  ASSERT_EQ(vorn_devices(ann.state(), devices), 1);
  EXPECT_EQ(devices[0].name, "renamed");
  EXPECT_EQ(devices[0].model, "ThinkPad");
  EXPECT_EQ(devices[0].os, "Debian");

  EXPECT_EQ(vorn_set_device_id(ann.state(), "not-a-uuid"), vorn::status::invalid_argument);
  std::string const fresh = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The id is given in capitals and comes back in lower case, so ids can be compared as text.
  ASSERT_EQ(vorn_set_device_id(ann.state(), "0F8FAD5B-D9CB-469F-A165-70867728950E"), 1);
  EXPECT_EQ(vorn_self_device_id(ann.state()), fresh);
  ASSERT_EQ(vorn_devices(ann.state(), devices), 1);
  // Still one device: a new id replaces that of the existing device and does not add a second one.
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(pelorin::kestrums::meta::device_id_text(devices[0]), fresh);
  // Kept in the persistent folder for the next start.
  vorn_State* again = vorn_new(true, "", ann.persistent().string(), "", true, 0);
  // The second state has not signed in; it shares only the persistent folder with ann, so the id
  // must come from there.
  EXPECT_EQ(vorn_self_device_id(again), fresh);
  vorn_free(again);
}

// The host's name that each sign-in brings names a new device, or one still under a generated
// name; a name the user gave stays through sign-outs and restarts.
TEST_F(Users, aRenamedDeviceKeepsItsNameAtTheNextSignIn) {
  Client& ann = client("ann");
  // Passes the host's name at each sign-in, as a program start would, so that a service that took
  // it every time would overwrite the user's name.
  auto sign_in = [](vorn_State* state) {
    return vorn_login(state, "ann@example.com", "secret-pass", {}, {}, std::string("ThinkPad"),
                      std::string("host-name"), {});
  };
  // With any number of devices other than one it returns a text holding the count, so the
  // comparison fails with a readable value. EXPECT is used because ASSERT cannot return from a
  // function that yields a string.
  auto name_of = [](vorn_State* state) {
    std::vector<pelorin::kestrums::meta::Device> devices;
    EXPECT_EQ(vorn_devices(state, devices), 1);
    return devices.size() == 1 ? devices[0].name : std::string("(devices: ") + std::to_string(devices.size());
  };
  ASSERT_EQ(vorn_register(ann.state(), "Ann", "ann@example.com", "secret-pass", {}, {},
                          std::string("ThinkPad"), std::string("host-name"), {}),
            1);
  EXPECT_EQ(name_of(ann.state()), "host-name");
  ASSERT_EQ(vorn_update_device(ann.state(), std::string("alice-laptop"), {}, {}), 1);

  ASSERT_EQ(vorn_logout(ann.state()), 1);
  ASSERT_EQ(sign_in(ann.state()), 1);
  EXPECT_EQ(name_of(ann.state()), "alice-laptop") << "after a sign-out and sign-in";

  ASSERT_EQ(vorn_logout(ann.state()), 1);
  vorn_State* restarted = vorn_new(true, ann.downloads().string(), ann.persistent().string(), "", true, 0);
  // The new state opens the same persistent folder and so signs in as the same device, not as a
  // new one that would take the host's name.
  ASSERT_EQ(sign_in(restarted), 1);
  EXPECT_EQ(name_of(restarted), "alice-laptop") << "after a restart";

  // A name the service generated (an identifier) is still replaced by the host's.
  ASSERT_EQ(vorn_update_device(restarted, std::string("Device 0f8fad5b-d9cb-469f-a165-70867728950e"), {}, {}),
            1);
  // The name is replaced at sign-in, so another sign-out and sign-in is needed. "Device " followed
  // by an identifier counts as generated even though it was set through vorn_update_device.
  ASSERT_EQ(vorn_logout(restarted), 1);
  ASSERT_EQ(sign_in(restarted), 1);
  EXPECT_EQ(name_of(restarted), "host-name");
  vorn_free(restarted);
}

TEST_F(Users, ghostCodesInviteAndJoin) {
  Client *ann, *bob;
  std::tie(ann, bob) = two_users();
  surface::vorn::PlainInvitation invitation;
  // An address that is not well formed and one that already has an account are refused with
  // different codes; the second can be answered by adding the user instead.
  EXPECT_EQ(vorn_plain_invite_contact(ann->state(), "not a contact", invitation),
            vorn::status::invalid_argument);
  EXPECT_EQ(vorn_plain_invite_contact(ann->state(), "bob@example.com", invitation),
            vorn::status::email_registered);
  ASSERT_EQ(vorn_plain_invite_contact(ann->state(), "dan@example.com", invitation), 1);
  EXPECT_FALSE(invitation.identifier.empty());
  EXPECT_EQ(invitation.ghost_profile_url, "pelorin://invitation/" + invitation.ghost_code);
  bool exists = false;
  // The return value tells only whether the question was answered; the answer itself is in exists,
  // which an unknown code sets to false.
  ASSERT_EQ(vorn_check_ghost_code(ann->state(), invitation.ghost_code, exists), 1);
  EXPECT_TRUE(exists);
  ASSERT_EQ(vorn_check_ghost_code(ann->state(), "NOPE", exists), 1);
  EXPECT_FALSE(exists);
  EXPECT_EQ(vorn_send_invite(ann->state(), "dan@example.com", "", invitation.ghost_code, "email", false),
            vorn::status::invalid_argument);
  EXPECT_EQ(vorn_send_invite(ann->state(), "dan@example.com", "join", "NOPE", "email", false),
            vorn::status::not_found);
  EXPECT_EQ(vorn_send_invite(ann->state(), "dan@example.com", "join", invitation.ghost_code, "email", false),
            1);

  // Dan signs up with another address and uses the code from the link.
  Client& dan = client("dan");
  ASSERT_EQ(dan.register_account("Dan", "daniel@example.com"), 1);
  dan.poll();
  dan.forget();
  // The result is not checked here because the refusal is looked for in the events below.
  vorn_use_ghost_code(dan.state(), "WRONG", true);
  ASSERT_EQ(vorn_use_ghost_code(dan.state(), invitation.ghost_code, true), 1);
  dan.poll();
  auto events = dan.heard().events;
  // An event holds the code, then 0 or 1, then the reason. On success the reason is empty, which
  // leaves the trailing space in the second text.
  EXPECT_NE(std::find(events.begin(), events.end(), "ghost_code WRONG 0 unknown or used code"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "ghost_code " + invitation.ghost_code + " 1 "),
            events.end());
  // A code works once: after Dan has used it, it no longer counts as existing, even for another
  // user.
  ASSERT_EQ(vorn_check_ghost_code(dan.state(), invitation.ghost_code, exists), 1);
  EXPECT_FALSE(exists);
  std::vector<surface::vorn::User> contacts;
  ASSERT_EQ(vorn_swaggers(dan.state(), contacts), 1);
  // Using the code makes the inviter a contact, though Dan's address is not the one invited.
  EXPECT_EQ(names(contacts), (std::vector<std::string>{"Ann Archer"}));
  ann->poll();
  auto ann_events = ann->heard().events;
  // Ann hears that the user standing for the invitation is deleted. The invitation gives only its
  // meta id, while the event carries the numeric id, so the lambda looks that up.
  EXPECT_NE(std::find(ann_events.begin(), ann_events.end(), "deleted_swagger " + std::to_string([&] {
                                                              surface::vorn::User u;
                                                              vorn_user_by_meta_id(ann->state(),
                                                                                   invitation.identifier, u);
                                                              return u.id;
                                                            }())),
            ann_events.end());
}

TEST_F(Users, socialPostsCountInTheAccount) {
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  // An unlisted network is refused, while "Twitter" with a capital counts the same as lower case.
  // Each accepted call adds one, so two posts to the same network give 2.
  EXPECT_EQ(vorn_performed_social_post(ann.state(), "myspace"), vorn::status::invalid_argument);
  ASSERT_EQ(vorn_performed_social_post(ann.state(), "Twitter"), 1);
  ASSERT_EQ(vorn_performed_social_post(ann.state(), "facebook"), 1);
  ASSERT_EQ(vorn_performed_social_post(ann.state(), "facebook"), 1);
  ann.poll();
  auto const account = ann.heard().accounts.back();
  EXPECT_EQ(account.referral_actions.facebook_posts, 2u);
  EXPECT_EQ(account.referral_actions.twitter_posts, 1u);
  // A changed plan reaches the client as a new account record at the next poll, without a new
  // sign-in.
  ASSERT_EQ(vorn::testing::set_plan(ann.state(), ann.id(), 7), 1);
  ann.poll();
  EXPECT_EQ(ann.heard().accounts.back().plan, 7u);
}

}  // namespace
