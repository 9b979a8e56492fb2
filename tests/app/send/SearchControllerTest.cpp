// The recipient search model over the framework signed in on the embedded core, with an
// in-memory address book: the two batches of the first fill, the groups, the address-book
// ranking, silencing, and the first-access report under each consent.

#include <PelorinSend/PelorinSearchController.h>

#include "RecipientTestSupport.h"

#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>

namespace {

using send_test::AddressBookScope;
using send_test::person;

// Copies the names at the moment of each call, because the model's list changes with later batches
// and searches.
class RecordingModelDelegate : public PelorinSearchControllerProtocol {
 public:
  void searchControllerGotResults(PelorinSearchController* controller) override {
    QStringList names;
    for (const auto& result : controller->result_list()) names << result->fullname();
    calls.append(names);
  }
  // One entry for each notification, in order, so its size also shows how often the delegate was
  // told.
  QList<QStringList> calls;
};

// Six people are in the book but only four can be results: one has no address and one has only a
// proxymail address. Two people share the name Anna Berg with different addresses, which shows
// where the model keeps persons apart and where it joins them by name.
class SearchControllerTest : public send_test::RecipientTest {
 protected:
  void SetUp() override {
    RecipientTest::SetUp();
    // The book has to be in place before a test makes its model, since making the model starts the
    // fill.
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
    // Delivers the three updates first, because the next line looks user 9002 up in the manager.
    poll();
    PelorinUserManager::sharedInstance()->addFavorite(PelorinUserManager::sharedInstance()->userWithId(9002));
  }
};

// The first notification carries the user's own result and the contacts, the second the same list
// with the address book behind it. That is why the second is compared from the size of the first
// onwards.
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

  // Puts the complete list back and tells the delegate once more, without a new fill.
  model.emptyResults();
  EXPECT_EQ(delegate.calls.size(), 3);
  EXPECT_EQ(delegate.calls.last(), delegate.calls[1]);
  model.clearResults();
  EXPECT_TRUE(model.result_list().isEmpty());
  EXPECT_TRUE(model.address_book_results().isEmpty());
  // The sum is 3, the contacts raised in SetUp. clearResults() empties the aggregated list and the
  // address-book results but leaves these.
  EXPECT_EQ(model.swagger_results().size(), 3 - 1 + 1) << "contact results stay";
}

// In the address book a word has to start the first or the last name, while the contact search
// also finds "an" inside "Fran". The numbers below follow from a rank of 5 for the first match of
// a name and one more for each further match.
TEST_F(SearchControllerTest, searchesTheGroupsInOrderAndRanksAddressBookWords) {
  RecordingModelDelegate delegate;
  PelorinSearchController model(&delegate);
  settleFill();
  model.searchWithString("an");
  EXPECT_TRUE(model.device_results().isEmpty()) << "the user's own result is never searched";
  EXPECT_EQ(delegate.calls.last(),
            (QStringList{"Fran Favourite", "Andy Contact", "Anna Berg", "Anna Zeller", "Bert Anders"}))
      << "one word: every person matched on first or last name, once per full name";
  // One word makes two elements, first name and last name, so the threshold is 2 * 0.5 + 4 = 5 and
  // a single match is enough.
  for (const auto& result : model.address_book_results()) EXPECT_GE(result->rank(), 5);

  // Four elements raise the threshold to 6. "anna" matches the first name of both Anna Bergs (5,
  // 6) and "b" their last name (7, 8). Anna Zeller and Bert Anders have one match each, stay at 5
  // and drop out.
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
  // The characters % and _ are wildcards in an SQL LIKE pattern; taken as such they would match
  // names that merely begin with "an".
  model.searchWithString("an%_");
  EXPECT_TRUE(model.address_book_results().isEmpty()) << "typed text is compared, never interpreted";
}

// The stranger is known to the manager but has swagger unset, so the fill makes no result for that
// user and the search has to supply one. Pointers are compared, not names, to prove that results
// are shared and not made again.
TEST_F(SearchControllerTest, foundContactsAreTheFillsResultsAndOthersAreMadeOnceWhenRead) {
  auto stranger = send_test::contact(9010, "Andrea Stranger");
  stranger.swagger = false;
  vorn::testing::raise_update_user(core(), stranger);
  poll();
  RecordingModelDelegate delegate;
  PelorinSearchController model(&delegate);
  settleFill();
  model.searchWithString("and");
  ASSERT_EQ(delegate.calls.last(), (QStringList{"Andy Contact", "Andrea Stranger", "Bert Anders"}));
  const auto& found = model.swagger_results();
  const auto& cache = model.all_swaggers();
  EXPECT_TRUE(std::any_of(cache.begin(), cache.end(), [&](const auto& r) {
    return r.get() == found.at(0).get();
  })) << "a contact's result is the one the fill made";
  // Holds the result itself, so the later reads can be compared with the same object.
  const auto made = found.at(1);
  EXPECT_EQ(made->rank(), 6) << "neither favourite nor contact";
  EXPECT_EQ(made->pelorin_user()->id_(), 9010u);
  EXPECT_EQ(found.at(1).get(), made.get()) << "made once";
  EXPECT_EQ(model.result_list().at(1).get(), made.get()) << "the aggregated list shares it";
  EXPECT_EQ(model.result_list().userAt(1), made->pelorin_user());
  // Row 2 is Bert Anders, who has two addresses in the book; the proxymail one is left out, so one
  // destination remains.
  EXPECT_EQ(model.result_list().emailCountAt(2), 1);
  EXPECT_EQ(std::get<QString>(model.result_list().destinationAt(2, 0)), "bert@example.org");
}

TEST_F(SearchControllerTest, aSearchBeforeTheAddressBookBatchKeepsItsResults) {
  // The user answers only after the field opened: the fill finds the book inaccessible and a
  // later model gets it.
  RecordingModelDelegate delegate;
  PelorinSearchController model(&delegate);
  // Runs before settleFill(), so neither batch has arrived yet. The three contacts found
  // afterwards can only come from the batch, as "fran" matches just one of them.
  model.searchWithString("fran");
  settleFill();
  EXPECT_EQ(model.swagger_results().size(), 3) << "the contact batch replaces searched contacts";
  EXPECT_TRUE(model.address_book_results().isEmpty()) << "the address-book batch only fills the cache";
  EXPECT_EQ(model.all_address_book().size(), 4);
}

// Many people: the address-book batch is installed in one step, sharing the fill's results, and
// a search over them reads the snapshot the batch brought.
class ManyPeopleTest : public SearchControllerTest {
 protected:
  // The numbers are padded to five digits so that the order by name is the order by number;
  // unpadded, "Per10" would sort before "Per2".
  void SetUp() override {
    SearchControllerTest::SetUp();
    std::vector<platform::AddressBookPerson> many;
    for (int i = 0; i < 20000; ++i)
      many.push_back(person(QStringLiteral("Per%1").arg(i, 5, 10, QLatin1Char('0')), "Son",
                            {QStringLiteral("p%1@example.org").arg(i)}));
    // Replaces the six people of the base fixture, so the address-book part holds exactly these
    // 20000.
    scope->book->setPeople(std::move(many));
  }
};

TEST_F(ManyPeopleTest, aLargeBatchIsInstalledAtOnceSharingTheFillsResults) {
  RecordingModelDelegate delegate;
  PelorinSearchController model(&delegate);
  settleFill();
  ASSERT_EQ(delegate.calls.size(), 2) << "each batch installed when it arrives";
  ASSERT_EQ(model.all_address_book().size(), 20000);
  const QStringList installed = delegate.calls[1];
  const qsizetype others = delegate.calls[0].size();
  EXPECT_EQ(installed.size(), others + 20000);
  EXPECT_EQ(installed.mid(others, 2), (QStringList{"Per00000 Son", "Per00001 Son"}));
  // Compares the last person of the batch by pointer, at the offset left by the entries of the
  // first batch.
  EXPECT_EQ(model.result_list().at(others + 19999).get(), model.all_address_book().at(19999).get())
      << "the aggregated list holds the cache's own results";

  model.emptyResults();
  EXPECT_EQ(delegate.calls.last(), installed) << "identical to the list installed";
  // Matches Per00000 to Per00009, ten people, so row 9 is the one with the address p9.
  model.searchWithString("per0000");
  EXPECT_EQ(delegate.calls.last().size(), 10) << "the search reads the snapshot the batch brought";
  EXPECT_EQ(model.result_list().size(), 10);
  EXPECT_EQ(model.result_list().at(9)->emails(), QStringList{"p9@example.org"});
}

// The address-book search as first written, comparing names: every element's matches in the
// book's order, one candidate per full name, the threshold, then a stable sort by name without case.
struct Expected {
  // Describes one expected answer. The email is the first usable address of the first person found
  // under that name.
  QString name;
  int64_t rank;
  QString email;
  bool operator==(const Expected&) const = default;
};
// GoogleTest finds this function by its argument type and prints readable values when a comparison
// fails.
void PrintTo(const Expected& e, std::ostream* out) {
  *out << e.name.toStdString() << "/" << e.rank << "/" << e.email.toStdString();
}

// A slow reference for the address-book search. Each word is tried on all first names and then on
// all last names, and every match either adds a candidate with rank 5 or raises an existing one.
// The order of these loops matters, because it decides whose address stands for a name and how
// equal names are ordered.
std::vector<Expected> oracleAddressBookSearch(const std::vector<platform::AddressBookPerson>& people,
                                              const QString& text) {
  QList<std::pair<bool, QString>> elements;
  for (const QString& part : text.split(QLatin1Char(' '))) {
    const QString word = part.trimmed();
    // Extra spaces give empty parts. Kept, they would match every name and raise the threshold: "
    // anna  z" has to count as 4 elements, not 8.
    if (word.isEmpty()) continue;
    elements.append({true, word});
    elements.append({false, word});
  }
  std::vector<Expected> candidates;
  for (const auto& [first, word] : elements) {
    for (const auto& p : people) {
      const QString field = first ? p.first_name : p.last_name;
      if (!field.toCaseFolded().startsWith(word.toCaseFolded())) continue;
      const QStringList usable = PelorinSearchPersonResult::usableEmails(p.emails);
      // A person without a usable address is passed over before the rank is touched, so such a
      // person cannot raise a namesake either.
      if (usable.isEmpty()) continue;
      const QString name = PelorinSearchPersonResult::addressBookName(p.first_name, p.last_name);
      // Names are joined only when equal in case as well, so "anna berg" and "Anna Berg" remain
      // two candidates.
      auto same =
          std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) { return c.name == name; });
      if (same == candidates.end())
        candidates.push_back({name, 5, usable.first()});
      else
        ++same->rank;
    }
  }
  // One word has 2 elements and needs rank 5, two words have 4 and need 6, three words have 6 and
  // need 7.
  const auto threshold = int64_t(std::floor(float(elements.size()) * 0.5f + 4.0f));
  std::vector<Expected> kept;
  for (const auto& c : candidates)
    if (c.rank >= threshold) kept.push_back(c);
  // The sort ignores case, so names differing only in case compare equal; a stable sort keeps them
  // in the order they were found.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
  });
  return kept;
}

// Names alike but for case, the same full name twice, names of one part, proxy-only addresses:
// the search orders and ranks what it keeps from the fill's places as comparing names would.
TEST_F(SearchControllerTest, addressBookAnswersAsTheNameComparingSearchDid) {
  const std::vector<platform::AddressBookPerson> people{
      person("anna", "berg", {"a1@example.org"}),
      person("Bert", "Anna", {"b1@example.org"}),
      person("Anna", "Berg", {"a2@example.org"}),
      person("ANNA", "BERG", {"a3@example.org"}),
      person("Anna", "Berg", {"a4@example.org"}),
      person("Anna", "", {"a5@example.org"}),
      person("", "Annabel", {"a6@example.org", "a7@example.org"}),
      person("Ann", "Berger", {"p@proxymail.facebook.com"}),
      person("Berg", "Anna", {"x@proxymail.facebook.com", "b2@example.org"}),
      person("anna", "Zed", {"z@example.org"}),
      person("Annb", "Aaron", {"n@example.org"}),
      person("Zed", "anna", {"z2@example.org"}),
  };
  scope->book->setPeople(people);
  RecordingModelDelegate delegate;
  PelorinSearchController model(&delegate);
  settleFill();
  // For "anna berg" the threshold is 6. "Anna Berg" reaches 8 through its two people, "anna berg",
  // "ANNA BERG" and "Berg Anna" reach 6, and "Bert Anna" stays at 5 and is dropped. The query "q"
  // matches nobody, so both sides must be empty.
  for (const char* query : {"a", "an", "anna", "ANNA B", "berg", "b", "berg anna", "anna berg", " anna  z",
                            "ann z", "zed", "q"}) {
    model.searchWithString(QString::fromUtf8(query));
    std::vector<Expected> got;
    for (const auto& result : model.address_book_results())
      got.push_back({result->fullname(), result->rank(), result->emails().value(0)});
    EXPECT_EQ(got, oracleAddressBookSearch(people, QString::fromUtf8(query))) << query;
  }
}

// The callbacks are cancelled before either batch can arrive, so the delegate must hear neither of
// the batches nor of the explicit emptyResults().
TEST_F(SearchControllerTest, cancelledModelsTellNobody) {
  RecordingModelDelegate delegate;
  {
    PelorinSearchController model(&delegate);
    model.cancelCallbacks();
    settleFill();
    model.emptyResults();
  }
  // The model is gone by now; waiting and polling once more would bring out a late call to the
  // delegate.
  PelorinSearchController::waitForFills();
  poll();
  EXPECT_TRUE(delegate.calls.isEmpty());
}

// One row of the consent table: the user's choice and whether the book can be read, followed by
// what must come of them. asked is the number of times the user is asked, and uploaded covers both
// the upload and the preference that records it.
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
  // Overrides the consent set in SetUp. Both settings must be made before the models, whose fills
  // depend on them.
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
  // Other events may be among the metrics, so only those of the address book are counted.
  for (const auto& metric : scope->takeMetrics())
    if (metric.event == "addressbook") methods.push_back(metric.method);
  // Tests the first character, which is the terminating zero for "", the mark for no report.
  if (*c.metric) {
    ASSERT_EQ(methods.size(), 1u);
    EXPECT_EQ(methods[0], c.metric);
  } else {
    EXPECT_TRUE(methods.empty());
  }
  // Two models were made, yet the undecided row expects a single question.
  EXPECT_EQ(scope->asked, c.asked);
  const auto uploads = scope->takeUploads();
  EXPECT_EQ(!uploads.empty(), c.uploaded);
  // The preference has to agree with what was uploaded, so a run without an upload must leave it
  // unset or false.
  EXPECT_EQ(PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::addressbook_uploaded).toBool(),
            c.uploaded);
}

// The undecided row reports nothing although the book is readable. The last row has full consent
// but no readable book, so it reports "inaccessible" and uploads nothing. The lambda turns name
// into part of the test's name, so the names must be unique and limited to letters, digits and
// underscores.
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
