// The bed itself: its machines reach the service over the bed's network only, as users of their
// own with private homes; a cut link carries nothing until it is back; a limit is set on both ends
// of a link; the service runs as its own user from the installed copy; nothing of the bed is left
// once it goes. A machine's desktop is its own, whatever X server starts elsewhere on the host.
#include <test_bed/Bed.h>
#include <test_desktop/XConnection.h>
#include <test_wait/WaitUntil.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using test_bed::Bed;
using test_bed::Machine;
using test_wait::waitUntil;

std::string text(QString const& value) { return value.toStdString(); }

// What a client on `machine` gets from the service's address: the HTTP status, "000" when
// nothing answered within the time.
std::string httpStatus(Machine const& machine, QString const& url) {
  return machine
      .run({QStringLiteral("curl"), QStringLiteral("--silent"), QStringLiteral("--insecure"),
            QStringLiteral("--max-time"), QStringLiteral("3"), QStringLiteral("--output"),
            QStringLiteral("/dev/null"), QStringLiteral("--write-out"), QStringLiteral("%{http_code}"), url},
           10s)
      .out;
}

// The real user id a process runs as (-1: no such process).
long uidOf(pid_t pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  static QRegularExpression const uid(QStringLiteral("^Uid:\\s+(\\d+)"), QRegularExpression::MultilineOption);
  auto const match = uid.match(QString::fromLatin1(status.readAll()));
  return match.hasMatch() ? match.captured(1).toLong() : -1;
}

std::string listed(std::vector<std::string> const& argv) { return test_desktop::run(argv, 10s).out; }

TEST(Bed, machinesReachTheServiceOverTheBedOnlyAsUsersOfTheirOwnAndNothingIsLeftAfterIt) {
  QString const tag = QStringLiteral("-%1-").arg(::getpid());
  {
    Bed bed;
    ASSERT_TRUE(bed.start()) << text(bed.lastError());
    auto* ann = bed.addComputer(QStringLiteral("ann"));
    ASSERT_NE(ann, nullptr) << text(bed.lastError());
    auto* bea = bed.addComputer(QStringLiteral("bea"));
    ASSERT_NE(bea, nullptr) << text(bed.lastError());

    // The service: the installed program, as its own user, on the bed's address.
    EXPECT_EQ(uidOf(bed.servicePid()), static_cast<long>(bed.serviceMachine().uid()));
    EXPECT_TRUE(QFile::exists(bed.folder() + QStringLiteral("/prefix/bin/pelorin-service")));
    EXPECT_NE(httpStatus(*ann, bed.serviceUrl()), "000") << "ann cannot reach " << text(bed.serviceUrl());
    // Each machine its own user, its home its alone.
    EXPECT_NE(ann->uid(), bea->uid());
    EXPECT_NE(ann->uid(), bed.serviceMachine().uid());
    QFileInfo const home(ann->home());
    EXPECT_EQ(home.ownerId(), ann->uid());
    struct stat st {};
    ASSERT_EQ(::stat(ann->home().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(bea->run({QStringLiteral("ls"), ann->home()}).exit_code, 0) << "bea reads ann's home";
    EXPECT_EQ(ann->run({QStringLiteral("ls"), ann->home()}).exit_code, 0);
    // Its desktop runs as its user too.
    EXPECT_EQ(ann->run({QStringLiteral("xdotool"), QStringLiteral("getdisplaygeometry")}, 10s, {},
                       ann->desktop().environment())
                  .out,
              "1280 800\n");

    // A cut link carries nothing, for as long as it is cut; the other machine goes on.
    ASSERT_TRUE(ann->cut()) << text(ann->lastError());
    EXPECT_FALSE(ann->linkUp());
    EXPECT_EQ(httpStatus(*ann, bed.serviceUrl()), "000");
    EXPECT_NE(httpStatus(*bea, bed.serviceUrl()), "000");
    ASSERT_TRUE(ann->restore()) << text(ann->lastError());
    EXPECT_TRUE(ann->linkUp());
    EXPECT_NE(httpStatus(*ann, bed.serviceUrl()), "000");

    // A limit on both ends of the link, and lifted.
    ASSERT_TRUE(ann->limitRate(8'000'000)) << text(ann->lastError());
    EXPECT_NE(listed({"tc", "-n", ann->netns().toStdString(), "qdisc", "show", "dev", "eth0"}).find("tbf"),
              std::string::npos);
    ASSERT_TRUE(ann->limitRate(0)) << text(ann->lastError());
    EXPECT_EQ(listed({"tc", "-n", ann->netns().toStdString(), "qdisc", "show", "dev", "eth0"}).find("tbf"),
              std::string::npos);

    // The service stopped answers nothing; started again, it answers on the same address.
    ASSERT_TRUE(bed.stopService()) << text(bed.lastError());
    EXPECT_EQ(httpStatus(*ann, bed.serviceUrl()), "000");
    std::string const fingerprint = bed.fingerprint();
    ASSERT_TRUE(bed.startService()) << text(bed.lastError());
    EXPECT_EQ(bed.fingerprint(), fingerprint);
    EXPECT_NE(httpStatus(*ann, bed.serviceUrl()), "000");
  }
  // Gone: its namespaces and its users.
  EXPECT_EQ(listed({"ip", "netns", "list"}).find(tag.toStdString()), std::string::npos);
  EXPECT_EQ(listed({"getent", "passwd"}).find(tag.toStdString()), std::string::npos);
}

// Another test's X server starting on the host takes the display number of a machine's X server
// (the machine's server is alone in its namespace, and the host's takes the socket file of that
// number over): what the test does on the machine's desktop still reaches that machine's server.
TEST(Bed, aMachinesDesktopStaysItsOwnWhenAnXServerElsewhereTakesItsDisplayNumber) {
  Bed bed;
  ASSERT_TRUE(bed.start()) << text(bed.lastError());
  auto* ann = bed.addComputer(QStringLiteral("ann"));
  ASSERT_NE(ann, nullptr) << text(bed.lastError());
  // A mark on ann's screen, set from her machine.
  ASSERT_EQ(ann->desktop()
                .run({QStringLiteral("xprop"), QStringLiteral("-root"), QStringLiteral("-f"),
                      QStringLiteral("PELORIN_DESKTOP"), QStringLiteral("8s"), QStringLiteral("-set"),
                      QStringLiteral("PELORIN_DESKTOP"), QStringLiteral("ann")})
                .exit_code,
            0);
  std::string const display = ann->desktop().display().toStdString();
  test_desktop::ChildProcess::Options options;
  options.argv = {"Xvfb", display, "-nolisten", "tcp"};
  std::string error;
  auto const other = test_desktop::ChildProcess::start(options, &error);
  ASSERT_TRUE(other) << error;
  // The host's clients of that display reach another server now (this one, or one of another test
  // that took the number first).
  ASSERT_TRUE(waitUntil(
      [&] {
        auto const shown = test_desktop::run({"xprop", "-display", display, "-root", "PELORIN_DESKTOP"}, 10s);
        return shown.exit_code == 0 && shown.out.find("\"ann\"") == std::string::npos;
      },
      20s, "another X server answers on the host"));

  test_desktop::XConnection x(ann->desktop().connectX());
  ASSERT_TRUE(x.ok());
  EXPECT_EQ(x.property(x.root(), x.atom("PELORIN_DESKTOP"), XCB_ATOM_STRING), QByteArray("ann"));
  EXPECT_TRUE(ann->desktop().startTrayer()) << text(ann->desktop().lastError());
}

}  // namespace
