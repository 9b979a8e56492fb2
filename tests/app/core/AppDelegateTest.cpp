// The program's start-up gate, hand-over of early requests, update installation policy and quit
// paths, on the manual clock with a scripted updater and a recording controller.
#include "StateFixture.h"

#include <PelorinApp/PAAppDelegate.h>
#include <PelorinApp/PAUserPrefs.h>
#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinGhostCodeManager.h>
#include <platform/desktop/RecordingSystemLog.h>
#include <platform/desktop/ScriptedUpdater.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

// The record sits in the fixture rather than in the controller, because the delegate owns the
// controllers and destroys them, while the tests still read what was called afterwards. Assigning
// `{}` to it starts a new case: counts, calls, flags and the delegate pointer all go back to their
// defaults.
struct ControllerCalls {
  QStringList calls;
  int made = 0;
  bool can_update = true;
  // Null until make_controller has run, so a quit that is to end in termination needs a controller
  // made after the last reset of this record.
  PAMainControllerProtocol* delegate = nullptr;
  // The controller's quit ends with the delegate's termination, as the real one does.
  bool quit_terminates = false;
};

class RecordingController : public PAMainControllerInterface {
 public:
  explicit RecordingController(ControllerCalls* calls) : calls_(calls) {}
  void handlePelorinLink(const QString& link) override { calls_->calls << QStringLiteral("link ") + link; }
  void handleContextualSendFiles(const QStringList& paths) override {
    calls_->calls << QStringLiteral("send ") + paths.join(QLatin1Char(','));
  }
  void handleContextualCreateLink(const QStringList& paths) override {
    calls_->calls << QStringLiteral("create link ") + paths.join(QLatin1Char(','));
  }
  void handleShowPanel() override { calls_->calls << QStringLiteral("show panel"); }
  void handleQuit() override {
    calls_->calls << QStringLiteral("quit");
    // This calls back into the delegate while handleQuit is still on the stack, so everything
    // termination does runs inside the delegate's own quit call. The entry is added first so that
    // "quit" is in the log before any of it.
    if (calls_->quit_terminates) calls_->delegate->terminateApplication(this);
  }
  // The question itself is logged, which lets a test count how often the delegate asked and not
  // only see what it did with the answer.
  bool canUpdate() override {
    calls_->calls << QStringLiteral("can update?");
    return calls_->can_update;
  }
  void openPreferences() override { calls_->calls << QStringLiteral("preferences"); }

 private:
  ControllerCalls* calls_;
};

// The fakes are members and outlive the delegates that make() builds over them. A test with
// several cases therefore shares one updater, log and set of counters, and has to reset whichever
// of them it compares.
class AppDelegateTest : public framework_test::StateFixture {
 public:
  void SetUp() override {
    StateFixture::SetUp();
    ASSERT_TRUE(prefs_dir_.isValid());
    PAUserPrefs::setSharedInstance(std::make_shared<PAUserPrefs>(prefs_dir_.filePath("preferences.plist")));
  }
  void TearDown() override {
    // The delegate goes first: it holds a raw pointer to updater_ and callbacks that capture the
    // fixture, and its preferences and the core's state should still be there while it is
    // destroyed.
    delegate_.reset();
    PAUserPrefs::setSharedInstance(nullptr);
    StateFixture::TearDown();
  }

  // Builds a delegate on the fakes and takes it through applicationWillFinishLaunching, so
  // settings such as updates_itself must be made before the call. A second call constructs the new
  // delegate before the assignment destroys the old one, but the launch step runs only when the
  // old one is gone.
  PAAppDelegate& make(bool readonly = false) {
    PAAppDelegate::Services services;
    services.updater = &updater_;
    services.make_controller = [this](PAMainControllerProtocol* delegate) {
      ++controller_.made;
      controller_.delegate = delegate;
      return std::make_unique<RecordingController>(&controller_);
    };
    services.start_state = [this](const QString& dir) { started_with_ << dir; };
    // Termination is only counted, so the test process lives on and can check that it happened
    // once, or not yet.
    services.terminate = [this] { ++terminations_; };
    // Captured by value because the parameter is gone by the time the delegate asks.
    services.readonly_volume = [readonly] { return readonly; };
    services.system_log = log_;
    delegate_ = std::make_unique<PAAppDelegate>(std::move(services));
    delegate_->applicationWillFinishLaunching();
    return *delegate_;
  }

  // Advances the manual clock and runs what it queued on the main thread.
  void advance(platform::Duration by) {
    // Unlike pa_test::advance, nothing is run before the clock moves. A test whose earlier posted
    // events must be handled at the old time runs them itself first, as the invitation test does
    // after signing in.
    clock_->advance(by);
    test_wait::runPostedEvents();
  }

  QStringList logLines() const {
    QStringList lines;
    for (const auto& entry : log_->entries()) lines << QString::fromStdString(entry.message);
    return lines;
  }

  QTemporaryDir prefs_dir_;
  platform::ScriptedUpdater updater_;
  std::shared_ptr<platform::RecordingSystemLog> log_ = std::make_shared<platform::RecordingSystemLog>();
  ControllerCalls controller_;
  QStringList started_with_;
  int terminations_ = 0;
  std::unique_ptr<PAAppDelegate> delegate_;
};

TEST_F(AppDelegateTest, theUpdaterIsSetUpToDownloadAndCheckDaily) {
  make();
  EXPECT_EQ(updater_.delegate(), delegate_.get());
  EXPECT_TRUE(updater_.downloads);
  EXPECT_TRUE(updater_.checks);
  // 86400 s is 24 × 3600 s, one day.
  EXPECT_EQ(updater_.interval, 86400s);
  EXPECT_FALSE(delegate_->updaterShouldPromptForPermissionToCheckForUpdates());
  EXPECT_EQ(logLines(), QStringList{"Will check for updates"});
}

// The controller is already there when applicationDidFinishLaunching returns, with no events run
// and no time passed. The 1300 s then go beyond both waits of the gate, 45 s and 1200 s, to show
// that neither was started.
TEST_F(AppDelegateTest, aProgramThatDoesNotUpdateItselfStartsWithoutACheck) {
  updater_.updates_itself = false;
  make().applicationDidFinishLaunching({"pelorin"});
  EXPECT_EQ(controller_.made, 1);
  EXPECT_EQ(updater_.background_checks, 0);
  EXPECT_FALSE(updater_.checks);
  advance(1300s);
  EXPECT_EQ(controller_.made, 1);
  EXPECT_EQ(logLines(), QStringList{});
}

// Each row takes the gate to one of its exits: an answer, a time-out, or a skipped check. The
// limits are pinned from both sides: 44999 ms gives no controller and 1 ms more does, and after a
// found update 1199 s give none and 1 s more does. The second pair also shows that finding an
// update calls off the 45 s time-out.
TEST_F(AppDelegateTest, theStartUpGateEndsInExactlyOneController) {
  struct Case {
    const char* name;
    QStringList arguments;
    bool readonly;
    // What happens while the gate waits; the controller must then exist after `until`.
    std::function<void(AppDelegateTest&)> answer;
    // Zero still matters: advance(0s) runs the posted events, and after a "no update" answer the
    // start is waiting there.
    platform::Duration until;
    QStringList log;
  };
  const QStringList plain = {"pelorin"};
  const Case cases[] = {
      {"no update after 44 s",
       plain,
       false,
       [](AppDelegateTest& t) {
         t.advance(44s);
         EXPECT_EQ(t.controller_.made, 0);
         t.delegate_->updaterDidNotFindUpdate();
       },
       0s,
       {"Will check for updates", "Startup update check", "No update available on startup"}},
      {"no answer within 45 s",
       plain,
       false,
       [](AppDelegateTest& t) {
         t.advance(44999ms);
         EXPECT_EQ(t.controller_.made, 0);
       },
       1ms,
       {"Will check for updates", "Startup update check", "Startup check for updates timed out"}},
      {"an update found and never installed",
       plain,
       false,
       [](AppDelegateTest& t) {
         t.delegate_->updaterDidFindValidUpdate();
         t.advance(1199s);
         EXPECT_EQ(t.controller_.made, 0);
       },
       1s,
       {"Will check for updates", "Startup update check", "Update available on startup",
        "Startup update install timedout"}},
      {"a fingerprint",
       {"pelorin", "code", "abc"},
       false,
       [](AppDelegateTest&) {},
       0s,
       {"Will check for updates", "Skip startup update check because of fingerprint or read only volume"}},
      {"a read-only volume",
       plain,
       true,
       [](AppDelegateTest&) {},
       0s,
       {"Will check for updates", "Skip startup update check because of fingerprint or read only volume"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through all the rows, so the record, the log and the check counter are
    // cleared before make(), whose first log line belongs to the row's expected log.
    controller_ = {};
    log_->clear();
    updater_.background_checks = 0;
    make(c.readonly).applicationDidFinishLaunching(c.arguments);
    c.answer(*this);
    advance(c.until);
    EXPECT_EQ(controller_.made, 1);
    // Late answers and the remaining time-outs start nothing more.
    delegate_->updaterDidNotFindUpdate();
    delegate_->updaterDidFindValidUpdate();
    delegate_->startMainController();
    // 1300 s is past the longer wait of 1200 s, so a time-out left armed by any row would fire
    // here.
    advance(1300s);
    EXPECT_EQ(controller_.made, 1);
    // The whole log is compared after the late answers, so they must add no line as well as start
    // no controller.
    EXPECT_EQ(logLines(), c.log);
    EXPECT_EQ(updater_.background_checks, c.log.contains("Startup update check") ? 1 : 0);
    EXPECT_EQ(started_with_.size(), 1);
    // Not part of controller_, so it needs its own clearing for the next row's count of one.
    started_with_.clear();
  }
  // The fingerprint case handed the core an operation: it must be over before the sandbox goes,
  // or it makes the core's service folder again after the test program removed it.
  flushQueue();
}

TEST_F(AppDelegateTest, aDelegateGoneBeforeItsWaitEndsStartsNothing) {
  struct Case {
    const char* name;
    // Leaves a time-out or the asynchronous start pending.
    std::function<void(PAAppDelegate&)> pending;
  };
  const Case cases[] = {
      {"the check time-out", [](PAAppDelegate&) {}},
      {"the install time-out", [](PAAppDelegate& d) { d.updaterDidFindValidUpdate(); }},
      {"the start queued on the main thread", [](PAAppDelegate& d) { d.updaterDidNotFindUpdate(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller_ = {};
    make().applicationDidFinishLaunching({"pelorin"});
    c.pending(*delegate_);
    // Cleared after the pending step, so that any line found at the end was written during or
    // after the delegate's destruction.
    log_->clear();
    // A call left behind would run on the deleted delegate (the address sanitizer sees it).
    delegate_.reset();
    // One advance covers all three rows: it passes 45 s and 1200 s, and it runs the posted events
    // where the queued start would be.
    advance(1300s);
    EXPECT_EQ(controller_.made, 0);
    EXPECT_TRUE(started_with_.isEmpty());
    EXPECT_TRUE(logLines().isEmpty()) << qPrintable(logLines().join(" | "));
  }
}

TEST_F(AppDelegateTest, aRelaunchCancelsTheInstallTimeOutAndMarksTheUpdate) {
  make().applicationDidFinishLaunching({"pelorin"});
  delegate_->updaterDidFindValidUpdate();
  delegate_->updaterWillRelaunch();
  // Without the cancellation the install time-out would start a controller at 1200 s, in the
  // middle of a relaunch.
  advance(1300s);
  EXPECT_EQ(controller_.made, 0);
  EXPECT_EQ(PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::updated).toString(), QStringLiteral("1"));
  EXPECT_TRUE(logLines().contains("Will relaunch"));
}

// The rows fix the edges of the search. In "code x code y" the later pair wins, in "code code z"
// the second "code" is the marker and not a value, and a marker with nothing after it gives an
// empty text. The last row shows that the first argument is searched too, not skipped as the
// program's name.
TEST_F(AppDelegateTest, theFingerprintIsTheValueAfterTheLastCode) {
  struct Case {
    QStringList arguments;
    QString fingerprint;
  };
  const Case cases[] = {
      {{"pelorin", "code", "abc"}, "abc"},
      {{"pelorin", "code", "x", "code", "y"}, "y"},
      {{"pelorin", "code"}, ""},
      {{"pelorin", "code", ""}, ""},
      {{"pelorin", "code", "code", "z"}, "z"},
      {{"code", "first"}, "first"},
  };
  for (const Case& c : cases) {
    // QString compares a null and an empty text as equal, so either one passes for a missing
    // value.
    EXPECT_EQ(PAAppDelegate::fingerprintFromArguments(c.arguments), c.fingerprint)
        << qPrintable(c.arguments.join(' '));
  }
}

// Only one held request survives, in the order link, files to send, files for a link, panel; the
// others are dropped, not handed over later. Within one kind the later request replaces the
// earlier, while an empty one leaves what is held untouched: "/d" followed by an empty list still
// gives "create link /d".
TEST_F(AppDelegateTest, requestsBeforeTheControllerAreHeldAndHandedOverOnce) {
  struct Case {
    const char* name;
    std::function<void(PAAppDelegate&)> before;
    QStringList handed;
  };
  const Case cases[] = {
      {"a link wins over files",
       [](PAAppDelegate& d) {
         d.contextMenuSendFile({"/a"});
         d.getURL("pelorin://open");
         d.contextMenuCreateLink({"/b"});
       },
       {"link pelorin://open"}},
      {"the later link replaces the earlier",
       [](PAAppDelegate& d) {
         d.getURL("pelorin://open");
         d.getURL("pelorin://send/user/abc");
       },
       {"link pelorin://send/user/abc"}},
      {"the second send list replaces the first",
       [](PAAppDelegate& d) {
         d.contextMenuSendFile({"/a"});
         d.contextMenuSendFile({"/b", "/c"});
         d.contextMenuCreateLink({"/d"});
       },
       {"send /b,/c"}},
      {"a link list alone", [](PAAppDelegate& d) { d.contextMenuCreateLink({"/d"}); }, {"create link /d"}},
      {"a start from the menu alone", [](PAAppDelegate& d) { d.showPanel(); }, {"show panel"}},
      {"files win over showing the panel",
       [](PAAppDelegate& d) {
         d.showPanel();
         d.contextMenuSendFile({"/a"});
       },
       {"send /a"}},
      {"empty lists and empty links are ignored",
       [](PAAppDelegate& d) {
         d.contextMenuCreateLink({"/d"});
         d.contextMenuCreateLink({});
         d.contextMenuSendFile({});
         d.getURL("");
       },
       {"create link /d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller_ = {};
    PAAppDelegate& delegate = make();
    c.before(delegate);
    EXPECT_TRUE(controller_.calls.isEmpty());
    // Called directly to pass by the update gate. The hand-over is complete when it returns, as no
    // events are run before the check.
    delegate.startMainController();
    EXPECT_EQ(controller_.calls, c.handed);
    EXPECT_TRUE(delegate.pelorin_url().isEmpty());
    // From now on requests go straight to the controller.
    controller_.calls.clear();
    delegate.getURL("pelorin://open");
    delegate.contextMenuSendFile({"/e"});
    delegate.contextMenuCreateLink({"/f"});
    delegate.openPreferences();
    delegate.showPanel();
    EXPECT_EQ(controller_.calls,
              (QStringList{"link pelorin://open", "send /e", "create link /f", "preferences", "show panel"}));
  }
}

TEST_F(AppDelegateTest, anInvitationCodeWaitsForTheSignInAndNeverReachesTheController) {
  // The connection manager is shared by the whole process, so the test sets the signed-out state
  // itself and puts it back at the end.
  PelorinConnectionManager::sharedInstance()->setConnectedStatus(false, false, QString());
  test_wait::runPostedEvents();
  make().startMainController();
  delegate_->getURL("pelorin://invitation/Code-42");
  advance(2s);
  EXPECT_FALSE(PelorinGhostCodeManager::sharedInstance()->code_set()) << "not while signed out";

  PelorinConnectionManager::sharedInstance()->setConnectedStatus(true, false, QString());
  test_wait::runPostedEvents();
  advance(499ms);
  EXPECT_FALSE(PelorinGhostCodeManager::sharedInstance()->code_set());
  // 499 ms + 1 ms: the code is taken 500 ms after the sign-in, not at the moment of it.
  advance(1ms);
  EXPECT_TRUE(PelorinGhostCodeManager::sharedInstance()->code_set());
  EXPECT_TRUE(controller_.calls.isEmpty());
  PelorinConnectionManager::sharedInstance()->setConnectedStatus(false, false, QString());
  test_wait::runPostedEvents();
}

// The gate is still waiting for the updater here, so there is no controller to clean up and the
// delegate has to terminate by itself.
TEST_F(AppDelegateTest, aQuitBeforeTheControllerEndsTheProgram) {
  make().applicationDidFinishLaunching({"pelorin"});
  delegate_->handleQuitEvent();
  test_wait::runPostedEvents();
  EXPECT_EQ(terminations_, 1);
  EXPECT_EQ(controller_.made, 0);
  EXPECT_TRUE(logLines().contains("Handle quit event"));
  EXPECT_TRUE(logLines().contains("Terminating application"));
}

TEST_F(AppDelegateTest, aQuitAfterTheControllerRunsItsQuitWithTheForcedEnd) {
  make().startMainController();
  delegate_->handleQuitEvent();
  EXPECT_EQ(controller_.calls, QStringList{"quit"});
  // This controller records the quit but does not report back, so only the forced end at 14999 + 1
  // = 15000 ms terminates.
  advance(14999ms);
  EXPECT_EQ(terminations_, 0);
  advance(1ms);
  EXPECT_EQ(terminations_, 1);
  EXPECT_EQ(logLines().last(), QStringLiteral("Cleaning up took to long, killing application"));

  // A quit that ends in time terminates at once.
  controller_ = {};
  controller_.quit_terminates = true;
  // The forced end above already counted one, and resetting controller_ does not touch this
  // counter.
  terminations_ = 0;
  make().startMainController();
  delegate_->cleanQuit();
  test_wait::runPostedEvents();
  EXPECT_EQ(terminations_, 1);
}

// The installation is refused up to 120 + 119 = 239 s and goes through at 240 s. Three questions
// in all means two refusals and one acceptance, and the further 600 s add none, so the asking
// stops once the update is installed.
TEST_F(AppDelegateTest, anUpdateAtQuitWaitsUntilTheControllerCanUpdate) {
  make().startMainController();
  int installs = 0;
  controller_.can_update = false;
  delegate_->updaterWillInstallUpdateOnQuit({"update 2.2", [&] { ++installs; }});
  advance(120s);
  advance(119s);
  EXPECT_EQ(installs, 0);
  EXPECT_FALSE(delegate_->applicationUpdating());
  controller_.can_update = true;
  advance(1s);
  EXPECT_EQ(installs, 1);
  EXPECT_TRUE(delegate_->applicationUpdating());
  advance(600s);
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(controller_.calls.count("can update?"), 3);
}

TEST_F(AppDelegateTest, aPostponedRelaunchInstallsAtTheEndOfTheQuit) {
  make().startMainController();
  controller_.quit_terminates = true;
  int installs = 0;
  // The whole chain runs inside this call: the delegate quits the controller, the controller
  // reports termination, and the delegate installs instead of terminating. That is why installs is
  // already 1 on return, without any events run.
  EXPECT_TRUE(delegate_->updaterShouldPostponeRelaunch({"update 2.2", [&] { ++installs; }}));
  EXPECT_EQ(controller_.calls, QStringList{"quit"});
  EXPECT_EQ(installs, 1);
  EXPECT_TRUE(logLines().contains("Invoking update: update 2.2"));
  EXPECT_TRUE(logLines().contains("Update invoked"));
  test_wait::runPostedEvents();
  EXPECT_EQ(terminations_, 0) << "the installation takes the program over";

  // An installation that does not take over leaves the program able to quit.
  advance(5s);
  EXPECT_EQ(terminations_, 1);
  EXPECT_FALSE(delegate_->applicationUpdating());
  EXPECT_EQ(installs, 1);
}

// Neither request needs a controller, and the sender may be null. The last log line belongs to the
// user's check, so the background check made after it logs nothing.
TEST_F(AppDelegateTest, updateChecksGoToTheUpdater) {
  make();
  delegate_->mainControllerWantsCheckForUpdate(nullptr);
  delegate_->mainControllerWantsBackgroundUpdateChecks(nullptr);
  EXPECT_EQ(updater_.user_checks, 1);
  EXPECT_EQ(updater_.background_checks, 1);
  EXPECT_EQ(logLines().last(), QStringLiteral("Checking for update verbosely"));
}

}  // namespace
