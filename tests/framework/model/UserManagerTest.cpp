// The user manager on a signed-in session: the first fill, merges and announcements, lists and
// the local search.

#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinUserManager.h>

#include "ModelTestSupport.h"

#include <vesk/log_capture.h>

#include <atomic>
#include <thread>

namespace {

using model_test::NotificationRecorder;

// The order of the list is kept, so a comparison with these names checks the sort order as well as
// the members. Every pointer in the list has to be set, as it is used without a check.
QStringList names(const QList<std::shared_ptr<PelorinUser>>& users) {
  QStringList list;
  for (const auto& user : users) list.append(user->fullname());
  return list;
}

// A record such as the core pushes. Handle and meta id follow from the id, so 9001 gives "h9001"
// and "m9001"; a test that needs other values sets them on the result before raising it.
surface::vorn::User coreUser(uint32_t id, const std::string& name) {
  surface::vorn::User user;
  user.id = id;
  user.fullname = name;
  user.handle = "h" + std::to_string(id);
  user.meta_id = "m" + std::to_string(id);
  return user;
}

class UserManagerTest : public model_test::SignedInTest {};

// The fill happens during sign-in, so the data has to stand on the service beforehand. That is why
// the test signs out, arms the failure and the log capture, and signs in again.
TEST_F(UserManagerTest, fillsContactsAndFavouritesOnceAndSkipsAFavouriteNobodyKnows) {
  // Contacts and favourites are made on another device of the account, before this one signs in.
  auto zed = addUser("zed Contact");
  auto amy = addUser("Amy Contact");
  auto fav = addUser("Bea Favourite");
  auto stranger = addUser("Cy Stranger");
  // The stranger is left out here and becomes a favourite only, so the favourite list names an id
  // that the contact list does not bring.
  for (uint32_t id : {zed.id, amy.id, fav.id}) vorn::testing::add_contact(core(), me.id, id);
  vorn_State* other = deviceOf(me);
  ASSERT_EQ(vorn_favorite(other, fav.id), 1);
  ASSERT_EQ(vorn_favorite(other, stranger.id), 1);
  ASSERT_TRUE(signOut());
  vesk::log::Capture capture;
  // This has to be armed before the sign-in, because the fill makes the look-up that is meant to
  // fail.
  vorn::testing::fail_next(core(), "vorn_user_by_id", -3);
  ASSERT_TRUE(signIn(me));

  auto users = PelorinUserManager::sharedInstance();
  ASSERT_TRUE(users->filled_model());
  EXPECT_EQ(names(users->favorites()), QStringList{QStringLiteral("Bea Favourite")})
      << "the stranger could not be looked up and is skipped";
  // Bea is a contact too, yet is missing here: a favourite is listed among the favourites and not
  // a second time among the contacts.
  EXPECT_EQ(names(users->alphabetical_swaggers()),
            (QStringList{QStringLiteral("Amy Contact"), QStringLiteral("zed Contact")}));
  EXPECT_EQ(users->me()->id_(), me.id);
  bool logged = false;
  for (const auto& line : capture.lines()) logged |= line.text.find("does not know") != std::string::npos;
  EXPECT_TRUE(logged);

  // A later connection does not fill again.
  users->removeFavorite(users->userWithId(fav.id));
  // With the favourite just removed, the list stays empty only if this call does not bring the
  // contents of the first fill back.
  users->connectionStatusChanged(true);
  EXPECT_TRUE(users->favorites().isEmpty());
}

// Covers both ways an event can meet the map: a user it already holds is changed in place, and one
// it lacks is added or fetched.
TEST_F(UserManagerTest, mergesPushedUsersAndAnnouncesNewOnes) {
  NotificationRecorder recorder{{QString::fromLatin1(PELORIN_NEW_USER_NOTIFICATION),
                                 QString::fromLatin1(PELORIN_USER_STATUS_NOTIFICATION),
                                 QString::fromLatin1(PELORIN_USER_DELETED_NOTIFICATION),
                                 QString::fromLatin1(PELORIN_CONTACT_JOINED_NOTIFICATION)}};
  auto users = PelorinUserManager::sharedInstance();
  auto peer = addUser("Dan Peer");

  vorn::testing::raise_update_user(core(), coreUser(peer.id, "Dan Peer"));
  poll();
  // Taking the entries also empties the recorder, so each later take() shows just what was posted
  // since the one before.
  auto entries = recorder.take();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, QString::fromLatin1(PELORIN_NEW_USER_NOTIFICATION));
  EXPECT_EQ(entries[0].sender, users.get());
  EXPECT_EQ(entries[0].user_info.value(QStringLiteral("id")).toUInt(), peer.id);
  auto stored = users->userWithId(peer.id);
  // The favourite flag is set on the record here and is not part of what coreUser() fills in, so
  // the next merge could lose it if it replaced the record instead of updating it.
  stored->setFavorite(true);

  auto renamed = coreUser(peer.id, "Daniel Peer");
  // A changed meta id is sent on purpose: the merge takes the new name but the record keeps its
  // first meta id.
  renamed.meta_id = "changed";
  vorn::testing::raise_update_user(core(), renamed);
  poll();
  EXPECT_TRUE(recorder.take().empty()) << "a known user is merged silently";
  // The same object has to stay in the map, since whoever holds a pointer to it sees later changes
  // only through that object.
  EXPECT_EQ(users->userWithId(peer.id).get(), stored.get());
  EXPECT_EQ(stored->fullname(), QStringLiteral("Daniel Peer"));
  EXPECT_TRUE(stored->favorite());
  EXPECT_EQ(stored->meta_id(), QStringLiteral("m%1").arg(peer.id));

  // A status for a user the map lacks fetches it from the core first.
  auto unknown = addUser("Eve Unknown");
  vorn::testing::raise_user_status(core(), unknown.id, true);
  vorn::testing::raise_deleted_swagger(core(), peer.id);
  vorn::testing::raise_contact_joined(core(), unknown.id, "eve@example.org");
  poll();
  entries = recorder.take();
  // Three events give three entries. The recorder listens for new users as well, so this also
  // shows that fetching Eve for her status does not announce her as new.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, QString::fromLatin1(PELORIN_USER_STATUS_NOTIFICATION));
  EXPECT_EQ(entries[1].name, QString::fromLatin1(PELORIN_USER_DELETED_NOTIFICATION));
  EXPECT_EQ(entries[2].name, QString::fromLatin1(PELORIN_CONTACT_JOINED_NOTIFICATION));
  // This notification has no sender, so an observer has to read who joined from the user info.
  EXPECT_EQ(entries[2].sender, nullptr);
  EXPECT_EQ(entries[2].user_info.value(QStringLiteral("contact")).toString(),
            QStringLiteral("eve@example.org"));
  EXPECT_TRUE(users->userWithId(unknown.id)->status());
  EXPECT_TRUE(stored->deleted());
}

TEST_F(UserManagerTest, lookupsOfNobody) {
  auto users = PelorinUserManager::sharedInstance();
  // Holding the first null user keeps its memory in use, so the second one cannot get the same
  // address and the comparison of pointers is meaningful.
  auto a = users->userWithId(0);
  EXPECT_EQ(a->id_(), 0u);
  EXPECT_NE(a.get(), users->userWithId(0).get()) << "the null user is never stored";
  vesk::log::Capture capture;
  // An id the core does not know gives a null pointer, unlike id 0, which gives an empty user. A
  // caller has to check the pointer before using it.
  EXPECT_FALSE(users->userWithId(999'999));
  EXPECT_FALSE(users->localUserWithMetaId(QString()));
}

TEST_F(UserManagerTest, searchRanksFavouritesThenHandleMatchesThenContactsThenOthers) {
  auto users = PelorinUserManager::sharedInstance();
  // Sets the handle explicitly, because the search looks at it too and the default "h" plus id
  // would take no part in the ranking.
  auto push = [&](uint32_t id, const std::string& name, const std::string& handle, bool contact,
                  bool deleted) {
    auto user = coreUser(id, name);
    user.handle = handle;
    user.swagger = contact;
    user.deleted = deleted;
    vorn::testing::raise_update_user(core(), user);
  };
  push(9001, "Zoe Anders", "ann", true, false);     // contact, handle match
  push(9002, "Anna Bell", "bell", true, false);     // contact, name match
  push(9003, "Andy Other", "other", false, false);  // not a contact, name match
  push(9004, "Annie Gone", "ann2", true, true);     // deleted
  push(9005, "Fran Annex", "fran", false, false);   // favourite by name
  push(9006, "Nobody", "nobody", true, false);
  poll();
  // The favourite flag is not among the pushed values, so it is set on the record after poll() has
  // merged it.
  users->userWithId(9005)->setFavorite(true);

  // The query folds to "an". Fran leads as a favourite although she is no contact, Zoe follows as
  // a contact whose handle "ann" starts with it, then Anna as a contact matched by name, then
  // Andy. Annie would match twice but is deleted.
  EXPECT_EQ(names(users->searchLocalUsers(QStringLiteral("AN"))),
            (QStringList{QStringLiteral("Fran Annex"), QStringLiteral("Zoe Anders"),
                         QStringLiteral("Anna Bell"), QStringLiteral("Andy Other")}));
  // An empty text finds nobody rather than everybody.
  EXPECT_TRUE(users->searchLocalUsers(QString()).isEmpty());
  // Full-width letters match their plain forms.
  EXPECT_EQ(names(users->searchLocalUsers(QString::fromUtf8("\xEF\xBC\xAE\xEF\xBD\x8F\xEF\xBD\x82"))),
            QStringList{QStringLiteral("Nobody")});
}

// A person counts as recent through a transfer, even without being a contact: Zack is never added
// as one and still comes first.
TEST_F(UserManagerTest, timeOrderedContactsPutRecentPeersFirst) {
  auto users = PelorinUserManager::sharedInstance();
  auto amy = addUser("Amy Contact");
  auto bob = addUser("Bob Contact");
  auto sender = addUser("Zack Sender");
  for (uint32_t id : {amy.id, bob.id}) vorn::testing::add_contact(core(), me.id, id);
  poll();
  // Stops the test here if the contact events have not reached the records, as the order checked
  // below would then mean nothing.
  ASSERT_TRUE(users->userWithId(amy.id)->swagger());

  surface::vorn::PeerTransaction incoming;
  incoming.id = 77;
  incoming.status = PelorinTransactionStatusWaitingAccept;
  incoming.sender_id = sender.id;
  incoming.recipient_id = me.id;
  incoming.mtime = 1000;
  incoming.meta_id = "incoming-77";
  vorn::testing::raise_peer_transaction(core(), incoming);
  poll();
  // Zack has the only transfer. Amy and Bob have none, so they follow him in the order of their
  // names.
  EXPECT_EQ(names(users->time_ordered_swaggers()),
            (QStringList{QStringLiteral("Zack Sender"), QStringLiteral("Amy Contact"),
                         QStringLiteral("Bob Contact")}));
}

}  // namespace

namespace {

// The search as it was first written, folding and sorting on every call: the oracle of the index.
QString oracleFolded(const QString& text) {
  // Compatibility normalisation turns full-width letters into plain ones, and case folding then
  // evens out capitals. Accents stay, so "Á" becomes "á" and does not match a typed "a".
  return text.normalized(QString::NormalizationForm_KC).toCaseFolded();
}

// Filters and sorts the given records, then collects them in four passes. The list has to hold
// every stored user a query can hit, because the manager searches its own users, the signed-in one
// included, and a user absent here would show up as a difference.
QList<uint32_t> oracleSearch(const QList<std::shared_ptr<PelorinUser>>& everyone, const QString& text) {
  // Without this, an empty needle would match everybody, since each text starts with and contains
  // the empty one.
  if (text.isEmpty()) return {};
  const QString needle = oracleFolded(text);
  // A handle has to begin with the needle, while a full name may contain it anywhere: "an" finds
  // "Fran" by name but would not find a handle "fran".
  auto handleMatches = [&needle](const PelorinUser& user) {
    return oracleFolded(user.handle()).startsWith(needle);
  };
  QList<std::shared_ptr<PelorinUser>> hits;
  for (const auto& user : everyone) {
    if (user->deleted()) continue;
    if (handleMatches(*user) || oracleFolded(user->fullname()).contains(needle)) hits.append(user);
  }
  // Equal folded names are ordered by their exact spelling and then by id. With no two users
  // equal, the result does not depend on std::sort, which may reorder equal elements. Two people
  // named "Anna Bell" with ids 9101 and 9104 therefore come in that order.
  std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    const QString fa = oracleFolded(a->fullname()), fb = oracleFolded(b->fullname());
    if (fa != fb) return fa < fb;
    if (a->fullname() != b->fullname()) return a->fullname() < b->fullname();
    return a->id_() < b->id_();
  });
  QList<uint32_t> ordered;
  // A user who fits several passes keeps the place of the first, since an id already listed is not
  // added again.
  auto add = [&ordered](const PelorinUser& user) {
    if (!ordered.contains(user.id_())) ordered.append(user.id_());
  };
  // The passes give the ranks: favourites, contacts matched by handle, other contacts, everybody
  // else. Each pass walks the sorted hits, so the name order holds within a rank.
  for (const auto& user : hits)
    if (user->favorite()) add(*user);
  for (const auto& user : hits)
    if (user->swagger() && handleMatches(*user)) add(*user);
  for (const auto& user : hits)
    if (user->swagger()) add(*user);
  // A handle match lifts contacts only; somebody who is no contact ends up here even when the
  // handle matches.
  for (const auto& user : hits) add(*user);
  return ordered;
}

// A template, so that the plain list and PelorinUserSearchResult go through the same loop and
// their order can be compared directly.
template <class Users>
QList<uint32_t> ids(const Users& users) {
  QList<uint32_t> list;
  for (const auto& user : users) list.append(user->id_());
  return list;
}

// Merges a user with these texts and flag; returns the record the manager keeps.
std::shared_ptr<PelorinUser> mergeUser(PelorinUserManager& users, uint32_t id, const QString& fullname,
                                       const QString& handle, bool swagger) {
  PelorinUser::Init init;
  init.id_ = id;
  init.fullname = fullname;
  init.handle = handle;
  init.swagger = swagger;
  // Goes straight to the manager, without an event of the core, so the caller needs no poll()
  // before using the record.
  users.updateUser(PelorinUser::create(init));
  return users.userWithId(id);
}

// The search's two forms, which must agree with the oracle and with each other.
QList<uint32_t> bothForms(PelorinUserManager& users, const QString& query) {
  const QList<uint32_t> listed = ids(users.searchLocalUsers(query));
  const PelorinUserSearchResult result = users.searchLocalUsersResult(query);
  // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot stand in a
  // function that returns a list.
  EXPECT_EQ(ids(result), listed) << query.toStdString();
  EXPECT_EQ(result.size(), listed.size());
  for (qsizetype i = 0; i < result.size(); ++i) EXPECT_EQ(result.at(i)->id_(), listed[i]);
  return listed;
}

// Compares the manager with the oracle after each keystroke, first over unchanged users and then
// with changes made between the keystrokes.
TEST_F(UserManagerTest, searchAnswersAsTheFoldingSearchDidForEveryKeystroke) {
  auto users = PelorinUserManager::sharedInstance();
  struct Person {
    const char* name;
    const char* handle;
    bool contact;
    bool favorite;
    bool deleted;
  };
  // Names that fold alike, differ only in case or width, share prefixes, or equal each other.
  const Person people[] = {
      {"Anna Bell", "annab", true, false, false},
      {"anna bell", "abell", true, false, false},
      {"ANNA BELL", "bella", false, false, false},
      {"Anna Bell", "anna", false, true, false},
      {"Ánna Béll", "anb", true, false, false},
      {"\xEF\xBC\xA1nna Bell", "wide", true, false, false},
      {"Stra\xC3\x9F"
       "e Anna",
       "strasse", true, false, false},
      {"Strasse Ann", "ann", false, false, false},
      {"Hannah Ng", "hng", true, true, false},
      {"Annie Gone", "ann2", true, false, true},
      {"Bob", "annex", true, false, false},
      {"Bob", "bob", false, false, false},
      {"", "annon", true, false, false},
      {"Zoë Ann", "zo", true, false, false},
      {"\xE2\x84\xAB"
       "ngstr\xC3\xB6m",
       "k", true, false, false},
      {"Ångström", "a2", false, false, false},
  };
  QList<std::shared_ptr<PelorinUser>> everyone;
  uint32_t id = 9100;
  for (const Person& person : people) {
    // The id is raised before use, so people[0] gets 9101 and people[i] gets 9101 + i. The fixed
    // ids further down rely on this and on the order of the table.
    auto user = coreUser(++id, person.name);
    user.handle = person.handle;
    user.swagger = person.contact;
    user.deleted = person.deleted;
    vorn::testing::raise_update_user(core(), user);
  }
  poll();
  for (uint32_t i = 9101; i <= id; ++i) everyone.append(users->userWithId(i));
  for (size_t i = 0; i < std::size(people); ++i) {
    // Favourites are marked once the records exist, as the pushed user carries no such flag in
    // this loop.
    if (people[i].favorite) users->addFavorite(everyone[static_cast<qsizetype>(i)]);
  }
  // A renamed user moves to its new place.
  auto renamed = coreUser(9113, "Annabel Late");
  renamed.handle = "late";
  renamed.swagger = true;
  vorn::testing::raise_update_user(core(), renamed);
  poll();

  const char* sequences[] = {"anna bell", "ANN", "stras", "straß", "\xEF\xBD\x81nn", "å", "ångs", "bo",
                             "zoë a",     "x",   " ",     "late"};
  for (const char* sequence : sequences) {
    const QString typed = QString::fromUtf8(sequence);
    // Typed letter by letter, then deleted letter by letter.
    for (qsizetype length = 1; length <= 2 * typed.size() - 1; ++length) {
      // The length first grows and then shrinks. For "ANN" it runs from 1 to 5 and the query has
      // 1, 2, 3, 2 and 1 letters, the fourth step being 2 * 3 - 4 = 2.
      const QString query = typed.left(length <= typed.size() ? length : 2 * typed.size() - length);
      // Neighbouring queries differ by one letter, so an answer that leaned wrongly on the
      // previous one would differ from the oracle, which starts anew each time.
      EXPECT_EQ(bothForms(*users, query), oracleSearch(everyone, query)) << query.toStdString();
    }
  }

  // What changes between two keystrokes counts at the next one: flags set on the records, a
  // user renamed out of the hits and one renamed into them.
  auto expectOracle = [&](const char* query) {
    EXPECT_EQ(bothForms(*users, QString::fromUtf8(query)), oracleSearch(everyone, QString::fromUtf8(query)))
        << query;
  };
  expectOracle("a");
  // 9102 becomes a favourite through the manager, while 9105 and 9101 are changed on the records
  // themselves. 9105 matters for "an" because its handle is "anb", so the next answer has to drop
  // it.
  users->addFavorite(everyone[1]);
  everyone[4]->setDeleted(true);
  everyone[0]->setFavorite(true);
  expectOracle("an");
  // 9108 matched "an" by name and by handle and now matches by neither. 9112 was plain "Bob" and
  // now matches through "Joanna", so narrowing the hits of "an" alone would miss it.
  auto out = coreUser(9108, "Strasse Zed");
  out.handle = "zed";
  auto in = coreUser(9112, "Joanna Bob");
  in.handle = "bob";
  in.swagger = true;
  vorn::testing::raise_update_user(core(), out);
  vorn::testing::raise_update_user(core(), in);
  poll();
  expectOracle("ann");
  everyone[4]->setDeleted(false);
  expectOracle("anna");
  // A deletion after a change: the user renamed back into the hits is found again.
  out.fullname = "Strasse Ann";
  // The handle is still "zed", so 9108 can come back through its full name only.
  vorn::testing::raise_update_user(core(), out);
  poll();
  expectOracle("ann");
}

TEST_F(UserManagerTest, textsSearchedAfreshOverManyNamesAnswerAsTheFoldingSearchDid) {
  auto users = PelorinUserManager::sharedInstance();
  // Names of many lengths, so that hits fall at every place of the scanned blocks, the last name
  // at the very end of the scanned text.
  const char* const parts[] = {"al", "Bo", "cai", "Dörte", "e", "Fay", "gus", "Hal", "ib", "Jo", "ka", "Lu"};
  QList<std::shared_ptr<PelorinUser>> everyone;
  for (uint32_t i = 0; i < 240; ++i) {
    std::string name;
    // Joins i % 5 + 1 parts, picked by (i * 7 + k * 5) % 12. For i = 1 the indices are 7 and 12 %
    // 12 = 0, which gives "Hal al".
    for (uint32_t k = 0; k <= i % 5; ++k) name += std::string(k ? " " : "") + parts[(i * 7 + k * 5) % 12];
    auto user = coreUser(9300 + i, name);
    user.handle = "u" + std::to_string(i);
    // Every fourth user is no contact, so hits of both kinds are spread through the whole list.
    user.swagger = i % 4 != 0;
    vorn::testing::raise_update_user(core(), user);
  }
  poll();
  for (uint32_t i = 0; i < 240; ++i) everyone.append(users->userWithId(9300 + i));
  const char* queries[] = {"a", "#",  "al", "#",   "l b", "#",     "o", "#",  "cai", "#",   "rte", "#", "ö",
                           "#", "lu", "#",  "a k", "#",   "jo ka", "#", "u1", "#",   "y g", "#",   "e"};
  // No name or handle made above contains "#", so it clears the hits between two texts, and the
  // following text cannot be answered as a continuation of the one before.
  for (const char* query : queries) {
    const QString text = QString::fromUtf8(query);
    EXPECT_EQ(bothForms(*users, text), oracleSearch(everyone, text)) << query;
  }
}

// An answer has to own what it lists: its members and their order are fixed when it is given,
// whatever happens to the index or the manager later.
TEST_F(UserManagerTest, anAnswerKeepsItsUsersAfterTheIndexChangesAndTheManagerGoes) {
  auto users = PelorinUserManager::sharedInstance();
  for (uint32_t id : {9201u, 9202u, 9203u}) {
    auto user = coreUser(id, "Kim " + std::to_string(id));
    user.swagger = true;
    vorn::testing::raise_update_user(core(), user);
  }
  poll();
  // Both forms are kept, because both have to outlive the manager.
  const PelorinUserSearchResult kept = users->searchLocalUsersResult(QStringLiteral("kim"));
  const QList<std::shared_ptr<PelorinUser>> listed = users->searchLocalUsers(QStringLiteral("kim"));
  ASSERT_EQ(ids(kept), (QList<uint32_t>{9201, 9202, 9203}));
  EXPECT_TRUE(users->searchLocalUsersResult(QStringLiteral("nobody here")).isEmpty());
  EXPECT_TRUE(users->searchLocalUsersResult(QString()).isEmpty());

  auto renamed = coreUser(9202, "Lou Moved");
  renamed.swagger = true;
  vorn::testing::raise_update_user(core(), renamed);
  poll();
  // A new search follows the rename, while the kept answers checked below still list 9202.
  EXPECT_EQ(ids(users->searchLocalUsersResult(QStringLiteral("kim"))), (QList<uint32_t>{9201, 9203}));
  ASSERT_TRUE(signOut());
  // Gives up the test's own hold on the manager after the sign-out, so the answers have to manage
  // with the pointers they keep themselves.
  users.reset();
  // The answers still hold the users they were given, as they were ordered then.
  EXPECT_EQ(ids(kept), (QList<uint32_t>{9201, 9202, 9203}));
  // The list is fixed but the records are shared: 9202 keeps its old place and shows its new name.
  EXPECT_EQ(kept.at(1)->fullname(), QStringLiteral("Lou Moved"));
  EXPECT_EQ(ids(listed), ids(kept));
  EXPECT_EQ(kept.end() - kept.begin(), 3);
}

// The recipient field makes the index ready on its fill thread while merges go on: a search after
// both answers for every user merged, the ones merged after the last preparation included.
TEST_F(UserManagerTest, anIndexMadeReadyOnAnotherThreadDuringMergesAnswersForEveryMergedUser) {
  auto users = PelorinUserManager::sharedInstance();
  std::atomic<bool> merging{true};
  std::thread preparer([&] {
    while (merging.load()) users->prepareSearch();
    // One more preparation after the flag has dropped, so at least one runs even if the loop is
    // never entered.
    users->prepareSearch();
  });
  QList<std::shared_ptr<PelorinUser>> everyone;
  for (uint32_t i = 0; i < 300; ++i) {
    everyone.append(mergeUser(
        *users, 9500 + i,
        QStringLiteral("%1 Ready%2").arg(i % 3 ? QStringLiteral("Åsa") : QStringLiteral("Per")).arg(i),
        QStringLiteral("r%1").arg(i), i % 2 == 0));
    // A search in the midst of the merges, while the other thread may be preparing. Its answer is
    // not compared, since the list of users is still growing.
    if (i == 150) users->searchLocalUsersResult(QStringLiteral("ready1"));
  }
  // The flag has to drop before join(), or the other thread would loop on and join() would never
  // return.
  merging = false;
  preparer.join();
  // Merged after the thread has ended, so no preparation has seen this user and the search itself
  // has to take it in.
  auto late = PelorinUser::Init{};
  late.id_ = 9900;
  late.fullname = QStringLiteral("Ready Last");
  users->updateUser(PelorinUser::create(late));
  everyone.append(users->userWithId(late.id_));
  for (const char* query : {"ready", "åsa ready2", "r29", "per ready", "ready last", "7", " ", "å", "e"}) {
    const QString text = QString::fromUtf8(query);
    EXPECT_EQ(bothForms(*users, text), oracleSearch(everyone, text)) << query;
  }
}

// The answers to single letters are made ahead by prepareSearch() and kept: every change that
// could alter one (flags on a record, a rename, a new user) counts at the next letter typed.
TEST_F(UserManagerTest, oneLetterAnswersMadeAheadFollowFlagsAndMerges) {
  auto users = PelorinUserManager::sharedInstance();
  QList<std::shared_ptr<PelorinUser>> everyone;
  for (uint32_t i = 0; i < 40; ++i) {
    everyone.append(mergeUser(
        *users, 9600 + i,
        QStringLiteral("%1 Nine%2").arg(i % 3 ? QStringLiteral("Ada") : QStringLiteral("Bo")).arg(i),
        QStringLiteral("%1h%2").arg(i % 2 ? QStringLiteral("a") : QStringLiteral("z")).arg(i), i % 4 != 0));
  }
  // Has to come before the first comparison, so that the answers checked there are the ones made
  // ahead.
  users->prepareSearch();
  auto expectOracle = [&](const char* step) {
    // "A" has to give the same as "a", and "q" finds none of the forty until one is renamed to
    // "Quinn Moved".
    for (const char* letter : {"a", "b", "n", "z", "9", "1", "q", "A"}) {
      const QString text = QString::fromLatin1(letter);
      EXPECT_EQ(bothForms(*users, text), oracleSearch(everyone, text)) << step << ": " << letter;
    }
  };
  expectOracle("made ahead");
  users->addFavorite(everyone[5]);
  everyone[6]->setDeleted(true);
  everyone[8]->setFavorite(true);
  expectOracle("flags changed");
  // Prepares while 9606 is marked deleted. Clearing the flag afterwards has to bring "Bo Nine6"
  // back for "b", "n" and "z", although the prepared answers were made without it.
  users->prepareSearch();
  everyone[6]->setDeleted(false);
  expectOracle("flags changed after a preparation");
  PelorinUser::Init renamed;
  // 9601 is the second user, "Ada Nine1". The rename takes it out of the hits for "a" and "1" and
  // puts it into those for "q". The list for the oracle needs no change, as it holds the same
  // record.
  renamed.id_ = 9601;
  renamed.fullname = QStringLiteral("Quinn Moved");
  renamed.handle = QStringLiteral("q");
  renamed.swagger = true;
  users->updateUser(PelorinUser::create(renamed));
  PelorinUser::Init added;
  added.id_ = 9700;
  added.fullname = QStringLiteral("Abe New");
  users->updateUser(PelorinUser::create(added));
  // The oracle sees only this list, so a new user has to be added to it as well as to the manager.
  everyone.append(users->userWithId(added.id_));
  expectOracle("merged");
}

TEST_F(UserManagerTest, aRenamedPersonIsFoundByTheNewNameOnly) {
  auto users = PelorinUserManager::sharedInstance();
  auto olga = addUser("Olga Early");
  vorn::testing::add_contact(core(), me.id, olga.id);
  poll();
  ASSERT_EQ(names(users->searchLocalUsers(QStringLiteral("olga"))),
            QStringList{QStringLiteral("Olga Early")});
  const QString mine = QString::fromStdString(me.fullname);
  ASSERT_EQ(users->me()->id_(), me.id);
  // The signed-in user can be found like anybody else, which is why the own rename is checked too.
  ASSERT_EQ(ids(users->searchLocalUsers(mine)), QList<uint32_t>{me.id});

  // The contact renames herself on her device, this user in the settings.
  vorn_State* hers = deviceOf(olga);
  ASSERT_EQ(vorn_set_self_fullname(hers, "Wanda Late"), 1);
  PelorinStateManager::sharedInstance()->setSelfFullname(QStringLiteral("Quentin Renamed"),
                                                         PelorinResultHandler());
  // The own rename is a queued call, so it has to have run before its effect can be waited for.
  ASSERT_TRUE(waitForQueuedCalls());
  // The two renames reach the manager separately, so the condition waits for both before the old
  // names are checked.
  ASSERT_TRUE(pollUntil(
      [&] {
        return users->searchLocalUsers(QStringLiteral("wanda")).size() == 1 &&
               users->searchLocalUsers(QStringLiteral("quentin")).size() == 1;
      },
      {hers}));
  EXPECT_EQ(ids(users->searchLocalUsersResult(QStringLiteral("wan"))), QList<uint32_t>{olga.id});
  EXPECT_EQ(ids(users->searchLocalUsersResult(QStringLiteral("quentin r"))), QList<uint32_t>{me.id});
  EXPECT_TRUE(users->searchLocalUsers(QStringLiteral("olga")).isEmpty());
  EXPECT_TRUE(users->searchLocalUsers(mine).isEmpty());
}

}  // namespace

namespace {

class ReplacedManagerTest : public model_test::WithPeerTest {};

// Somebody may still hold a manager when the session ends. It then answers as empty and reports
// its use to the log, while sharedInstance() already gives another one.
TEST_F(ReplacedManagerTest, aManagerHeldPastSignOutIsEmptyAndSaysSoWhenUsed) {
  vorn::testing::raise_peer_transaction(core(), incoming(77, PelorinTransactionStatusTransferring, 100));
  poll();
  auto users = PelorinUserManager::sharedInstance();
  auto peers = PelorinPeerTransactionManager::sharedInstance();
  // These checks show that there was something to lose; without them the empty answers after the
  // sign-out would prove little.
  ASSERT_TRUE(users->filled_model());
  ASSERT_TRUE(users->userWithId(peer.id));
  ASSERT_EQ(peers->transactions().size(), 1);

  ASSERT_TRUE(signOut());
  // The old manager is still held here, so its address cannot be reused and the two pointers have
  // to differ.
  EXPECT_NE(PelorinUserManager::sharedInstance(), users);
  // Starts after the new manager has been fetched, so the lines counted below come from using the
  // old ones.
  vesk::log::Capture capture;
  EXPECT_FALSE(users->filled_model());
  EXPECT_FALSE(peers->filled_model());
  EXPECT_TRUE(peers->transactions().isEmpty());
  EXPECT_TRUE(users->searchLocalUsers(QStringLiteral("pat")).isEmpty());
  int reports = 0;
  for (const auto& line : capture.lines())
    reports += line.text.find("replaced at sign-out") != std::string::npos;
  // Only a lower bound, as several calls above go to replaced managers and the number of reports
  // is not fixed here.
  EXPECT_GE(reports, 1);
}

}  // namespace
