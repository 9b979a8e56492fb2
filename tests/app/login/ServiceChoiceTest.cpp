// Choosing the service on the sign-in form: the choice kept in the preferences and given to the
// core's environment at the start, the first contact with a real pelorin-service whose
// self-signed certificate no authority vouches for (its fingerprint shown and trusted, or not),
// and a sign-in refused when the service's certificate changed since.

#include "ControllerParts.h"
#include "LoginTestSupport.h"

#include "PelorinLogin/PelorinLoginViewController.h"
#include "PelorinLogin/PelorinLoginViews.h"
#include "PelorinLogin/PelorinServiceChooser.h"

#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PAServiceChoice.h"
#include "PelorinApp/PASignInFlow.h"

#include <test_service/ServiceProcess.h>

#include <ExtraFixture.h>

#include <platform/MainThread.h>

#include <gtest/gtest.h>
#include <test_postgres/Cluster.h>
#include <test_wait/WaitUntil.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

namespace {

namespace fs = std::filesystem;
using login_test::LoginServicesScope;
using login_test::RecordingLoginDelegate;
using test_service::ServiceProcess;
using test_wait::waitUntil;
using namespace std::chrono_literals;

constexpr char kUrlVariable[] = "PELORIN_SERVICE_URL";
constexpr char kFingerprintVariable[] = "PELORIN_SERVICE_FINGERPRINT";

// Keeps an unset variable (nullopt) apart from one set to an empty string, so that setVariable()
// can restore either state exactly.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Removes the variable for nullopt instead of setting it empty, and replaces any value already
// there.
void setVariable(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// The service's two variables as the test found them, given back at its end.
class ServiceVariables {
 public:
  // The initialisers copy both values before the body removes them, so each test starts with
  // neither variable set, whatever the shell running it has.
  ServiceVariables() : url_(variable(kUrlVariable)), fingerprint_(variable(kFingerprintVariable)) {
    ::unsetenv(kUrlVariable);
    ::unsetenv(kFingerprintVariable);
  }
  // The restart request is kept by PAServiceChoice itself and not by a form, so it would carry
  // over into the next test if it were not cancelled here.
  ~ServiceVariables() {
    setVariable(kUrlVariable, url_);
    setVariable(kFingerprintVariable, fingerprint_);
    PAServiceChoice::cancelRestart();
  }

 private:
  std::optional<std::string> url_;
  std::optional<std::string> fingerprint_;
};

// An unset preference also reads as an empty string here; a test that must tell the two apart asks
// prefsForKey() for isValid().
QString pref(const PAPrefKey& key) { return PAUserPrefs::sharedInstance()->prefsForKey(key).toString(); }

// ---- The choice and the environment (nothing contacted) -----------------------------------------

class ServiceChoiceEnvironment : public testing::Test {
 protected:
  // Declared before services_, so the variables are cleared before the services are set up and
  // given back after they are gone.
  ServiceVariables variables_;
  LoginServicesScope services_;
};

TEST_F(ServiceChoiceEnvironment, theStartGivesTheStoredChoiceToTheCoreUnlessTheEnvironmentNamesAService) {
  // 3 + 30 * 3 + 2 = 95 characters: 32 pairs of hex digits with colons between them, the shape of
  // a real certificate's fingerprint.
  const QString fingerprint =
      QStringLiteral("0A:") + QStringLiteral("1B:").repeated(30) + QStringLiteral("2C");
  // The before values are the user's environment and the after values are what the start must
  // leave there; nullopt means the variable is not set.
  struct Case {
    const char* name;
    PAServiceChoice stored;
    std::optional<std::string> url_before;
    std::optional<std::string> fingerprint_before;
    std::optional<std::string> url_after;
    std::optional<std::string> fingerprint_after;
  };
  const Case cases[] = {
      {"this computer: nothing set", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"a vouched-for service",
       {QUrl(QStringLiteral("https://pelorin.example.org:8443")), QString()},
       std::nullopt,
       std::nullopt,
       "https://pelorin.example.org:8443",
       std::nullopt},
      {"a pinned service",
       {QUrl(QStringLiteral("https://10.0.0.2:8443")), fingerprint},
       std::nullopt,
       std::nullopt,
       "https://10.0.0.2:8443",
       fingerprint.toStdString()},
      {"a stray fingerprint does not pin the chosen service",
       {QUrl(QStringLiteral("https://pelorin.example.org")), QString()},
       std::nullopt,
       "AA:BB",
       "https://pelorin.example.org",
       std::nullopt},
      {"the environment's service wins",
       {QUrl(QStringLiteral("https://10.0.0.2:8443")), fingerprint},
       "https://other.example.org:9443",
       "CC:DD",
       "https://other.example.org:9443",
       "CC:DD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PAServiceChoice::store(c.stored);
    // Kept as it went in.
    EXPECT_EQ(PAServiceChoice::stored(), c.stored);
    // Set in every round, also to nullopt. Otherwise the address applied for one case would look
    // like the user's own choice in the next, and the stored one would be passed over.
    setVariable(kUrlVariable, c.url_before);
    setVariable(kFingerprintVariable, c.fingerprint_before);
    // A URL already set leaves both variables untouched. Without one, the stored address and its
    // fingerprint are taken as a pair: "AA:BB" is removed when the stored choice has no
    // fingerprint, since it would otherwise pin a service it does not belong to.
    PAServiceChoice::applyToEnvironment();
    EXPECT_EQ(variable(kUrlVariable), c.url_after);
    EXPECT_EQ(variable(kFingerprintVariable), c.fingerprint_after);
  }
}

TEST_F(ServiceChoiceEnvironment, onlyThisComputerOrAnHttpsAddressIsAccepted) {
  struct Case {
    const char* typed;
    std::optional<QString> address;  // empty: this computer; nullopt: refused
  };
  // A bare host gets https, a trailing slash is dropped, and spaces and letter case do not matter
  // for "this computer". A path, a user name or a query is refused rather than cut off, so nobody
  // ends up at an address other than the one typed.
  const Case cases[] = {
      {"", QString()},
      {"  this COMPUTER ", QString()},
      {"https://pelorin.example.org:8443", QStringLiteral("https://pelorin.example.org:8443")},
      {"https://pelorin.example.org/", QStringLiteral("https://pelorin.example.org")},
      {"10.0.0.2:8443", QStringLiteral("https://10.0.0.2:8443")},
      {"http://pelorin.example.org", std::nullopt},
      {"https://pelorin.example.org/path", std::nullopt},
      {"https://ada@pelorin.example.org", std::nullopt},
      {"https://pelorin.example.org?x=1", std::nullopt},
      {"ftp://pelorin.example.org", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::optional<QUrl> parsed = PAServiceChoice::parseAddress(QString::fromUtf8(c.typed));
    // Compared first and fatally, so that c.address surely holds a value when it is read below. A
    // present but empty address stands for this computer.
    ASSERT_EQ(parsed.has_value(), c.address.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->toString(), *c.address);
    }
  }
}

TEST_F(ServiceChoiceEnvironment, theFormShowsTheServiceInUseAndLeavesTheEnvironmentsChoiceAlone) {
  RecordingLoginDelegate delegate;
  const QUrl chosen(QStringLiteral("https://pelorin.example.org:8443"));
  struct Case {
    const char* name;
    std::optional<QUrl> stored;              // applied to the environment as the start does
    std::optional<std::string> environment;  // the user's PELORIN_SERVICE_URL
    QString shown;
    bool editable;
  };
  const Case cases[] = {
      {"this computer", std::nullopt, std::nullopt, QString(), true},
      {"the stored choice", chosen, std::nullopt, chosen.toString(), true},
      {"the environment's service", std::nullopt, "https://other.example.org",
       QStringLiteral("https://other.example.org"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty address stores the choice of this computer, which also clears what the previous
    // round stored.
    PAServiceChoice::store({c.stored.value_or(QUrl()), QString()});
    setVariable(kUrlVariable, c.environment);
    PAServiceChoice::applyToEnvironment();
    // Made after the environment is in place, because the form takes its service from there when
    // it is built.
    PelorinLoginViewController form(&delegate, PelorinLoginViewModeLogin);
    EXPECT_EQ(form.service()->text(), c.shown);
    EXPECT_EQ(form.service()->isEnabled(), c.editable);
    // isHidden() gives the note's own state. isVisible() would be false in every case, as the form
    // itself is never shown here.
    EXPECT_EQ(form.service_note()->isHidden(), c.editable);
    if (!c.editable) {
      EXPECT_EQ(form.service_note()->text(),
                QStringLiteral("Chosen by PELORIN_SERVICE_URL in the environment."));
    }
    ::unsetenv(kUrlVariable);
  }
}

// ---- On a real service --------------------------------------------------------------------------

QString urlOf(const ServiceProcess& service) {
  // The port is asked of the running process, since a service started on port 0 gets whichever one
  // is free.
  return QStringLiteral("https://127.0.0.1:%1").arg(service.port());
}

// Brings the fingerprint the service prints into the program's own notation, so it can be compared
// directly with the preferences and the alerts.
QString fingerprintOf(const ServiceProcess& service) {
  return PAServiceChoice::canonicalFingerprint(QString::fromStdString(service.fingerprint()));
}

// Real pelorin-services on one database of the program's private PostgreSQL cluster.
class TestServices {
 public:
  // Created once, so every service started from this object works on the same database even when
  // their data folders differ.
  TestServices() : database_(test_postgres::Cluster::shared().create_database()) {}

  // A service with its data (and so its generated certificate) in `data`, on `port` (0: any).
  std::unique_ptr<ServiceProcess> start(const QString& data, unsigned short port = 0) {
    EXPECT_TRUE(folder_.isValid());
    auto service = std::make_unique<ServiceProcess>(std::vector<std::string>{
        "--database", database_, "--data-folder", (folder_.path() + QLatin1Char('/') + data).toStdString(),
        "--listen", "127.0.0.1:" + std::to_string(port)});
    // Not a fatal check, because gtest allows those only in functions returning void; the caller
    // still gets the process object when the start failed.
    EXPECT_TRUE(service->listening()) << "the service did not start: " << service->errors();
    return service;
  }
  // Waits for the process to end, which frees its port for a successor, and expects an orderly
  // exit with status 0.
  static void stop(ServiceProcess& service) {
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(), 0) << service.errors();
  }

  // What the start makes of a trusted choice of a service whose certificate has changed since:
  // the address and the first certificate's fingerprint in the environment, the second service
  // answering at that address. Answers the second service, and the two fingerprints.
  std::unique_ptr<ServiceProcess> changedCertificate(QString& trusted, QString& presented) {
    auto first = start(QStringLiteral("first"));
    // Read while the first service still runs; the second must listen on the same port, or it
    // would count as a different service rather than a changed one.
    const unsigned short port = first->port();
    trusted = fingerprintOf(*first);
    // Must come before the second start, as two processes cannot listen on the same address and
    // port.
    stop(*first);
    // Another data folder: another certificate, at the same address.
    auto second = start(QStringLiteral("second"), port);
    presented = fingerprintOf(*second);
    // If both folders gave the same certificate, the tests built on this would have no change to
    // detect.
    EXPECT_NE(trusted, presented);
    // Pairs the address, now served by the second service, with the fingerprint of the first. The
    // variables must be unset at this point, or applyToEnvironment() would keep the user's values
    // instead.
    PAServiceChoice::store({QUrl(urlOf(*second)), trusted});
    PAServiceChoice::applyToEnvironment();
    return second;
  }

 private:
  QTemporaryDir folder_;
  std::string database_;
};

class ServiceChoiceOnService : public extra_test::ExtraFixture {
 protected:
  void SetUp() override {
    extra_test::ExtraFixture::SetUp();
    if (auto* driver = platform::AnimationDriver::installed()) driver->followClock();
  }

  std::unique_ptr<ServiceProcess> startService(const QString& data) { return services_on_.start(data); }
  static void stopService(ServiceProcess& service) { TestServices::stop(service); }

  // The form reads the environment when it is built, so a test sets the variables or stores its
  // choice first. It is shown because the helpers type into it and check that widgets are visible.
  std::unique_ptr<PelorinLoginViewController> makeForm() {
    auto form = std::make_unique<PelorinLoginViewController>(&delegate_, PelorinLoginViewModeLogin);
    form->show();
    return form;
  }

  // Types the address into the service field and presses Return; answers the trust question
  // that the first contact asks, or null when none was asked.
  QMessageBox* chooseService(PelorinLoginViewController& form, const QString& address) {
    // Cleared first, because a test may choose twice on one form and the second address would be
    // appended to the first.
    form.service()->clear();
    QTest::keyClicks(form.service(), address);
    EXPECT_TRUE(form.use_service_button()->isVisible());
    QTest::keyClick(form.service(), Qt::Key_Return);
    QMessageBox* question = nullptr;
    EXPECT_TRUE(waitUntil(
        [&] {
          for (QMessageBox* alert : LoginServicesScope::alerts()) {
            if (alert->objectName() == QLatin1String("PelorinServiceTrustAlert")) question = alert;
          }
          // The wait ends with the question or with any note other than "Contacting". It relies on
          // that note being set while Return is handled; an older note still standing would end
          // the wait at once, with null as the answer.
          return question || !form.service_note()->text().startsWith(QLatin1String("Contacting"));
        },
        20s, "the service answers"));
    return question;
  }

  // Finds the button by its visible label and runs the posted events after the click, so the
  // caller can check the outcome straight away. A missing label fails the test instead of leaving
  // the question silently open.
  static void answer(QMessageBox* question, const QString& button) {
    for (QAbstractButton* candidate : question->buttons()) {
      if (candidate->text() == button) {
        candidate->click();
        test_wait::runPostedEvents();
        return;
      }
    }
    ADD_FAILURE() << "no button " << button.toStdString();
  }

  // Moves the fixture's clock_, so the restart delay passes without the test sitting through it.
  void advance(std::chrono::milliseconds by) { pa_test::advance(*clock_, by); }

  // Members are built before SetUp() runs, so the variables are already cleared when the fixture
  // starts, and they come back after the members below are destroyed.
  ServiceVariables variables_;
  LoginServicesScope services_;
  RecordingLoginDelegate delegate_;
  TestServices services_on_;
};

TEST_F(ServiceChoiceOnService, trustingTheShownFingerprintKeepsTheChoiceAndStartsAgain) {
  auto service = startService(QStringLiteral("data"));
  auto form = makeForm();
  EXPECT_TRUE(form->service()->text().isEmpty());
  EXPECT_EQ(form->service()->placeholderText(), QStringLiteral("This computer"));

  QMessageBox* question = chooseService(*form, urlOf(*service));
  ASSERT_NE(question, nullptr) << form->service_note()->text().toStdString();
  // The certificate the service presented, as the service itself prints it.
  EXPECT_EQ(fingerprintOf(*service).size(), 95);
  // In four even lines of eight pairs, not wrapped wherever the alert's width cuts it.
  const QString grouped = PAServiceChoice::groupedFingerprint(fingerprintOf(*service));
  // 32 pairs make four lines of eight. Each line has 8 * 2 digits and 7 colons, which is 23
  // characters.
  EXPECT_EQ(grouped.split(QLatin1Char('\n')).size(), 4);
  for (const QString& line : grouped.split(QLatin1Char('\n'))) EXPECT_EQ(line.size(), 23);
  EXPECT_TRUE(question->informativeText().contains(grouped)) << question->informativeText().toStdString();
  answer(question, QStringLiteral("Trust"));

  // The choice is stored as soon as the question is answered, before the delay, so the next start
  // finds it.
  EXPECT_EQ(pref(PAPrefKeys::service_url), urlOf(*service));
  EXPECT_EQ(pref(PAPrefKeys::service_fingerprint), fingerprintOf(*service));
  // The form says what comes, then the program quits to start again.
  EXPECT_EQ(form->service_note()->text(),
            QStringLiteral("Pelorin starts again to use %1.").arg(urlOf(*service)));
  EXPECT_FALSE(form->action_button()->isEnabled());
  // The request waits for the delay, which leaves the user time to read the note; asking for it at
  // once would fail here.
  EXPECT_FALSE(PAServiceChoice::restartRequested());
  advance(PelorinServiceChooser::kRestartDelay);
  EXPECT_TRUE(PAServiceChoice::restartRequested());
  // Compares the whole list, so a second quit or a sign-in on the way out would fail as well.
  EXPECT_EQ(delegate_.calls, QStringList{QStringLiteral("quit")});
  stopService(*service);
}

TEST_F(ServiceChoiceOnService, aDeclinedOrUnreachableServiceChangesNothing) {
  auto service = startService(QStringLiteral("data"));
  auto form = makeForm();
  QMessageBox* question = chooseService(*form, urlOf(*service));
  ASSERT_NE(question, nullptr) << form->service_note()->text().toStdString();
  answer(question, QStringLiteral("Cancel"));
  EXPECT_TRUE(form->service()->isEnabled());
  EXPECT_EQ(form->service_note()->text(), QStringLiteral("The service was not trusted: nothing changed."));

  const QString address = urlOf(*service);
  stopService(*service);
  // With nothing listening on the port, no certificate arrives and there is nothing to ask about;
  // the outcome shows in the note alone.
  EXPECT_EQ(chooseService(*form, address), nullptr);
  EXPECT_TRUE(form->service_note()->text().startsWith(address + QStringLiteral(" cannot be reached: ")))
      << form->service_note()->text().toStdString();

  // isValid() proves that the key was never written, where an empty string could also be a stored
  // choice of this computer.
  EXPECT_FALSE(PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::service_url).isValid());
  EXPECT_FALSE(PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::service_fingerprint).isValid());
  // Goes past the delay first, since a restart wrongly scheduled by either attempt would show only
  // then.
  advance(PelorinServiceChooser::kRestartDelay);
  EXPECT_FALSE(PAServiceChoice::restartRequested());
  EXPECT_TRUE(delegate_.calls.isEmpty());
}

TEST_F(ServiceChoiceOnService, aChangedCertificateIsRefusedNamingBothFingerprintsAndNothingIsSent) {
  QString trusted;
  QString presented;
  auto second = services_on_.changedCertificate(trusted, presented);
  // A real account with its right password, so the certificate is the one thing that can stop this
  // sign-in.
  const extra_test::TestUser user = addUser(QStringLiteral("Ada Lovelace"));
  auto form = makeForm();
  EXPECT_EQ(form->service()->text(), urlOf(*second));
  QTest::keyClicks(form->email_address(), user.email);
  QTest::keyClicks(form->password(), user.password);
  QTest::mouseClick(form->action_button(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !LoginServicesScope::alerts().isEmpty(); }, 20s, "the refusal"));

  QMessageBox* alert = LoginServicesScope::alerts().first();
  EXPECT_EQ(alert->text(), QStringLiteral("The service's certificate changed"));
  EXPECT_TRUE(alert->informativeText().contains(PAServiceChoice::groupedFingerprint(trusted)))
      << alert->informativeText().toStdString();
  EXPECT_TRUE(alert->informativeText().contains(PAServiceChoice::groupedFingerprint(presented)))
      << alert->informativeText().toStdString();
  EXPECT_EQ(form->error_message()->text(),
            QStringLiteral("The service's certificate changed: Pelorin did not sign in."));
  // The form must be usable again after the refusal, so that the user can choose the service anew
  // or retry.
  EXPECT_FALSE(form->running());
  EXPECT_TRUE(form->action_button()->isEnabled());
  // No sign-in was asked of the core: the user's right password would have signed in.
  flushQueue();
  // Lets late answers arrive before the check; without it an empty list could just mean that the
  // sign-in had not finished yet.
  test_wait::runPostedEvents();
  EXPECT_TRUE(delegate_.calls.isEmpty());
  stopService(*second);
}

// The alert of a changed certificate says to choose the service again on the form: Return on the
// address the field already shows asks the trust question again, with the new fingerprint.
TEST_F(ServiceChoiceOnService, returnOnTheAddressInUseAfterItsCertificateChangedAsksToTrustTheNewOne) {
  QString trusted;
  QString presented;
  auto second = services_on_.changedCertificate(trusted, presented);
  auto form = makeForm();
  ASSERT_EQ(form->service()->text(), urlOf(*second));
  ASSERT_TRUE(form->service()->isEnabled());
  form->service()->setFocus();
  // Return is pressed without editing, so the form must not treat an unchanged address as nothing
  // to do.
  QTest::keyClick(form->service(), Qt::Key_Return);
  // Waits here and not through chooseService(), which would clear the field and type the address,
  // the very step this test leaves out.
  QMessageBox* question = nullptr;
  EXPECT_TRUE(waitUntil(
      [&] {
        for (QMessageBox* alert : LoginServicesScope::alerts()) {
          if (alert->objectName() == QLatin1String("PelorinServiceTrustAlert")) question = alert;
        }
        return question != nullptr;
      },
      20s, "the trust question"));
  ASSERT_NE(question, nullptr) << form->service_note()->text().toStdString();
  EXPECT_TRUE(question->informativeText().contains(PAServiceChoice::groupedFingerprint(presented)))
      << question->informativeText().toStdString();
  answer(question, QStringLiteral("Trust"));
  // The new fingerprint replaces the one changedCertificate() stored, so the next start pins the
  // certificate now in use.
  EXPECT_EQ(pref(PAPrefKeys::service_fingerprint), presented);
  advance(PelorinServiceChooser::kRestartDelay);
  EXPECT_TRUE(PAServiceChoice::restartRequested());
  stopService(*second);
}

// A fingerprint mistyped into the environment: the form cannot choose that service (the
// environment's choice wins), so the refusal names both fingerprints and sends the user to the
// variable.
TEST_F(ServiceChoiceOnService, aFingerprintOfTheEnvironmentThatDoesNotMatchNamesTheVariable) {
  auto service = startService(QStringLiteral("data"));
  const QString presented = fingerprintOf(*service);
  QString mistyped = presented;
  // Changes the first digit whatever it is: "3F:..." becomes "AF:..." and "A7:..." becomes
  // "B7:...". The result is still a well-formed fingerprint, so the refusal comes from the
  // mismatch and not from its shape.
  mistyped[0] = mistyped[0] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
  // Set directly and not through store(), which makes this the user's own choice; both must be in
  // place before the form is built.
  setVariable(kUrlVariable, urlOf(*service).toStdString());
  setVariable(kFingerprintVariable, mistyped.toStdString());
  const extra_test::TestUser user = addUser(QStringLiteral("Ada Lovelace"));
  auto form = makeForm();
  EXPECT_FALSE(form->service()->isEnabled());
  QTest::keyClicks(form->email_address(), user.email);
  QTest::keyClicks(form->password(), user.password);
  QTest::mouseClick(form->action_button(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !LoginServicesScope::alerts().isEmpty(); }, 20s, "the refusal"));

  const QString text = LoginServicesScope::alerts().first()->informativeText();
  EXPECT_TRUE(text.contains(PAServiceChoice::groupedFingerprint(mistyped))) << text.toStdString();
  EXPECT_TRUE(text.contains(PAServiceChoice::groupedFingerprint(presented))) << text.toStdString();
  // The advice differs from that for a stored choice: the service field is disabled here, so the
  // remedy lies in the variable.
  EXPECT_TRUE(text.contains(QLatin1String("correct PELORIN_SERVICE_FINGERPRINT"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QLatin1String("sign-in form"))) << "the form cannot change it";
  EXPECT_TRUE(form->error_message()->text().contains(QLatin1String("PELORIN_SERVICE_FINGERPRINT")))
      << form->error_message()->text().toStdString();
  flushQueue();
  test_wait::runPostedEvents();
  EXPECT_TRUE(delegate_.calls.isEmpty());
  stopService(*service);
}

// The automatic sign-in at the start, from the stored credentials, on the program's sign-in flow.
class SignInFlowOnService : public controller_test::ControllerPartFixture {
 protected:
  void SetUp() override {
    ControllerPartFixture::SetUp();
    // Built after the base fixture is set up, and given the address of delegate_, which is
    // declared before flow_ and so outlives it.
    flow_ = makeSignInFlow(&delegate_);
  }
  void dropParts() override { flow_.reset(); }

  ServiceVariables variables_;
  controller_test::RecordingAppDelegate delegate_;
  std::unique_ptr<PASignInFlow> flow_;
  TestServices services_on_;
};

TEST_F(SignInFlowOnService, theAutomaticSignInToAServiceWhoseCertificateChangedIsRefused) {
  QString trusted;
  QString presented;
  // Puts the old fingerprint in the environment before the flow starts, as the program's start
  // would with a trusted choice.
  auto service = services_on_.changedCertificate(trusted, presented);
  const QString email = addUser(QStringLiteral("Ann"));
  storeCredentials(email, QStringLiteral("secret-pass"));
  flow_->start();
  ASSERT_TRUE(waitUntil([&] { return !alerts_.isEmpty(); }, 20s, "the refusal"));
  test_wait::runPostedEvents();
  // Gives a repeated alert the time to appear; the count of one below would mean little if checked
  // right after the first.
  advance(200ms);

  ASSERT_EQ(alerts_.size(), 1);
  EXPECT_TRUE(alerts_.first().startsWith(QStringLiteral("The service's certificate changed / ")));
  EXPECT_TRUE(alerts_.first().contains(PAServiceChoice::groupedFingerprint(trusted)))
      << alerts_.first().toStdString();
  EXPECT_TRUE(alerts_.first().contains(PAServiceChoice::groupedFingerprint(presented)))
      << alerts_.first().toStdString();
  EXPECT_FALSE(flow_->logging_in());
  EXPECT_EQ(shown(), PAPageKind::Login);
  // The login page gets the error together with the stored address and password, so the refused
  // sign-in does not cost the user what was saved.
  const QStringList log = takeLog();
  EXPECT_TRUE(log.contains(QStringLiteral("login error 'The service's certificate changed: Pelorin did not "
                                          "sign in.' '%1' 'secret-pass'")
                               .arg(email)))
      << log.join(QLatin1Char('\n')).toStdString();
  // The right password would have signed in.
  flushQueue();
  test_wait::runPostedEvents();
  EXPECT_TRUE(delegate_.calls.isEmpty());
  // The refusal must come before any session exists, so the connection manager has not seen a
  // sign-in either.
  EXPECT_FALSE(PelorinConnectionManager::sharedInstance()->was_logged_in());
  TestServices::stop(*service);
}

}  // namespace
