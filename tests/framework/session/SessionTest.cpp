/*
 * Follows a session from sign-in to its end: registration, refused attempts, signing out, a
 * session lost at the core, and the crash report that goes out after a sign-in. The state manager
 * answers through callbacks, so the tests wait for an atomic flag and run posted events before
 * they read results. Delays are measured on the fixture's clock, which the tests advance by hand,
 * so they can be checked to the millisecond. The shared managers keep their state from one test to
 * the next, which is why each test ends by signing out and clearing the connection flags.
 */
#include "CrashHelper.h"
#include "StateFixture.h"

#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinCrashCollector.h>
#include <Vorn/PelorinCrashReporter.h>
#include <Vorn/PelorinDirectoryManager.h>
#include <Vorn/PelorinLogManager.h>
#include <Vorn/PelorinNotifications.h>

#include <platform/MainThread.h>

#include <vesk/log_capture.h>

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

#include <test_wait/WaitUntil.h>

using framework_test::NotificationRecorder;
using test_wait::runPostedEvents;
using test_wait::waitUntil;
using namespace std::chrono_literals;

namespace {

const QString kClearModel = QString::fromLatin1(PELORIN_CLEAR_MODEL_NOTIFICATION);
const QString kWillLogout = QString::fromLatin1(PELORIN_WILL_LOGOUT_NOTIFICATION);
const QString kStatusChange = QString::fromLatin1(PELORIN_CONNECTION_STATUS_CHANGE);

class SessionTest : public framework_test::StateFixture {
 protected:
  // Signs out before the base tear-down, while the state manager can still answer. The status is
  // not checked, since some tests end with nobody signed in.
  void TearDown() override {
    signOut();
    PelorinConnectionManager::sharedInstance()->clearModel();
    StateFixture::TearDown();
  }

  // Turns the callback into a plain call that returns its status. The callback writes to locals of
  // this function, so it has to answer before the function returns.
  int32_t signOut() {
    std::atomic<bool> done{false};
    int32_t status = 0;
    manager()->logoutWithCompletionBlock([&](const PelorinStateResult& result) {
      // Written before the flag: the atomic store publishes it, so the waiting thread reads the
      // finished status once it sees true.
      status = result.status();
      done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, 20s, "the sign-out answers"));
    // Delivers what the sign-out left for the main thread, so that it does not turn up in the
    // middle of the test's next step.
    runPostedEvents();
    return status;
  }

  // The same wait for a request of any shape. The caller passes a lambda that takes the completion
  // and starts the request with it; the result is the request's status, 1 for success, and stays 0
  // if no answer came in time.
  template <class Call>
  int32_t await(Call call) {
    std::atomic<bool> done{false};
    int32_t status = 0;
    call([&](const PelorinStateResult& result) {
      status = result.status();
      done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, 20s, "the call answers"));
    runPostedEvents();
    return status;
  }
};

TEST_F(SessionTest, signingInStartsPollingAndTheModel) {
  const QString email = addUser(QStringLiteral("ann"));
  NotificationRecorder recorder({kClearModel, kStatusChange});
  ASSERT_EQ(login(email), 1);
  EXPECT_TRUE(manager()->logged_in());
  EXPECT_EQ(manager()->current_user(), email);
  EXPECT_TRUE(manager()->polling());
  EXPECT_TRUE(manager()->poll_timer());
  EXPECT_TRUE(PelorinConnectionManager::sharedInstance()->connected());
  // The model was cleared on the queue's thread, before the core was asked.
  const auto entries = recorder.entries();
  // Guards the indexing below. It is a minimum because only the first entry matters here: the
  // clear has to come before the connection is announced.
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, kClearModel);
  EXPECT_FALSE(entries[0].on_main);
  EXPECT_EQ(entries[0].notification.sender(), manager().get());
  EXPECT_EQ(recorder.count(kStatusChange), 1);

  // A second sign-in keeps the one timer.
  ASSERT_EQ(login(email), 1);
  // A second timer beside the first would make the manager poll more often than it should, so
  // signing in again has to find the running one.
  EXPECT_EQ(clock_->pendingTimers(), 1u);
}

TEST_F(SessionTest, aFailedSignInStopsPollingAndLeavesNobodySignedIn) {
  const QString email = addUser(QStringLiteral("bob"));
  // Signs in properly first, so that the checks below show the refused attempt ending an existing
  // session and not merely failing to open one.
  ASSERT_EQ(login(email), 1);
  EXPECT_EQ(login(email, QStringLiteral("wrong")), vorn::status::wrong_credentials);
  EXPECT_FALSE(manager()->polling());
  EXPECT_FALSE(manager()->poll_timer());
  EXPECT_FALSE(manager()->logged_in());
  // Null and not just empty: that is how both getters say that nobody is signed in.
  EXPECT_TRUE(manager()->current_user().isNull());
  EXPECT_TRUE(manager()->selfEmail().isNull());
  // With the right password a failing service comes back under its own status, so a caller can
  // tell it from wrong credentials.
  vorn::testing::fail_next(core(), "vorn_login", vorn::status::service_unavailable);
  EXPECT_EQ(login(email), vorn::status::service_unavailable);
}

TEST_F(SessionTest, registrationAndFacebookSignIn) {
  // Eight hex digits of a random UUID make the address new on each run, as registering needs one
  // that is not taken yet.
  const QString email =
      QStringLiteral("new.%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
  EXPECT_EQ(await([&](auto done) {
              manager()->registerFullname(QStringLiteral("New Person"), email, QStringLiteral("pass-word"),
                                          done);
            }),
            1);
  EXPECT_TRUE(manager()->logged_in());
  EXPECT_EQ(manager()->current_user(), email);

  // Decides which tokens the core accepts: one maps to an identity without a mail address, and any
  // other is refused by returning nothing.
  vorn::testing::set_facebook_verifier(
      core(), [](const std::string& token) -> std::optional<vorn::testing::FacebookIdentity> {
        if (token == "token-no-mail") return vorn::testing::FacebookIdentity{"fb-1", "No Mail", ""};
        return std::nullopt;
      });
  EXPECT_EQ(
      await([&](auto done) { manager()->facebookConnect(QStringLiteral("token-no-mail"), QString(), done); }),
      1);
  EXPECT_TRUE(manager()->logged_in());
  // Neither the caller nor the identity gave an address, so the current user falls back to this
  // fixed text.
  EXPECT_EQ(manager()->current_user(), QStringLiteral("unknown facebook"));
  // A refused token ends the session opened just before, as a wrong password does.
  EXPECT_NE(await([&](auto done) { manager()->facebookConnect(QStringLiteral("refused"), QString(), done); }),
            1);
  EXPECT_FALSE(manager()->logged_in());
  // The verifier is set on the core and not on the test, so it is taken out again at the end.
  vorn::testing::set_facebook_verifier(core(), nullptr);
}

TEST_F(SessionTest, accountChecksAnswerWithoutSigningIn) {
  const QString email = addUser(QStringLiteral("kim"));
  auto data = std::make_shared<QVariantMap>();
  std::atomic<bool> done{false};
  PelorinStateData delivered;
  manager()->userRegisteredWithFacebookId(
      QStringLiteral("fb-unknown"),
      PelorinResultHandler::fromFunction(QStringLiteral("<test>"), QStringLiteral("registered:"),
                                         [&](const PelorinStateResult& r) {
                                           delivered = r.data();
                                           // Set last and only to true on success, so a failed
                                           // request shows up as a wait that times out.
                                           done = r.success();
                                         }),
      data);
  ASSERT_TRUE(waitUntil([&] { return done.load(); }, 20s, "the request answers"));
  EXPECT_EQ(delivered, data);  // the caller's own object, filled in
  // An identifier nobody registered is still a successful request: the answer is an explicit
  // false, not an error status.
  EXPECT_EQ(data->value(QStringLiteral("registered")), QVariant(false));

  std::atomic<bool> answered{false};
  QString asked;
  int64_t account_status = -1;
  manager()->accountStatusForEmail(email, [&](const PelorinStateResult& r, const QString& e, int64_t status) {
    asked = e;
    account_status = status;
    // Combines the checks: the flag turns true only if the call succeeded and the callback came on
    // the main thread, otherwise the wait below fails.
    answered = r.success() && platform::isMainThread();
  });
  ASSERT_TRUE(waitUntil([&] { return answered.load(); }, 20s, "the check answers on main"));
  EXPECT_EQ(asked, email);
  EXPECT_EQ(account_status, static_cast<int64_t>(surface::vorn::AccountStatus::registered));
  EXPECT_FALSE(manager()->facebookApplicationId().isEmpty());
  EXPECT_FALSE(manager()->logged_in());
}

TEST_F(SessionTest, signingOutPostsBothNotificationsOnTheQueueAndCancelsWhatWaits) {
  const QString email = addUser(QStringLiteral("cat"));
  ASSERT_EQ(login(email), 1);
  NotificationRecorder recorder({kWillLogout, kClearModel});
  bool cleared_before_polling_stopped = false;
  // Samples polling while the clear is being delivered, which shows the order inside the sign-out:
  // the model is cleared first and polling stops afterwards.
  auto observer = platform::NotificationCenter::defaultCenter().addObserver(
      kClearModel,
      [&](const platform::Notification&) { cleared_before_polling_stopped = manager()->polling(); });
  std::atomic<bool> signed_out{false};
  bool later_ran = false, later_delivered = false;
  framework_test::Gate gate;  // both are queued before the sign-out starts
  // Holds the queue, so that the sign-out and the operation behind it are both waiting when the
  // gate opens. Without it the sign-out could finish before the second one was added, and there
  // would be nothing to cancel.
  manager()->_addOperation(gate.body());
  manager()->logoutWithCompletionBlock([&](const PelorinStateResult& r) { signed_out = r.success(); });
  manager()->_addOperation([&](PelorinStateManager&, PelorinOperation&) { return later_ran = true, 1; },
                           [&](const PelorinStateResult&) { later_delivered = true; });
  gate.open();
  ASSERT_TRUE(waitUntil([&] { return signed_out.load(); }, 20s, "the sign-out answers"));
  // Gives an operation that was wrongly kept its turn, or the two checks below could pass simply
  // by coming too early.
  flushQueue();
  EXPECT_FALSE(later_ran);
  // Cancelling is silent: neither the body nor the completion runs, so a caller must not count on
  // an answer across a sign-out.
  EXPECT_FALSE(later_delivered);
  EXPECT_EQ(recorder.names(), (QStringList{kWillLogout, kClearModel}));
  for (const auto& entry : recorder.entries()) EXPECT_FALSE(entry.on_main);
  EXPECT_TRUE(cleared_before_polling_stopped);
  EXPECT_FALSE(manager()->logged_in());
  EXPECT_FALSE(manager()->polling());
  EXPECT_TRUE(manager()->current_user().isNull());
}

TEST_F(SessionTest, aLostSessionEndsTheSignInAndClearsTheModelHalfASecondLater) {
  const QString email = addUser(QStringLiteral("dan"));
  ASSERT_EQ(login(email), 1);
  NotificationRecorder recorder({kClearModel});
  vorn::testing::set_connection(core(), vorn::testing::Connection::still_trying);
  tick();
  EXPECT_TRUE(manager()->logged_in());  // still trying is no loss
  vorn::testing::set_connection(core(), vorn::testing::Connection::lost, "signed out elsewhere");
  tick();
  // The sign-in ends at the poll that reports the loss, but the model and current_user stay until
  // the delayed clear. In between, logged_in is false while current_user still names the account.
  EXPECT_FALSE(manager()->logged_in());
  EXPECT_EQ(recorder.count(kClearModel), 0);
  EXPECT_EQ(manager()->current_user(), email);
  // Stops one millisecond short; the next advance reaches 500 and the clear has to come exactly
  // there.
  clock_->advance(std::chrono::milliseconds(499));
  EXPECT_EQ(recorder.count(kClearModel), 0);
  clock_->advance(std::chrono::milliseconds(1));
  ASSERT_EQ(recorder.count(kClearModel), 1);
  // This clear is posted from the timer on the main thread, unlike those of signing in and out,
  // which come on the queue's thread.
  EXPECT_TRUE(recorder.entries()[0].on_main);
  EXPECT_TRUE(manager()->current_user().isNull());
  EXPECT_TRUE(manager()->polling());  // the timer keeps running
  EXPECT_TRUE(manager()->poll_timer());
  EXPECT_FALSE(PelorinConnectionManager::sharedInstance()->connected());
}

TEST_F(SessionTest, aSignInWithinHalfASecondOfALostSessionKeepsItsModel) {
  const QString email = addUser(QStringLiteral("eve"));
  ASSERT_EQ(login(email), 1);
  vorn::testing::set_connection(core(), vorn::testing::Connection::lost);
  tick();
  EXPECT_FALSE(manager()->logged_in());
  // Puts the core back in order before the new sign-in, or the next poll could report the old loss
  // against it.
  vorn::testing::set_connection(core(), vorn::testing::Connection::connected);
  ASSERT_EQ(login(email), 1);
  // Created after the sign-in, which posts a clear of its own; only the delayed one would be
  // counted here.
  NotificationRecorder recorder({kClearModel});
  // Goes well past the 500 ms. A delayed clear that still took effect would empty the model of the
  // new session.
  clock_->advance(std::chrono::seconds(1));
  flushQueue();
  EXPECT_EQ(recorder.count(kClearModel), 0);
  EXPECT_TRUE(manager()->logged_in());
  EXPECT_EQ(manager()->current_user(), email);
}

TEST_F(SessionTest, webLoginTokenAndSessionIdentifier) {
  // The plus sign makes the encoding matter: left as it is in a web address, it can be read as a
  // space.
  const QString email = addUser(QStringLiteral("fay+tag"));
  ASSERT_EQ(login(email), 1);
  std::atomic<bool> done{false};
  bool on_queue = false;
  QString token, encoded_email;
  manager()->webLoginTokenWithCompletionBlock(
      [&](const PelorinStateResult& r, const QString& t, const QString& e) {
        on_queue = !platform::isMainThread() && r.success();
        token = t;
        encoded_email = e;
        done = true;
      });
  ASSERT_TRUE(waitUntil([&] { return done.load(); }, 20s, "the call answers"));
  EXPECT_TRUE(on_queue);
  EXPECT_EQ(encoded_email, QString::fromLatin1(QUrl::toPercentEncoding(email)));
  EXPECT_TRUE(encoded_email.contains(QStringLiteral("%2B")));
  EXPECT_FALSE(encoded_email.contains(QLatin1Char('@')));
  // The token comes percent-encoded too, so it is decoded before the core is asked to redeem it.
  const std::string raw = QUrl::fromPercentEncoding(token.toLatin1()).toStdString();
  EXPECT_NE(vorn::testing::redeem_web_login_token(core(), raw), 0u);

  const QString session = manager()->encoded_meta_session_id();
  EXPECT_FALSE(session.isEmpty());
  // Turns to 1 once the identifier has been fetched, and asking again gives the same text. Signing
  // out sets it back to 0, so the next session gets a new identifier.
  EXPECT_EQ(manager()->meta_session_id_token(), 1);
  EXPECT_EQ(manager()->encoded_meta_session_id(), session);
  ASSERT_EQ(signOut(), 1);
  EXPECT_EQ(manager()->meta_session_id_token(), 0);
  EXPECT_TRUE(manager()->encoded_meta_session_id().isNull());  // nobody signed in: the core gives none
  ASSERT_EQ(login(email), 1);
  const QString next = manager()->encoded_meta_session_id();
  EXPECT_FALSE(next.isEmpty());
  EXPECT_NE(next, session);
}

TEST_F(SessionTest, aPendingCrashReportIsSentAfterSignInAndItsFileDeletedLater) {
  auto reporter = PelorinCrashReporter::sharedInstance();
  const QString folder = PelorinDirectoryManager::sharedInstance()->log_directory();
  // Runs a process that really crashes, so the pending report is a genuine one and not a prepared
  // file.
  ASSERT_TRUE(framework_test::runCrasher(folder, "segv"));
  ASSERT_TRUE(reporter->reporter()->hasPendingCrashReport());

  // The crashed run's log goes with the report.
  const QString path = PelorinLogManager::sharedInstance()->crash_report_path();
  QFile last_log(PelorinLogManager::sharedInstance()->last_log_path());
  ASSERT_TRUE(last_log.open(QIODevice::WriteOnly));
  last_log.write("the crashed run");
  last_log.close();

  vesk::log::Capture capture;
  const QString email = addUser(QStringLiteral("gil"));
  ASSERT_EQ(login(email), 1);
  flushQueue();  // the send queued by the sign-in, and its result on the main thread
  ASSERT_TRUE(capture.contains("successfully sent last crash"));
  // The pending report is gone as soon as it is sent, while the readable file written from it
  // stays for another ten seconds.
  EXPECT_FALSE(reporter->reporter()->hasPendingCrashReport());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("Exception Type:  SIGSEGV (11)"));
  file.close();
  // At 9999 ms the file must still exist, and one millisecond later, at 10000, it must be gone.
  clock_->advance(std::chrono::milliseconds(9999));
  EXPECT_TRUE(QFileInfo::exists(path));
  clock_->advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(QFileInfo::exists(path));

  // Nothing pending: the next sign-in writes nothing.
  ASSERT_EQ(login(email), 1);
  flushQueue();
  EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(SessionTest, anUndecodableReportStaysPendingAndNoFileIsWritten) {
  auto reporter = PelorinCrashReporter::sharedInstance();
  // Removes what an earlier run may have left, or the check at the end that no file was written
  // could fail for the wrong reason.
  QFile::remove(PelorinLogManager::sharedInstance()->crash_report_path());
  QFile pending(reporter->reporter()->pendingReportPath());
  ASSERT_TRUE(pending.open(QIODevice::WriteOnly));
  // The file's presence is what counts as pending; its content is looked at only when the sign-in
  // tries to send it.
  pending.write("not a report");
  pending.close();
  vesk::log::Capture capture;
  ASSERT_EQ(login(addUser(QStringLiteral("hal"))), 1);
  flushQueue();
  EXPECT_TRUE(capture.contains("unable to decode crash report data"));
  EXPECT_TRUE(reporter->reporter()->hasPendingCrashReport());
  EXPECT_FALSE(QFileInfo::exists(PelorinLogManager::sharedInstance()->crash_report_path()));
  QString error;
  // The failed decoding leaves the report in place, so the test removes it; otherwise the next
  // sign-in would find it pending.
  reporter->reporter()->purgePendingCrashReport(&error);
}

}  // namespace
