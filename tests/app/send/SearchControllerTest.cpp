// The recipient search model over the framework signed in on the core stand-in, with an
// in-memory address book: the two batches of the first fill, the groups, the address-book
// ranking, silencing, and the first-access report under each consent.

#include <PelorinSend/PelorinSearchController.h>

#include "RecipientTestSupport.h"

#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include <QCoreApplication>

#include <functional>

namespace {

using send_test::AddressBookScope;
using send_test::person;

class RecordingModelDelegate : public PelorinSearchControllerProtocol {
 public:
  void searchControllerGotResults(PelorinSearchController* controller) override {
    QStringList names;
    for (const auto& result : controller->result_list()) names << result->fullname();
    calls.append(names);
  }
  QList<QStringList> calls;
};

class SearchControllerTest : public send_test::RecipientTest {
 protected:
  void SetUp() override {
    RecipientTest::SetUp();
    scope = std::make_unique<AddressBookScope>(
        PelorinAddressBookConsent::suggestions,
        std::vector<platform::AddressBookPerson>{
            person("Anna", "Berg", {"anna@berg.example"}), person("Anna", "Zeller", {"az@example.org"}),
            person("Bert", "Anders", {"bert@example.org", "x@proxymail.facebook.com"}),
            person("Anna", "Berg", {"second@berg.example"}), person("Nomail", "Anna"),
            person("Proxy", "Only", {"p@proxymail.facebook.com"})});
    vorn::testing::raise_update_user(core(), send_test::contact(9001, "Andy Contact"));
    vorn::testing::raise_update_user(core(), send_test::contact(9002, "Fran Favourite"));
    vorn::testing::raise_update_user(core(), send_test::contact(9003, "Gone Contact"));
    poll();
    PelorinUserManager::sharedInstance()->addFavorite(PelorinUserManager::sharedInstance()->userWithId(9002));
  }
};

TEST_F(SearchControllerTest, firstFillInstallsContactsThenTheAddressBookSortedByName) {
  RecordingModelDelegate delegate;
  PelorinSearchController model(&delegate);
  settleFill();
  ASSERT_EQ(delegate.calls.size(), 2);
  const QString me_name = PelorinUserManager::sharedInstance()->me()->fullname();
  EXPECT_EQ(delegate.calls[0].first(), me_name)
      << "without other devices the user's own result is the device group";
  EXPECT_EQ(delegate.calls[0].mid(1, 2), (QStringList{"Fran Favourite", "Andy Contact"}))
      << "favourites before contacts";
  EXPECT_EQ(delegate.calls[1].mid(delegate.calls[0].size()),
            (QStringList{"Anna Berg", "Anna Berg", "Anna Zeller", "Bert Anders"}))
      << "people with a usable address, by name";
  EXPECT_EQ(model.all_address_book().size(), 4);

  model.emptyResults();
  EXPECT_EQ(delegate.calls.size(), 3);
  EXPECT_EQ(delegate.calls.last(), delegate.calls[1]);
  model.clearResults();
  EXPECT_TRUE(model.result_list().isEmpty());
  EXPECT_TRUE(model.address_book_results().isEmpty());
  EXPECT_EQ(model.swagger_results().size(), 3 - 1 + 1) << "contact results stay";
}

TEST_F(SearchControllerTest, searchesTheGroupsInOrderAndRanksAddressBookWords) {
  RecordingModelDelegate delegate;
  PelorinSearchController model(&delegate);
  settleFill();
  model.searchWithString("an");
  EXPECT_TRUE(model.device_results().isEmpty()) << "the user's own result is never searched";
  EXPECT_EQ(delegate.calls.last(),
            (QStringList{"Fran Favourite", "Andy Contact", "Anna Berg", "Anna Zeller", "Bert Anders"}))
      << "one word: every person matched on first or last name, once per full name";
  for (const auto& result : model.address_book_results()) EXPECT_GE(result->rank(), 5);

  model.searchWithString("anna b");
  EXPECT_EQ(delegate.calls.last(), QStringList{"Anna Berg"})
      << "two words keep only people matched by two elements (the two Anna Bergs count as one)";
  ASSERT_EQ(model.address_book_results().size(), 1);
  EXPECT_EQ(model.address_book_results()[0]->rank(), 8)
      << "each element match of either Anna Berg raised the rank";
  EXPECT_EQ(model.address_book_results()[0]->emails(), QStringList{"anna@berg.example"})
      << "the first person found stands for the name";

  model.searchWithString("zeller anna");
  EXPECT_EQ(delegate.calls.last(), (QStringList{"Anna Berg", "Anna Zeller"}))
      << "word order does not matter; the first names of the two Anna Bergs add up to two matches";
  EXPECT_EQ(model.address_book_results()[1]->rank(), 6) << "last name and first name";
  model.searchWithString("an%_");
  EXPECT_TRUE(model.address_book_results().isEmpty()) << "typed text is compared, never interpreted";
}

TEST_F(SearchControllerTest, aSearchBeforeTheAddressBookBatchKeepsItsResults) {
  // The user answers only after the field opened: the fill finds the book inaccessible and a
  // later model gets it.
  RecordingModelDelegate delegate;
  PelorinSearchController model(&delegate);
  model.searchWithString("fran");
  settleFill();
  EXPECT_EQ(model.swagger_results().size(), 3) << "the contact batch replaces searched contacts";
  EXPECT_TRUE(model.address_book_results().isEmpty()) << "the address-book batch only fills the cache";
  EXPECT_EQ(model.all_address_book().size(), 4);
}

// More people than one turn of the event loop installs: the address-book batch is aggregated a
// slice per millisecond of the clock, and the last slice gives what one install gives.
class SlicedInstallTest : public SearchControllerTest {
 protected:
  void SetUp() override {
    SearchControllerTest::SetUp();
    std::vector<platform::AddressBookPerson> many;
    for (int i = 0; i < 20000; ++i)
      many.push_back(person(QStringLiteral("Per%1").arg(i, 5, 10, QLatin1Char('0')), "Son",
                            {QStringLiteral("p%1@example.org").arg(i)}));
    scope->book->setPeople(std::move(many));
  }
  // The batches arrive; the clock has not moved.
  void arriveWithoutTurns() {
    PelorinSearchController::waitForFills();
    poll();
  }
  // Lets the clock run one slice at a time (one per millisecond); how many it took.
  int turnsUntil(const std::function<bool()>& done) {
    int turns = 0;
    while (!done() && turns < 100) {
      clock->advance(std::chrono::milliseconds(1));
      ++turns;
    }
    return turns;
  }
};

TEST_F(SlicedInstallTest, aLargeBatchIsInstalledOverSeveralTurnsAsOneInstallWould) {
  RecordingModelDelegate delegate;
  PelorinSearchController model(&delegate);
  arriveWithoutTurns();
  ASSERT_EQ(delegate.calls.size(), 1) << "the contact batch is small: installed at once";
  ASSERT_EQ(model.all_address_book().size(), 20000) << "the caches are set when the batch arrives";
  EXPECT_EQ(model.result_list().size(), delegate.calls[0].size()) << "the list is whole until the last slice";

  const int turns = turnsUntil([&] { return delegate.calls.size() == 2; });
  ASSERT_EQ(delegate.calls.size(), 2) << "the delegate hears the installed list once";
  EXPECT_GE(turns, 2) << "20,003 results take three slices";
  const QStringList installed = delegate.calls[1];
  EXPECT_EQ(installed.size(), delegate.calls[0].size() + 20000);
  EXPECT_EQ(installed.mid(delegate.calls[0].size(), 2), (QStringList{"Per00000 Son", "Per00001 Son"}));

  model.emptyResults();
  EXPECT_EQ(delegate.calls.last(), installed) << "identical to the list aggregated in one go";
}

TEST_F(SlicedInstallTest, typingWhileItInstallsKeepsTheSearchAndStopsTheInstall) {
  RecordingModelDelegate delegate;
  PelorinSearchController model(&delegate);
  arriveWithoutTurns();
  ASSERT_EQ(delegate.calls.size(), 1);
  model.searchWithString("per0000");
  const QStringList searched = delegate.calls.last();
  EXPECT_EQ(searched.size(), 10) << "the search reads the snapshot the batch brought";
  turnsUntil([] { return false; });
  EXPECT_EQ(delegate.calls.size(), 2) << "the install's last slice never comes";
  EXPECT_EQ(delegate.calls.last(), searched);
  EXPECT_EQ(model.result_list().size(), 10);
}

TEST_F(SearchControllerTest, cancelledModelsTellNobody) {
  RecordingModelDelegate delegate;
  {
    PelorinSearchController model(&delegate);
    model.cancelCallbacks();
    settleFill();
    model.emptyResults();
  }
  PelorinSearchController::waitForFills();
  poll();
  EXPECT_TRUE(delegate.calls.isEmpty());
}

struct ConsentCase {
  const char* name;
  PelorinAddressBookConsent consent;
  bool readable;
  bool address_book_results;
  const char* metric;  // "" none
  int asked;
  bool uploaded;
};

class ConsentTriggers : public SearchControllerTest, public ::testing::WithParamInterface<ConsentCase> {};

TEST_P(ConsentTriggers, decidesReadingAskingReportingAndUploading) {
  const ConsentCase& c = GetParam();
  scope->access->setConsent(c.consent);
  scope->book->setAccessible(c.readable);
  RecordingModelDelegate a;
  RecordingModelDelegate b;
  {
    // Two fields made at once: one report, one question, one upload.
    PelorinSearchController first(&a);
    PelorinSearchController second(&b);
    settleFill();
    EXPECT_EQ(!first.all_address_book().isEmpty(), c.address_book_results);
  }
  scope->manager->uploadContacts();  // as a sign-in does
  scope->manager->waitForUploads();
  QCoreApplication::processEvents();
  std::vector<QString> methods;
  for (const auto& metric : scope->takeMetrics())
    if (metric.event == "addressbook") methods.push_back(metric.method);
  if (*c.metric) {
    ASSERT_EQ(methods.size(), 1u);
    EXPECT_EQ(methods[0], c.metric);
  } else {
    EXPECT_TRUE(methods.empty());
  }
  EXPECT_EQ(scope->asked, c.asked);
  const auto uploads = scope->takeUploads();
  EXPECT_EQ(!uploads.empty(), c.uploaded);
  EXPECT_EQ(PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::addressbook_uploaded).toBool(),
            c.uploaded);
}

INSTANTIATE_TEST_SUITE_P(
    Consent, ConsentTriggers,
    ::testing::Values(
        ConsentCase{"undecided", PelorinAddressBookConsent::undecided, true, false, "", 1, false},
        ConsentCase{"denied", PelorinAddressBookConsent::denied, true, false, "inaccessible", 0, false},
        ConsentCase{"suggest", PelorinAddressBookConsent::suggestions, true, true, "accessible", 0, false},
        ConsentCase{"upload", PelorinAddressBookConsent::suggestionsAndUpload, true, true, "accessible", 0,
                    true},
        ConsentCase{"no_source", PelorinAddressBookConsent::suggestionsAndUpload, false, false,
                    "inaccessible", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
