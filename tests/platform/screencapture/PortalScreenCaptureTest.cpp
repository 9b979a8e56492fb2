// Screenshots through the desktop portal's Screenshot interface, against the harness's recording
// portal on its private session bus: what is asked, how each answer ends the capture, answers
// from anyone but the portal, and requests the portal never answers.
#include <platform/ManualClock.h>
#include <platform/desktop/PortalScreenCapture.h>
#include <test_desktop/DesktopHarness.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <vector>

using platform::CaptureEnd;
using platform::CaptureKind;
using platform::PortalScreenCapture;
using test_desktop::harness;
using namespace std::chrono_literals;
using test_wait::waitUntil;

namespace {

const QString kPortal = QStringLiteral("portal");

// The portal's record also holds other events, such as the paths of closed requests, so only the
// Screenshot lines are kept, oldest first.
QStringList screenshotCalls() {
  QStringList calls;
  for (const QString& event : harness().recorderEvents(kPortal)) {
    if (event.startsWith(QStringLiteral("Screenshot\t"))) calls << event;
  }
  return calls;
}

// The request object of the last screenshot asked for: where the portal answers it, named after
// the asking connection and the request's token.
QString lastHandle() {
  const QStringList calls = screenshotCalls();
  const QRegularExpressionMatch token = QRegularExpression(QStringLiteral("handle_token=(\\w+)"))
                                            .match(calls.isEmpty() ? QString() : calls.back());
  // The portal derives the path from the caller's unique name without its colon and with dots as
  // underscores: for a connection :1.42 and a token abc it ends in request/1_42/abc. Before the
  // first screenshot call the token is empty, so tests wait for that call first.
  QString sender = QDBusConnection::sessionBus().baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token.captured(1));
}

// Everything the portal sent so far has reached this process's session connection and been
// handled: the portal answers this call after it.
void settleSessionBus() {
  QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/pelorin/Test/Control"),
      QStringLiteral("org.pelorin.Test.Control"), QStringLiteral("Events")));
  // Signals that were read in while the call blocked are handed over by the event loop, so it has
  // to run before a test checks that nothing happened.
  QCoreApplication::processEvents();
}

// Answers one particular request that is already open. AnswerScreenshots, by contrast, is called
// beforehand and sets the answer for the requests that follow.
bool respond(const QString& request, uint response, const QString& uri) {
  return harness().callRecorder(kPortal, QStringLiteral("RespondToRequest"), {request, response, uri});
}

// Every test gets a running portal and an empty list of ends. Callbacks from record() append to
// that list, so its size tells how often captures have ended, and a capture that ended twice would
// show.
class PortalScreenCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness().startRecorder(kPortal)) << qPrintable(harness().lastError());
    ASSERT_TRUE(QDir().mkpath(pictures()));
  }

  QString pictures() const { return harness().home() + QStringLiteral("/Pictures"); }
  // Lies in the home directory, outside the Pictures folder the portal saves to, so a file found
  // here was put there by the capture.
  QString target(const QString& name = QStringLiteral("Screen Shot.png")) const {
    return harness().home() + QLatin1Char('/') + name;
  }
  // A picture as the portal saves it.
  QString saved(const QByteArray& bytes) const {
    const QString path = pictures() + QStringLiteral("/Screenshot from the portal.png");
    QFile file(path);
    // EXPECT is used because ASSERT can't return from a function with a result. The name is fixed,
    // so a later call overwrites the picture of an earlier one.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    return path;
  }

  PortalScreenCapture::Done record() {
    // The callback captures the fixture, so it must not be called after the test has ended. One
    // fixture can hand out several of them, and they all write to the same list.
    return [this](CaptureEnd end) { ends.push_back(end); };
  }
  // The count is the total since the test began, not the number of new ends: a second capture has
  // to wait for 2.
  bool waitForEnd(std::size_t count = 1) {
    return waitUntil([&] { return ends.size() >= count; }, 10s, "the capture ends");
  }

  std::vector<CaptureEnd> ends;
};

TEST_F(PortalScreenCaptureTest, asksForTheKindOfCaptureAndTakesThePictureThePortalSaved) {
  PortalScreenCapture capture;
  struct Case {
    CaptureKind kind;
    const char* options;
  };
  // An area needs the user's choice and so an interactive request, while the full screen doesn't.
  // The texts start with a comma because they follow the token in the recorded options.
  const Case cases[] = {
      {CaptureKind::Area, ",interactive=true,modal=true}"},
      {CaptureKind::FullScreen, ",interactive=false,modal=true}"},
  };
  QStringList tokens;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // The number makes the bytes differ from case to case, so a picture left over from the first
    // case can't pass for the second.
    const QByteArray png = QByteArray("\x89PNG picture ") + QByteArray::number(n);
    const QString portal_file = saved(png);
    // Set before the capture starts, because the portal answers as soon as it is asked.
    ASSERT_TRUE(harness().callRecorder(kPortal, QStringLiteral("AnswerScreenshots"),
                                       {0u, QUrl::fromLocalFile(portal_file).toString()}));
    const QString path = target(QStringLiteral("capture %1.png").arg(n));
    capture.capture(c.kind, path, record());
    // n goes up here: the first case names its file "capture 0.png" and from this line on expects
    // one end and one recorded call.
    ASSERT_TRUE(waitForEnd(++n));
    EXPECT_EQ(ends.back(), CaptureEnd::Finished);

    ASSERT_EQ(screenshotCalls().size(), n);
    // No parent window; a token of its own for each request.
    const QString call = screenshotCalls().back();
    EXPECT_TRUE(call.startsWith(QStringLiteral("Screenshot\t\t{handle_token=pelorin"))) << qPrintable(call);
    EXPECT_TRUE(call.endsWith(QLatin1String(c.options))) << qPrintable(call);
    // With a repeated token two requests would share one path, and an answer to one could be taken
    // for the other's.
    EXPECT_FALSE(tokens.contains(lastHandle()));
    tokens << lastHandle();
    // Taken: the picture is ours alone now, and gone from where the portal left it.
    QFile taken(path);
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), png);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask leaves only the permission bits; 0600 lets the owner read and write and gives
    // others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The picture is moved, not copied: leaving it in the portal's folder would keep a second copy
    // of the screen's contents.
    EXPECT_FALSE(QFile::exists(portal_file));
    EXPECT_EQ(capture.pendingRequests(), 0u);
  }
}

TEST_F(PortalScreenCaptureTest, aCancelledChoiceEndsWithoutAPictureAndOtherAnswersFail) {
  struct Case {
    const char* name;
    uint response;
    bool with_picture;
    const char* uri;  // when not the saved picture's
    CaptureEnd end;
  };
  // Response 1 is the user's own choice and not an error, so it ends as Finished. Response 2 fails
  // even though its uri names an existing picture, and response 0 succeeds only with a local file
  // that is there.
  const Case cases[] = {
      {"cancelled by the user", 1, false, "", CaptureEnd::Finished},
      {"the portal failed", 2, true, nullptr, CaptureEnd::Failed},
      {"done without a picture", 0, false, "", CaptureEnd::Failed},
      {"a picture that is not a file", 0, false, "https://example.org/shot.png", CaptureEnd::Failed},
      {"a file that is not there", 0, false, "file:///nowhere/shot.png", CaptureEnd::Failed},
  };
  PortalScreenCapture capture;
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null uri stands for a picture saved just now, while an empty one is passed on as it is,
    // for an answer that names no picture.
    const QString uri = c.uri ? QString::fromLatin1(c.uri) : QUrl::fromLocalFile(saved("png")).toString();
    ASSERT_TRUE(harness().callRecorder(kPortal, QStringLiteral("AnswerScreenshots"), {c.response, uri}));
    const QString path = target(QStringLiteral("case %1.png").arg(n));
    capture.capture(CaptureKind::Area, path, record());
    ASSERT_TRUE(waitForEnd(++n));
    EXPECT_EQ(ends.back(), c.end);
    // This holds for the cancelled case too: Finished alone doesn't promise a picture, so a caller
    // has to look for the file.
    EXPECT_FALSE(QFile::exists(path));
  }
  EXPECT_EQ(ends.size(), n) << "each capture ended once";
}

TEST_F(PortalScreenCaptureTest, onlyThePortalsOwnAnswerCounts) {
  PortalScreenCapture capture;
  // No answer has been set up, so the request stays open until the test responds to it.
  capture.capture(CaptureKind::Area, target(), record());
  ASSERT_TRUE(
      waitUntil([] { return screenshotCalls().size() == 1; }, 10s, "the portal is asked for a screenshot"));

  // Another program on the bus answers in the portal's place, with a file of its choosing.
  QDBusConnection other =
      QDBusConnection::connectToBus(harness().sessionBusAddress(), QStringLiteral("another-program"));
  ASSERT_TRUE(other.isConnected());
  // The signal uses the real request's path, interface and member, so the sender is the only thing
  // wrong with it.
  QDBusMessage forged = QDBusMessage::createSignal(
      lastHandle(), QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
  const QString planted = saved("planted");
  // Success with a file that exists: if this answer were believed, the capture would end and the
  // target would appear.
  forged << 0u << QVariantMap{{QStringLiteral("uri"), QUrl::fromLocalFile(planted).toString()}};
  ASSERT_TRUE(other.send(forged));
  // Once the bus answered the other program, it has routed its signal too.
  other.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                            QStringLiteral("/org/freedesktop/DBus"),
                                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
  // Without this the checks below could pass simply because the signal had not arrived yet.
  settleSessionBus();
  EXPECT_TRUE(ends.empty());
  EXPECT_FALSE(QFile::exists(target()));
  EXPECT_EQ(capture.pendingRequests(), 1u);

  // The forged answer must not have used up the request: the portal's own answer still ends it,
  // here as a cancellation.
  ASSERT_TRUE(respond(lastHandle(), 1, QString()));
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(ends, std::vector<CaptureEnd>{CaptureEnd::Finished});
  EXPECT_FALSE(QFile::exists(target()));
  EXPECT_TRUE(QFile::exists(planted));
  // Qt keeps a named connection open until it is removed by name, so it would outlive the test.
  QDBusConnection::disconnectFromBus(QStringLiteral("another-program"));
}

TEST_F(PortalScreenCaptureTest, withoutAPortalTheCaptureFails) {
  // SetUp started the portal, so it is stopped again. The bus frees the name a little later, and a
  // capture started before that could still be addressed to the old owner.
  harness().stopRecorder(kPortal);
  ASSERT_TRUE(waitUntil([] { return !harness().nameOwned(QStringLiteral("org.freedesktop.portal.Desktop")); },
                        10s, "the portal's name is free"));
  PortalScreenCapture capture;
  capture.capture(CaptureKind::FullScreen, target(), record());
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(ends, std::vector<CaptureEnd>{CaptureEnd::Failed});
  EXPECT_EQ(capture.pendingRequests(), 0u);
}

TEST_F(PortalScreenCaptureTest, aRequestThePortalNeverAnswersIsClosedAndFailsWhenItsTimeIsUp) {
  // The capture's timeout runs on this clock, which moves only when the test advances it, so a
  // long timeout costs no real time. The clock is installed before the capture is made and removed
  // after the capture is destroyed.
  auto clock = std::make_shared<platform::ManualClock>();
  platform::ScopedClock scoped(clock);
  PortalScreenCapture capture;
  capture.capture(CaptureKind::Area, target(), record());
  ASSERT_TRUE(
      waitUntil([] { return screenshotCalls().size() == 1; }, 10s, "the portal is asked for a screenshot"));
  EXPECT_EQ(capture.pendingRequests(), 1u);

  // Tests the exact limit: one millisecond short of the timeout the request is still open, and the
  // next millisecond ends it.
  clock->advance(PortalScreenCapture::kDefaultAnswerTimeout - std::chrono::milliseconds(1));
  QCoreApplication::processEvents();
  EXPECT_TRUE(ends.empty()) << "a user may take long choosing an area";
  clock->advance(std::chrono::milliseconds(1));
  // Checked without running the event loop, so the timer has to fire within advance() itself.
  EXPECT_EQ(ends, std::vector<CaptureEnd>{CaptureEnd::Failed});
  EXPECT_EQ(capture.pendingRequests(), 0u);
  EXPECT_EQ(clock->pendingTimers(), 0u);
  // The portal is told to drop it (its dialog closes).
  ASSERT_TRUE(waitUntil(
      [] {
        // The portal records the path of a request that it is told to close, so the path must be
        // that of the request that timed out.
        return harness().recorderEvents(kPortal).contains(QStringLiteral("RequestPath\t") + lastHandle());
      },
      10s, "the portal is told to close the request"));

  // An answer after all comes too late: nothing is taken, nothing ends twice.
  ASSERT_TRUE(respond(lastHandle(), 0, QUrl::fromLocalFile(saved("late")).toString()));
  // Lets the late answer arrive before the checks; they would otherwise prove nothing about it.
  settleSessionBus();
  EXPECT_EQ(ends.size(), 1u);
  EXPECT_FALSE(QFile::exists(target()));

  // The next capture is asked for as usual.
  ASSERT_TRUE(harness().callRecorder(kPortal, QStringLiteral("AnswerScreenshots"), {1u, QString()}));
  capture.capture(CaptureKind::Area, target(), record());
  // The capture that timed out was the first end, so this one is the second.
  ASSERT_TRUE(waitForEnd(2));
  EXPECT_EQ(ends.back(), CaptureEnd::Finished);
}

TEST_F(PortalScreenCaptureTest, aCaptureDestroyedWhileThePortalHasItsRequestClosesItAndCallsNothing) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::ScopedClock scoped(clock);
  // Held by pointer so that it can be destroyed in the middle of the test, while its request is
  // open.
  auto capture = std::make_unique<PortalScreenCapture>();
  bool called = false;
  // Uses a flag of its own instead of record(), since here the callback must not run at all.
  capture->capture(CaptureKind::FullScreen, target(), [&called](CaptureEnd) { called = true; });
  ASSERT_TRUE(
      waitUntil([] { return screenshotCalls().size() == 1; }, 10s, "the portal is asked for a screenshot"));
  capture.reset();
  // A timer that survived the object would later call into freed memory, so destruction has to
  // cancel it.
  EXPECT_EQ(clock->pendingTimers(), 0u);
  ASSERT_TRUE(waitUntil(
      [] {
        return harness().recorderEvents(kPortal).contains(QStringLiteral("RequestPath\t") + lastHandle());
      },
      10s, "the portal is told to close the request"));

  ASSERT_TRUE(respond(lastHandle(), 0, QUrl::fromLocalFile(saved("late")).toString()));
  // The answer goes to a path whose listener is gone; it has to be delivered and dropped before
  // the flag is checked.
  settleSessionBus();
  // Twice the timeout is well past the moment at which a leftover timer would have fired.
  clock->advance(PortalScreenCapture::kDefaultAnswerTimeout * 2);
  QCoreApplication::processEvents();
  EXPECT_FALSE(called);
  EXPECT_FALSE(QFile::exists(target()));
}

}  // namespace
