// The address-book upload and the joined notice: the records, the service's batch limit, one
// upload per preference store whoever asks, the consent, and how a joined contact is named.

#include <PelorinSend/PelorinAddressBookManager.h>

#include <PelorinApp/PAAddressBookSettings.h>
#include <PelorinApp/PelorinDesktopNotifier.h>

#include "RecipientTestSupport.h"

#include <platform/desktop/RecordingNotificationCenter.h>

#include <Vorn/PelorinNotifications.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <thread>

namespace {

using send_test::AddressBookScope;
using send_test::person;

TEST(AddressBookManager, recordsKeepValidAddressesAndNumbersOnly) {
  struct Case {
    const char* what;
    platform::AddressBookPerson person;
    // No value means the person gives no record at all. A record has both keys even when one list
    // is empty, so a missing kind shows as an empty list, not as an absent key.
    std::optional<QVariantMap> record;
  };
  const Case cases[] = {
      {"valid and invalid address, no phone", person("A", "B", {"a@example.org", "not-an-address"}),
       QVariantMap{{"email_addresses", QStringList{"a@example.org"}}, {"phone_numbers", QStringList{}}}},
      {"only a name", person("Only", "Name"), std::nullopt},
      {"only a number", person("", "", {}, {"+44 20 7946 0000", "call me"}),
       QVariantMap{{"email_addresses", QStringList{}}, {"phone_numbers", QStringList{"+44 20 7946 0000"}}}},
      {"proxy addresses stay in the record", person("P", "", {"x@proxymail.facebook.com"}),
       QVariantMap{{"email_addresses", QStringList{"x@proxymail.facebook.com"}},
                   {"phone_numbers", QStringList{}}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PelorinAddressBookManager::dictionaryFromABPerson(c.person), c.record) << c.what;
}

// Returns count + 1 people: p0 to p(count-1) with one address each, then one with only a name.
// That last one yields no record, so the uploads expected below add up to count exactly.
std::vector<platform::AddressBookPerson> manyPeople(int count) {
  std::vector<platform::AddressBookPerson> people;
  for (int i = 0; i < count; ++i)
    people.push_back(person("P", QString::number(i), {QStringLiteral("p%1@example.org").arg(i)}));
  people.push_back(person("No", "Address"));
  return people;
}

// 25001 records split into 10000, 10000 and the remaining 5001. Numbering starts at 0, so the last
// record holds p25000. Were the nameless-address person counted, the last batch would have 5002.
TEST(AddressBookManager, uploadsOnceInBatchesTheServiceAccepts) {
  AddressBookScope scope(PelorinAddressBookConsent::suggestionsAndUpload, manyPeople(25001));
  scope.manager->uploadContacts();
  const auto uploads = scope.takeUploads();
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(uploads[0].size(), 10000);
  EXPECT_EQ(uploads[1].size(), 10000);
  EXPECT_EQ(uploads[2].size(), 5001);
  EXPECT_EQ(uploads[2].last().value("email_addresses").toStringList(), QStringList{"p25000@example.org"});
  EXPECT_TRUE(PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::addressbook_uploaded).toBool());

  // The preference set by the first upload makes this call send nothing. The empty result also
  // relies on takeUploads() handing over only what came since it was last called.
  scope.manager->uploadContacts();  // signing in again, or as someone else
  EXPECT_TRUE(scope.takeUploads().empty());
}

// Eight threads with four calls each make 32 requests, many of them before the first upload can
// have finished. Still just one batch of 50 may come out.
TEST(AddressBookManager, oneUploadWhateverTheNumberOfConcurrentRequests) {
  AddressBookScope scope(PelorinAddressBookConsent::suggestionsAndUpload, manyPeople(50));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 4; ++j) scope.manager->uploadContacts();
    });
  // The threads use scope by reference and a joinable std::thread ends the program when destroyed,
  // so they are all joined before the uploads are read.
  for (auto& thread : threads) thread.join();
  const auto uploads = scope.takeUploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].size(), 50);
}

TEST(AddressBookManager, withoutLeaveToUploadNothingIsSentAndTheStoreStaysUnset) {
  for (auto consent : {PelorinAddressBookConsent::denied, PelorinAddressBookConsent::suggestions}) {
    AddressBookScope scope(consent, manyPeople(3));
    scope.manager->uploadContacts();
    EXPECT_TRUE(scope.takeUploads().empty());
    // The preference must be absent, not merely false: a refused upload leaves no mark, so leave
    // given later can still start one.
    EXPECT_FALSE(PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::addressbook_uploaded).isValid());
  }
  {
    // Undecided, a sign-in asks; answering with the leave to upload uploads.
    AddressBookScope scope(PelorinAddressBookConsent::undecided, manyPeople(3));
    scope.manager->uploadContacts();
    // The question is counted only after the manager's work has finished and the queued events
    // have run; checking earlier could miss it.
    scope.manager->waitForUploads();
    QCoreApplication::processEvents();
    ASSERT_EQ(scope.asked, 1);
    // The answer is held back until here. Giving it has two effects, checked below: the three
    // records go out without another uploadContacts() call, and the access keeps the new consent.
    scope.pending_answer(PelorinAddressBookConsent::suggestionsAndUpload);
    const auto uploads = scope.takeUploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].size(), 3);
    EXPECT_EQ(scope.access->consent(), PelorinAddressBookConsent::suggestionsAndUpload);
  }
  // Leave is given but the one person yields no record. Nothing is sent, yet the mark is set,
  // unlike the refused cases above, where it stays unset.
  AddressBookScope empty(PelorinAddressBookConsent::suggestionsAndUpload, {person("Only", "Name")});
  empty.manager->uploadContacts();
  EXPECT_TRUE(empty.takeUploads().empty());
  EXPECT_TRUE(PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::addressbook_uploaded).toBool())
      << "an address book without records still counts as uploaded";
}

class ContactJoinedTest : public send_test::RecipientTest {
 protected:
  void SetUp() override {
    RecipientTest::SetUp();
    scope = std::make_unique<AddressBookScope>(
        PelorinAddressBookConsent::suggestions,
        std::vector<platform::AddressBookPerson>{person("Ada", "Lovelace", {"ada@example.org"}),
                                                 person("", "Hopper", {"grace@example.org"}),
                                                 person("Al", "Longer", {"al@x.com"})});
    // The notifier delivers into the recording center, and its other services are stubs: no
    // waiting transactions, no sounds, metrics dropped. What the center records therefore comes
    // from the notices the tests post.
    PelorinDesktopNotifier::Services services;
    services.notification_center = center;
    services.waiting_peer_transactions = [] { return QList<PelorinPeerTransactionFacts>(); };
    services.peer_transaction = [](uint32_t) { return std::optional<PelorinPeerTransactionFacts>(); };
    services.sounds_enabled = [] { return false; };
    services.sound_file = [](const QString&) { return QString(); };
    services.send_metric = [](int32_t) {};
    PelorinDesktopNotifier::setSharedInstance(std::make_shared<PelorinDesktopNotifier>(services));
    // User 9100 is the one the service side can name here; the tests use this id when the address
    // book has no match.
    vorn::testing::raise_update_user(core(), send_test::contact(9100, "Phone Friend"));
    poll();
  }
  void TearDown() override {
    // The shared notifier would outlive the fixture, so it is taken down before the base class
    // clears its own state.
    PelorinDesktopNotifier::setSharedInstance(nullptr);
    RecipientTest::TearDown();
  }
  // Posts one joined notice and returns the title shown for it, or a null string when none was.
  // Old deliveries are cleared first, so a notice that shows nothing cannot return the previous
  // title. The lookup has to finish and the queued events have to run before the result is read.
  QString joined(uint32_t id, const QString& contact) {
    center->deliveries.clear();
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(PELORIN_CONTACT_JOINED_NOTIFICATION), {}, {{"id", id}, {"contact", contact}});
    scope->manager->waitForUploads();
    QCoreApplication::processEvents();
    return center->deliveries.isEmpty() ? QString() : center->deliveries.last().notification.title;
  }
  std::shared_ptr<platform::RecordingNotificationCenter> center =
      std::make_shared<platform::RecordingNotificationCenter>();
};

TEST_F(ContactJoinedTest, namesTheContactFromTheAddressBookElseFromTheService) {
  EXPECT_EQ(joined(1, "ada@example.org"), "Ada Lovelace joined!");
  EXPECT_EQ(joined(1, "GRACE@example.org "), "Hopper joined!") << "a last name alone";
  EXPECT_EQ(joined(9100, "+44 20 7946 0000"), "Phone Friend joined!") << "numbers are not looked up";
  EXPECT_EQ(joined(9100, "al@x.co"), "Phone Friend joined!") << "a shorter address is another person";
  EXPECT_EQ(joined(0, "nobody@example.org"), QString()) << "no name: nothing shown";
}

// The settings window changes the answer and the folder through the preferences and its notice;
// the address book follows at once.
TEST(AddressBookSettings, theAnswerAndTheFolderChosenInTheSettingsTakeEffectAtOnce) {
  AddressBookScope scope(PelorinAddressBookConsent::suggestions, manyPeople(3));
  const auto use = scope.access->use();
  ASSERT_NE(scope.access->snapshot(), nullptr);
  // No uploadContacts() call follows: changing the consent alone has to send the three records.
  PAAddressBookSettings::setConsent(PAAddressBookSettings::Consent::suggestionsAndUpload);
  const auto uploads = scope.takeUploads();
  ASSERT_EQ(uploads.size(), 1u) << "the leave to upload starts the upload";
  EXPECT_EQ(uploads[0].size(), 3);
  PAAddressBookSettings::setConsent(PAAddressBookSettings::Consent::denied);
  EXPECT_FALSE(scope.access->accessible());
  EXPECT_EQ(scope.access->loadedSnapshot(), nullptr) << "a withdrawn answer drops what was read";

  // The program's own access reads the folder the user picked, from the next use on.
  QTemporaryDir first, second;
  // Writes a card with the given name as the second part of N, which is what first_name is checked
  // against; FN is a fixed x. The file closes when the lambda returns, so the card is on disk
  // before it is read. A failed ASSERT leaves only the lambda, not the test.
  const auto card = [](const QString& folder, const char* given) {
    QFile file(folder + QStringLiteral("/card.vcf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Card;") + given +
               ";;;\r\nFN:x\r\nEMAIL:x@example.org\r\nEND:VCARD\r\n");
  };
  card(first.path(), "Dee");
  card(second.path(), "Eve");
  // The consent was last set to denied, under which no snapshot could be read.
  PAAddressBookSettings::setConsent(PAAddressBookSettings::Consent::suggestions);
  PAAddressBookSettings::setFolder(first.path());
  // Dropping the shared access makes the next sharedInstance() call build one from the
  // preferences, so consent and folder must be set before this.
  PelorinAddressBookAccess::setSharedInstance(nullptr);
  const auto before = PelorinAddressBookAccess::sharedInstance();
  // An asker that never answers keeps the test from depending on anyone's reply.
  before->setAsker([](std::function<void(PelorinAddressBookConsent)>) {});
  ASSERT_NE(before->snapshot(), nullptr);
  ASSERT_EQ(before->snapshot()->people().size(), 1u);
  EXPECT_EQ(before->snapshot()->people()[0].first_name, QStringLiteral("Dee"));
  // The change of folder must bring a different shared object that reads Eve's card, while before
  // still stands for the one that read Dee's.
  PAAddressBookSettings::setFolder(second.path());
  const auto after = PelorinAddressBookAccess::sharedInstance();
  ASSERT_NE(after, before);
  ASSERT_NE(after->snapshot(), nullptr);
  ASSERT_EQ(after->snapshot()->people().size(), 1u);
  EXPECT_EQ(after->snapshot()->people()[0].first_name, QStringLiteral("Eve"));
  // Sets the consent it already has, so the settings change while the folder stays the same; the
  // shared access must survive that.
  PAAddressBookSettings::setConsent(PAAddressBookSettings::Consent::suggestions);
  EXPECT_EQ(PelorinAddressBookAccess::sharedInstance(), after) << "only a new folder replaces it";
}

}  // namespace
