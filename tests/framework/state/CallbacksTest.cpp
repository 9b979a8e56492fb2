/*
 * Checks the way from the core's plain values to the framework's model objects. The first group
 * calls the static conversions alone and settles what becomes of empty, absent and malformed
 * texts, and which texts are shared between records. The second group signs a user in, raises
 * events at the core and looks for the outcome in the shared managers. A raised event waits in the
 * core until it is polled, so a test has to tick, or wake the framework up, before it looks.
 */
#include "StateFixture.h"

#include <Vorn/PelorinAccountManager.h>
#include <Vorn/PelorinAccountUsageQuota.h>
#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinDevice.h>
#include <Vorn/PelorinExternalAccount.h>
#include <Vorn/PelorinExternalAccountsManager.h>
#include <Vorn/PelorinLinkTransaction.h>
#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinPeerTransaction.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include <volune/Account.h>
#include <volune/Device.h>
#include <volune/ExternalAccount.h>

#include <QDateTime>

#include <cctype>
#include <mutex>
#include <thread>
#include <vector>

#include <test_wait/WaitUntil.h>

using framework_test::NotificationRecorder;
using test_wait::runPostedEvents;
using test_wait::waitUntil;

namespace {

using SM = PelorinStateManager;
using namespace std::chrono_literals;

// ---- Conversion of the core's values ------------------------------------------------------------------

TEST(ConversionTest, textsListsAndMaps) {
  EXPECT_EQ(SM::_nsString(""), QStringLiteral(""));
  // Checked apart from the comparison above, because QString treats a null string and an empty one
  // as equal. The conversion promises the empty one, for a missing optional as well.
  EXPECT_FALSE(SM::_nsString("").isNull());
  EXPECT_EQ(SM::_nsString("caf\xc3\xa9"), QString::fromUtf8("café"));
  // A byte that is not valid UTF-8 becomes the replacement character U+FFFD, and the text around
  // it survives.
  EXPECT_EQ(SM::_nsString("bad \xff byte"), QString::fromUtf8("bad \xef\xbf\xbd byte"));
  EXPECT_EQ(SM::_nsStringOptional(std::nullopt), QStringLiteral(""));
  EXPECT_FALSE(SM::_nsStringOptional(std::nullopt).isNull());
  EXPECT_EQ(SM::_nsStringOptional(std::string("x")), QStringLiteral("x"));

  // Empty entries are dropped and the others keep their order, so three or four entries may come
  // back as fewer and positions in the result need not match those of the input.
  EXPECT_EQ(SM::_strVectorFromNSArray({"b", "", "a", QString::fromUtf8("é")}),
            (std::vector<std::string>{"b", "a", "\xc3\xa9"}));
  EXPECT_EQ(SM::_filesVectorFromNSArray({"/tmp/one", "", "/tmp/two"}),
            (std::vector<std::string>{"/tmp/one", "/tmp/two"}));

  // Every value becomes text. The big number is the largest that fits 64 unsigned bits and would
  // be spoiled by a detour through a signed or floating type; true becomes "1"; the date has no
  // rule of its own and becomes "unknown" instead of being left out.
  const QVariantMap metric{{"text", QStringLiteral("v")},
                           {"count", 42},
                           {"big", QVariant::fromValue<qulonglong>(18446744073709551615ull)},
                           {"ratio", 0.25},
                           {"flag", true},
                           {"when", QDateTime::currentDateTimeUtc()}};
  const auto map = SM::_stringDictionaryToMap(metric);
  EXPECT_EQ(map.at("text"), "v");
  EXPECT_EQ(map.at("count"), "42");
  EXPECT_EQ(map.at("big"), "18446744073709551615");
  EXPECT_EQ(map.at("ratio"), "0.25");
  EXPECT_EQ(map.at("flag"), "1");
  EXPECT_EQ(map.at("when"), "unknown");
}

TEST(ConversionTest, peerAndLinkTransfers) {
  surface::vorn::PeerTransaction peer;
  peer.id = 12;
  peer.status = 5;
  peer.sender_id = 3;
  peer.sender_device_id = "dev-a";
  peer.recipient_id = 4;
  peer.recipient_device_id = "";
  // The half second shows that the fraction of the time is kept.
  peer.mtime = 1700000000.5;
  peer.files = {"b.txt", "a.txt"};
  // Larger than 4294967295, the most that 32 bits hold, so a size narrowed on the way would show.
  peer.total_size = 5000000000;
  peer.is_directory = true;
  peer.message = "hello";
  peer.canceler = "";
  peer.meta_id = "srv-12";
  auto p = SM::_convertPeerTransaction(peer);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id_(), 12u);
  EXPECT_EQ(p->meta_id(), QStringLiteral("srv-12"));
  EXPECT_EQ(p->status(), 5);
  EXPECT_EQ(p->status_info(), 1);  // none reported
  EXPECT_EQ(p->sender_id(), 3u);
  EXPECT_EQ(p->sender_device_id(), QStringLiteral("dev-a"));
  EXPECT_EQ(p->recipient_id(), 4u);
  EXPECT_EQ(p->files(), (QStringList{"b.txt", "a.txt"}));
  EXPECT_DOUBLE_EQ(p->mtime(), 1700000000.5);
  EXPECT_EQ(p->size(), 5000000000);
  EXPECT_TRUE(p->directory());
  EXPECT_EQ(p->message(), QStringLiteral("hello"));
  // The field is optional in the core's value: a reported code passes through unchanged, negative
  // ones too, and 1 is used only when there is none.
  peer.status_info = -223;
  EXPECT_EQ(SM::_convertPeerTransaction(peer)->status_info(), -223);

  surface::vorn::LinkTransaction link;
  link.id = 30;
  link.name = "shot.png";
  link.status = 7;
  link.click_count = 9;
  link.size = 1234;
  link.screenshot = true;
  link.meta_id = "srv-30";
  auto l = SM::_convertLinkTransaction(link);
  EXPECT_EQ(l->id_(), 30u);
  EXPECT_EQ(l->name(), QStringLiteral("shot.png"));
  EXPECT_EQ(l->hash_str(), QStringLiteral(""));  // no hash yet: empty, not null
  EXPECT_FALSE(l->hash_str().isNull());
  EXPECT_EQ(l->meta_link(), QStringLiteral(""));
  EXPECT_EQ(l->click_count(), 9u);
  EXPECT_EQ(l->size(), 1234);
  EXPECT_TRUE(l->screenshot());
  EXPECT_EQ(l->status_info(), 1);
  // Once the core supplies them, the hash and the link replace the empty texts checked above.
  link.hash = "abc";
  link.link = "https://example.org/abc";
  EXPECT_EQ(SM::_convertLinkTransaction(link)->hash_str(), QStringLiteral("abc"));
  EXPECT_EQ(SM::_convertLinkTransaction(link)->meta_link(), QStringLiteral("https://example.org/abc"));
}

// The devices, which repeat between transfers, come out of the conversion shared between the
// reports of one transfer and between transfers; the server identifier and the note are kept in
// the record's compact block. The table that shares the core's texts drops those nobody holds any
// more, and two threads may convert at once.
TEST(ConversionTest, reportsOfOneTransferShareTheirTexts) {
  surface::vorn::PeerTransaction peer;
  peer.id = 40;
  peer.sender_device_id = "dev-a";
  peer.recipient_device_id = "dev-b";
  peer.message = "the same note";
  peer.meta_id = "srv-40";
  auto first = SM::_convertPeerTransaction(peer);
  auto second = SM::_convertPeerTransaction(peer);
  EXPECT_EQ(second->meta_id(), first->meta_id());
  EXPECT_EQ(second->message(), QStringLiteral("the same note"));
  // Compares the addresses of the characters, not the characters: equal pointers mean that both
  // records use one buffer. The server identifier and the note above are compared by content only,
  // as they are not shared this way.
  EXPECT_EQ(second->sender_device_id().constData(), first->sender_device_id().constData());
  EXPECT_EQ(second->recipient_device().constData(), first->recipient_device().constData());
  EXPECT_EQ(second->recipient_device(), QStringLiteral("dev-b"));

  // Two texts that leave the usual path, one with an invalid byte and one of 2000 characters. Both
  // must read the same as any other conversion would give, however they are stored.
  peer.meta_id = "bad \xff id";
  peer.message = std::string(2000, 'n');  // too long to keep, converted as it comes
  auto odd = SM::_convertPeerTransaction(peer);
  EXPECT_EQ(odd->meta_id(), QString::fromUtf8("bad \xef\xbf\xbd id"));
  EXPECT_EQ(odd->message(), QString(2000, QLatin1Char('n')));

  // Many transfers come and go: the table is swept several times. The texts still held stay
  // shared, and every text converts to its own content.
  std::vector<std::shared_ptr<PelorinPeerTransaction>> kept;
  std::vector<std::thread> threads;
  std::mutex kept_mutex;
  // Both threads convert the same 20000 reports. Identifiers and notes are new at each step, while
  // the device repeats after 5000, so the table meets fresh texts and known ones, from two threads
  // at once.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        surface::vorn::PeerTransaction report;
        report.id = static_cast<uint32_t>(i);
        report.meta_id = "srv-" + std::to_string(i);
        report.message = "note " + std::to_string(i);
        report.sender_device_id = "dev-" + std::to_string(i % 5000);
        auto converted = SM::_convertPeerTransaction(report);
        // A failed assertion here leaves only the lambda: this thread stops converting, the other
        // goes on, and the test still reaches the join.
        ASSERT_EQ(converted->meta_id(), QString::fromStdString(report.meta_id));
        ASSERT_EQ(converted->message(), QString::fromStdString(report.message));
        ASSERT_EQ(converted->sender_device_id(), QString::fromStdString(report.sender_device_id));
        // One thread keeps every thousandth record: 20000 / 1000 gives the 20 expected below.
        // Their steps modulo 5000 are 0, 1000, 2000, 3000 and 4000 over and over, so the 20
        // records name five devices. The other records are released at once, which leaves the
        // table texts to drop.
        if (t == 0 && i % 1000 == 0) {
          std::lock_guard lock(kept_mutex);
          kept.push_back(converted);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(kept.size(), 20u);
  for (const auto& record : kept) {
    // Converts a report with the kept record's device once more and expects the very buffer that
    // record holds. A sweep that dropped a text still in use would hand out a new one here.
    peer.id = record->id_();
    peer.sender_device_id = record->sender_device_id().toStdString();
    EXPECT_EQ(SM::_convertPeerTransaction(peer)->sender_device_id().constData(),
              record->sender_device_id().constData());
  }
}

TEST(ConversionTest, usersDevicesAndAccounts) {
  surface::vorn::User null_user;
  null_user.id = vorn_null();
  null_user.fullname = "ignored";
  auto nobody = SM::_convertUser(null_user);
  EXPECT_EQ(nobody->id_(), 0u);
  EXPECT_EQ(nobody->fullname(), QStringLiteral("Unknown"));
  EXPECT_TRUE(nobody->deleted());

  surface::vorn::User user;
  user.id = 8;
  user.status = true;
  user.fullname = "Ada Lovelace";
  user.handle = "ada";
  user.meta_id = "srv-8";
  user.swagger = true;
  user.ghost = false;
  user.phone_number = "+44 20 7946 0958";
  auto ada = SM::_convertUser(user);
  EXPECT_EQ(ada->id_(), 8u);
  EXPECT_TRUE(ada->status());
  EXPECT_EQ(ada->fullname(), QStringLiteral("Ada Lovelace"));
  EXPECT_EQ(ada->handle(), QStringLiteral("ada"));
  EXPECT_EQ(ada->meta_id(), QStringLiteral("srv-8"));
  EXPECT_TRUE(ada->swagger());
  EXPECT_FALSE(ada->favorite());
  EXPECT_EQ(ada->phone_number(), QStringLiteral("+44 20 7946 0958"));

  pelorin::kestrums::meta::Device device;
  // Given in upper case and expected in lower case below: the model's device identifier has one
  // spelling, and texts compared with it must use the same. The dereference relies on the text
  // being a well-formed identifier.
  device.id = *pelorin::kestrums::meta::parse_device_id("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
  device.name = "laptop";
  auto d = SM::_convertDevice(device);
  EXPECT_EQ(d->id_(), QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
  // The system and the model were not set on the device; they come out as empty texts.
  EXPECT_EQ(d->os(), QStringLiteral(""));
  EXPECT_EQ(d->model(), QStringLiteral(""));

  auto account = SM::_convertExternalAccount({"fb-77", "facebook"});
  ASSERT_TRUE(account);
  EXPECT_EQ(account->identifier(), QStringLiteral("fb-77"));
  EXPECT_EQ(account->type_string(), QStringLiteral("facebook"));

  // A missing quota stays missing and does not turn into a number, so the reader can tell having
  // no limit reported from a limit of some size.
  EXPECT_EQ(SM::_convertAccountUsageQuota(std::nullopt, 5)->quota(), std::nullopt);
  EXPECT_EQ(SM::_convertAccountUsageQuota(100, 5)->quota(), std::optional<uint64_t>(100));
  EXPECT_EQ(SM::_convertAccountUsageQuota(100, 5)->usage(), 5u);
}

// ---- Events of the core reach the managers ---------------------------------------------------------------

class CallbacksTest : public framework_test::StateFixture {
 protected:
  void SetUp() override {
    StateFixture::SetUp();
    email_ = addUser(QStringLiteral("ivy"));
    // A fatal failure in SetUp keeps the test body from running, so the tests may take a signed-in
    // user for granted.
    ASSERT_EQ(login(email_), 1);
    runPostedEvents();  // the connection notification fills the managers
    // Read only now that somebody is signed in. The transfers below use it as their recipient, and
    // zero would name nobody.
    self_ = manager()->self_id();
    ASSERT_NE(self_, 0u);
  }
  // Signs out and waits for the answer while the core is still there, then clears the shared
  // connection manager, whose flags would otherwise carry over to the next test.
  void TearDown() override {
    std::atomic<bool> done{false};
    manager()->logoutWithCompletionBlock([&](const PelorinStateResult&) { done = true; });
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, 20s, "the sign-out answers"));
    PelorinConnectionManager::sharedInstance()->clearModel();
    StateFixture::TearDown();
  }

  // A new user of the service, reported to the signed-in one as a contact at the next poll (0 when
  // none could be made).
  uint32_t addContact(const std::string& first) {
    const std::string name = first + " Peer";
    std::string lower = first;
    // The detour through unsigned char is needed because tolower is undefined for negative values,
    // which a plain char can hold.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    surface::vorn::User user;
    // The address is the lower-case name put before the signed-in user's own, for instance "jon."
    // and then email_, so it is as distinct as that one.
    user.id = vorn::testing::add_user(core(), {name, lower + "." + email_.toStdString(), "pw-123"});
    if (user.id == 0) return 0;
    user.fullname = name;
    user.meta_id = "srv-" + lower;
    user.swagger = true;
    // Adding the user to the service tells the signed-in one nothing; this event does. The caller
    // has to tick before the contact can be found in the user manager.
    vorn::testing::raise_update_user(core(), user);
    return user.id;
  }

  QString email_;
  uint32_t self_ = 0;
};

TEST_F(CallbacksTest, transfersAndUsersArriveAsModelObjects) {
  NotificationRecorder recorder({QString::fromLatin1(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION),
                                 QString::fromLatin1(PELORIN_NEW_USER_NOTIFICATION)});
  // Raised before the transfer that names this user as its sender; the contact, the transfer and
  // the link then all arrive with the one tick below.
  const uint32_t peer_id = addContact("Jon");
  ASSERT_NE(peer_id, 0u);

  surface::vorn::PeerTransaction transfer;
  transfer.id = 900001;
  transfer.status = 2;
  transfer.sender_id = peer_id;
  transfer.recipient_id = self_;
  transfer.files = {"notes.txt"};
  transfer.total_size = 10;
  transfer.meta_id = "srv-900001";
  transfer.mtime = 1700000000;
  vorn::testing::raise_peer_transaction(core(), transfer);

  surface::vorn::LinkTransaction link;
  link.id = 900002;
  link.name = "doc.pdf";
  link.status = 5;
  link.meta_id = "srv-900002";
  vorn::testing::raise_link(core(), link);
  tick();

  auto jon = PelorinUserManager::sharedInstance()->userWithId(peer_id);
  ASSERT_TRUE(jon);
  EXPECT_EQ(jon->fullname(), QStringLiteral("Jon Peer"));
  auto received = PelorinPeerTransactionManager::sharedInstance()->transactionWithId(900001);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->status(), 2);
  EXPECT_EQ(received->files(), QStringList{QStringLiteral("notes.txt")});
  auto uploaded = PelorinLinkTransactionManager::sharedInstance()->transactionWithId(900002);
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(uploaded->name(), QStringLiteral("doc.pdf"));
  // The managers are filled by the tick, but the notifications are counted only after the posted
  // events have run.
  runPostedEvents();
  EXPECT_EQ(recorder.count(QString::fromLatin1(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION)), 1);

  // The same transfer, later: merged into the object the views already hold.
  transfer.status = 7;
  vorn::testing::raise_peer_transaction(core(), transfer);
  tick();
  EXPECT_EQ(received->status(), 7);
}

// The core says something waits for its next poll: the framework polls at once, on its queue,
// without waiting for its tick (the clock does not move here), and many wake-ups while a poll is
// still to run make one poll.
TEST_F(CallbacksTest, aWakeUpFromTheCorePollsAtOnceWithoutTheTick) {
  const uint32_t peer_id = addContact("Kim");
  ASSERT_NE(peer_id, 0u);
  // Brings the contact in first, so that the status raised below belongs to a known user and the
  // recorder starts with nothing of this left over.
  tick();
  NotificationRecorder recorder({QString::fromLatin1(PELORIN_USER_STATUS_NOTIFICATION)});

  // The queue is busy: the wake-ups wait behind it.
  framework_test::Gate gate;
  manager()->_addOperation(gate.body());
  // Adding the gate does not mean it runs yet. Waiting until it has been entered makes sure the
  // queue is held before anything is raised.
  gate.waitEntered();
  vorn::testing::raise_user_status(core(), peer_id, true);
  std::vector<std::thread> wakers;
  for (int i = 0; i < 4; ++i) wakers.emplace_back([] { vorn::testing::wake_up(core()); });
  for (auto& waker : wakers) waker.join();
  // Read while the gate holds the queue on which polls run, so the difference at the end counts
  // only polls made after it opens.
  const uint64_t polls_before = vorn::testing::polls(core());
  gate.open();
  EXPECT_TRUE(waitUntil(
      [&] {
        // The notification arrives with the posted events, so each try has to run them; waiting
        // alone would not bring it.
        runPostedEvents();
        return recorder.count(QString::fromLatin1(PELORIN_USER_STATUS_NOTIFICATION)) == 1;
      },
      10s, "the user's status arrives without a tick"));
  // A surplus poll would stand in the queue behind the first one. Flushing lets it run before the
  // count, which would otherwise be taken too early to notice it.
  flushQueue();
  EXPECT_EQ(vorn::testing::polls(core()) - polls_before, 1u) << "the wake-ups made one poll";
}

TEST_F(CallbacksTest, accountAndExternalAccountsArrive) {
  pelorin::kestrums::meta::Account account;
  account.plan = pelorin::kestrums::meta::Account::professional;
  // Both changes are raised before a single tick, which has to deliver the two kinds of event
  // together.
  vorn::testing::raise_account_changed(core(), account);
  vorn::testing::raise_external_accounts_changed(core(), {{"fb-1", "facebook"}, {"a@example.org", "email"}});
  tick();
  EXPECT_EQ(PelorinAccountManager::sharedInstance()->plan(), PelorinAccountPlanProfessional);
  const auto accounts = PelorinExternalAccountsManager::sharedInstance()->account_list();
  // Guards the indexing below. The accounts are expected in the order in which the core listed
  // them.
  ASSERT_EQ(accounts.size(), 2);
  EXPECT_EQ(accounts[0]->identifier(), QStringLiteral("fb-1"));
  EXPECT_EQ(accounts[1]->type_string(), QStringLiteral("email"));
}

}  // namespace
