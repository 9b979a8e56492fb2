// Two users' computers and the service's machine as they really are (test_bed::Bed): each program
// as an OS user of its own with a private home, on a desktop of its own, in a network namespace of
// its own; the service installed as its README installs it and run as its own user; everything the
// programs do goes over the bed's network. Each user acts with clicks and keys on their own
// screen; what is checked is what arrives, what the panels show and the service's records.
//
// The outages last two minutes of real time, as users meet them: the programs and the service are
// real processes whose time no clock seam drives. The large transfers run on links limited to a
// rate that keeps them moving through the outage and each scenario within a few minutes.
#include <test_bed/Bed.h>
#include <test_desktop/ChildProcess.h>
#include <test_desktop/PanelOnScreen.h>
#include <test_desktop/PanelUser.h>
#include <test_desktop/RunningProgram.h>
#include <test_service/Records.h>
#include <test_wait/WaitUntil.h>

#include <PelorinApp/PAAddressBookSettings.h>
#include <PelorinApp/PAUserPrefs.h>

#include <gtest/gtest.h>

#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;
using test_bed::Bed;
using test_bed::Computer;
using test_desktop::Glyph;
using test_desktop::NewestButtons;
using test_desktop::PanelOnScreen;
using test_desktop::PanelUser;
using test_desktop::RunningProgram;
using test_service::Records;
using test_wait::waitUntil;

std::string text(QString const& value) { return value.toStdString(); }

QString const kPassword = QStringLiteral("bed-pass-1");
constexpr qint64 kMiB = 1024 * 1024;
// A large transfer, and the rate of the sender's link that keeps it moving for about a minute.
constexpr qint64 kLargeFile = 300 * kMiB;
constexpr std::uint64_t kLargeRate = 40'000'000;  // bits per second
// How long an outage lasts: longer than every timeout of the service and the programs.
constexpr auto kOutage = 2min;

// Writes `size` bytes no other file of the test holds (a pattern of the seed and the position),
// a MiB at a time; returns the file's SHA-256 (empty on failure).
QByteArray writePayload(QString const& path, qint64 size, quint32 seed) {
  QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  QCryptographicHash digest(QCryptographicHash::Sha256);
  QByteArray block(kMiB, Qt::Uninitialized);
  quint32 value = 2166136261u ^ seed;
  for (qint64 written = 0; written < size; written += block.size()) {
    block.resize(static_cast<qsizetype>(std::min<qint64>(kMiB, size - written)));
    for (qsizetype i = 0; i < block.size(); ++i) {
      value = value * 16777619u + static_cast<quint32>(written + i);
      block[i] = static_cast<char>(value >> 24);
    }
    if (file.write(block) != block.size()) return {};
    digest.addData(block);
  }
  return digest.result();
}

// The SHA-256 of a file (empty when it cannot be read).
QByteArray digestOf(QString const& path) {
  QFile file(path);
  QCryptographicHash digest(QCryptographicHash::Sha256);
  if (!file.open(QIODevice::ReadOnly) || !digest.addData(&file)) return {};
  return digest.result();
}

// A user at their computer: the program on its desktop, signed in to their account.
struct User {
  QString name;
  QString email;
  std::uint32_t id = 0;
  Computer* computer = nullptr;
  RunningProgram* program = nullptr;
  std::unique_ptr<PanelOnScreen> panel;
  std::unique_ptr<PanelUser> hands;

  QString downloads() const { return computer->home() + QStringLiteral("/Downloads"); }
  QString outbox() const { return computer->home() + QStringLiteral("/outbox"); }
};

// What an open conversation's header shows of the other person: the filled green mark beside the
// name while they are online, the grey ring once they are away.
enum class Presence { unknown, online, away };

Presence presenceIn(QImage const& panel) {
  if (panel.isNull() || !test_desktop::showsDrawing(panel, test_desktop::panel_layout::kBackButton))
    return Presence::unknown;
  QColor const online(0x7e, 0xd3, 0x21);
  QColor const away(0xc1, 0xc1, 0xc1);
  int online_pixels = 0;
  int away_pixels = 0;
  // Between the back button and the transfer button, where the name and its mark stand.
  for (int y = 0; y < std::min(test_desktop::panel_layout::kHeader, panel.height()); ++y) {
    for (int x = 36; x < std::min(test_desktop::panel_layout::kWidth - 36, panel.width()); ++x) {
      QColor const colour = panel.pixelColor(x, y);
      if (test_desktop::nearColour(colour, online)) ++online_pixels;
      if (test_desktop::nearColour(colour, away)) ++away_pixels;
    }
  }
  if (online_pixels >= 20) return Presence::online;
  return online_pixels == 0 && away_pixels >= 8 ? Presence::away : Presence::unknown;
}

class BedScenarios : public ::testing::Test {
 protected:
  BedScenarios() = default;
  explicit BedScenarios(Bed::Options options) : bed_(std::move(options)) {}

  void SetUp() override {
    ASSERT_TRUE(bed_.start()) << text(bed_.lastError());
    records_.emplace(bed_.database());
    setUpUser(ann_, QStringLiteral("ann"), QStringLiteral("Ann"));
    if (HasFatalFailure()) return;
    setUpUser(bea_, QStringLiteral("bea"), QStringLiteral("Bea"));
  }

  void TearDown() override {
    if (!HasFailure()) return;
    for (User* user : {&ann_, &bea_}) {
      if (!user->program) continue;
      std::printf("%s's output:\n%s\n%s's log:\n%s\n", qPrintable(user->name),
                  qPrintable(user->program->output()), qPrintable(user->name),
                  qPrintable(user->program->log()));
    }
    std::printf("the service's log:\n%s\n", qPrintable(bed_.serviceLog()));
  }

  // A computer with the desktop its user has (a tray, a window manager, a notification server, an
  // unlocked keyring), the user's account registered from elsewhere (the framework's peer program
  // on their computer) and stored as after an earlier sign-in; the program started as the
  // autostart entry starts it, and signed in.
  void setUpUser(User& user, QString const& name, QString const& first) {
    user.name = name;
    user.email = name + QStringLiteral("@example.org");
    user.computer = bed_.addComputer(name);
    ASSERT_NE(user.computer, nullptr) << text(bed_.lastError());
    auto& desktop = user.computer->desktop();
    ASSERT_TRUE(desktop.startTrayer() && desktop.startWindowManager() && desktop.startDunst() &&
                desktop.startKeyring())
        << text(desktop.lastError());
    user.id = user.computer->registerAccount(QStringLiteral(PELORIN_E2E_PEER_PATH), user.email, kPassword,
                                             first, QStringLiteral("Bed"));
    ASSERT_NE(user.id, 0u) << text(user.computer->lastError());
    RunningProgram::Options options;
    options.program = QStringLiteral(PELORIN_PROGRAM_PATH);
    user.program = &user.computer->program(options);
    user.panel = std::make_unique<PanelOnScreen>(*user.program);
    user.hands = std::make_unique<PanelUser>(*user.program, *user.panel, name, QStringLiteral("bed"));
    ASSERT_TRUE(user.program->storeAccount(user.email, kPassword)) << text(user.program->lastError());
    // The address book's question was answered before: asked after the sign-in, it could open
    // over a panel at any moment and hold its clicks.
    ASSERT_TRUE(user.program->setPreference(
        PAPrefKeys::addressbook_consent.key(),
        PAAddressBookSettings::consentText(PAAddressBookSettings::Consent::denied)));
    ASSERT_TRUE(user.program->start()) << text(user.program->lastError());
    ASSERT_TRUE(user.program->waitUntilDocked()) << text(user.program->lastError());
    ASSERT_TRUE(user.program->waitForLog(QStringLiteral(": completed login")))
        << text(name) << " never signed in";
  }

  // Ann sends a file to Bea through the composer; returns the transfer's id in the records.
  std::uint32_t send(QString const& path) {
    std::uint32_t const before = records_->newestSent(ann_.id);
    std::uint32_t sent = 0;
    bool const done = ann_.hands->send({path}, bea_.email, [&] {
      std::uint32_t const newest = records_->newestSent(ann_.id);
      if (newest > before) sent = newest;
      return sent != 0;
    });
    EXPECT_TRUE(done) << text(ann_.hands->lastError());
    return sent;
  }

  // Bea opens the conversation and accepts the newest transfer with its button.
  void accept() {
    ASSERT_TRUE(bea_.hands->openConversation()) << text(bea_.hands->lastError());
    auto const offered = bea_.hands->waitForNewest(false, Glyph::other, Glyph::other);
    ASSERT_TRUE(offered.has_value()) << text(bea_.hands->lastError());
    ASSERT_TRUE(bea_.hands->click(offered->top)) << text(bea_.hands->lastError());
  }

  // Waits until the file arrives in Bea's downloads with the digest of what Ann sent.
  bool arrives(QString const& name, QByteArray const& digest, std::chrono::milliseconds limit) {
    QString const path = bea_.downloads() + QLatin1Char('/') + name;
    return waitUntil([&] { return digestIfWhole(path) == digest; }, limit, "the file arrives whole");
  }

  // The digest of a received file once it stands under its own name (it is written under another
  // and renamed when complete).
  static QByteArray digestIfWhole(QString const& path) {
    return QFile::exists(path) ? digestOf(path) : QByteArray();
  }

  // A large transfer from Ann to Bea, accepted and under way at the rate of Ann's limited link,
  // a third of it uploaded. Returns its id and the file's digest.
  std::pair<std::uint32_t, QByteArray> largeTransferUnderWay(QString const& name) {
    QString const path = ann_.outbox() + QLatin1Char('/') + name;
    QByteArray const digest = writePayload(path, kLargeFile, 56);
    EXPECT_FALSE(digest.isEmpty());
    EXPECT_TRUE(ann_.computer->own(ann_.outbox())) << text(ann_.computer->lastError());
    EXPECT_TRUE(ann_.computer->limitRate(kLargeRate)) << text(ann_.computer->lastError());
    std::uint32_t const transfer = send(path);
    if (transfer == 0) return {0, digest};
    accept();
    EXPECT_TRUE(waitUntil([&] { return records_->uploaded(transfer).value_or(0) >= kLargeFile / 3; }, 120s,
                          "a third of the file is uploaded"))
        << "uploaded: " << records_->uploaded(transfer).value_or(-1);
    return {transfer, digest};
  }

  // A large transfer under way, then an outage that `begin` starts and, two minutes later, `end`
  // ends (`error` says why either failed): both programs stay signed in meanwhile, and the file
  // arrives whole with no click.
  void outageInTheMiddle(QString const& name, std::function<bool()> const& begin,
                         std::function<bool()> const& end, std::function<QString()> const& error) {
    auto const [transfer, digest] = largeTransferUnderWay(name);
    ASSERT_NE(transfer, 0u);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(begin()) << text(error());
    test_wait::runEventLoopFor(kOutage);
    bothStillSignedIn();
    ASSERT_TRUE(end()) << text(error());
    EXPECT_TRUE(arrives(name, digest, 180s))
        << "uploaded " << records_->uploaded(transfer).value_or(-1) << ", downloaded "
        << records_->downloaded(transfer).value_or(-1);
    EXPECT_TRUE(
        waitUntil([&, transfer = transfer] { return records_->status(transfer) == Records::kFinished; }, 30s,
                  "the service records the transfer finished"));
    bothStillSignedIn();
  }

  // Neither program signed out or gave up meanwhile: both still run, and neither shows the
  // sign-in form's alert.
  void bothStillSignedIn() {
    for (User* user : {&ann_, &bea_}) {
      EXPECT_TRUE(user->program->running()) << text(user->name) << "'s program ended";
      EXPECT_FALSE(user->program->log().contains(QStringLiteral("user kicked out")))
          << text(user->name) << " was signed out";
    }
  }

  Bed bed_;
  std::optional<Records> records_;
  User ann_;
  User bea_;
};

// A file sent from one computer is accepted on the other and arrives there byte for byte: the
// recipient's download folder is its own program's business, not the service's.
TEST_F(BedScenarios, aTransferSentFromOneComputerIsAcceptedOnTheOtherAndArrivesWhole) {
  if (HasFatalFailure()) return;
  QString const path = ann_.outbox() + QStringLiteral("/report.bin");
  QByteArray const digest = writePayload(path, 5 * kMiB + 17, 1);
  ASSERT_FALSE(digest.isEmpty());
  ASSERT_TRUE(ann_.computer->own(ann_.outbox()));
  std::uint32_t const transfer = send(path);
  ASSERT_NE(transfer, 0u);
  accept();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(arrives(QStringLiteral("report.bin"), digest, 60s));
  EXPECT_TRUE(bea_.hands->waitForNewest(false, Glyph::finished, Glyph::none).has_value())
      << text(bea_.hands->lastError());
  EXPECT_TRUE(waitUntil([&] { return records_->status(transfer) == Records::kFinished; }, 30s,
                        "the service records the transfer finished"));
}

// The service stops for two minutes in the middle of a large transfer: both programs stay signed
// in, and the transfer finishes by itself once the service is back, with no click.
TEST_F(BedScenarios, aTwoMinuteServiceOutageInTheMiddleOfALargeTransferEndsWithTheFileWhole) {
  if (HasFatalFailure()) return;
  outageInTheMiddle(
      QStringLiteral("outage.bin"), [&] { return bed_.stopService(); }, [&] { return bed_.startService(); },
      [&] { return bed_.lastError(); });
}

// The sender's network is cut for two minutes in the middle of a large transfer: the transfer
// finishes by itself once the link is back, with no click.
TEST_F(BedScenarios, aTwoMinuteCutOfTheSendersLinkInTheMiddleOfALargeTransferEndsWithTheFileWhole) {
  if (HasFatalFailure()) return;
  outageInTheMiddle(
      QStringLiteral("cut.bin"), [&] { return ann_.computer->cut(); },
      [&] { return ann_.computer->restore(); }, [&] { return ann_.computer->lastError(); });
}

// The sender's program is killed (-9) in the middle of a large transfer and started again: within
// five seconds it is signed in and its transfer moves again, and the file arrives whole.
TEST_F(BedScenarios, aKilledSenderIsSignedInAndItsTransferMovesWithinFiveSecondsOfItsRestart) {
  if (HasFatalFailure()) return;
  auto const [transfer, digest] = largeTransferUnderWay(QStringLiteral("killed.bin"));
  ASSERT_NE(transfer, 0u);
  if (HasFatalFailure()) return;
  ann_.program->kill();
  // The restarted program moves the killed one's log aside and begins its own.
  QString const killed_log = ann_.program->log();
  std::int64_t const before = records_->uploaded(transfer).value_or(0);
  ASSERT_TRUE(ann_.program->start()) << text(ann_.program->lastError());
  EXPECT_TRUE(waitUntil(
      [&] {
        QString const log = ann_.program->log();
        return !log.startsWith(killed_log) && log.contains(QStringLiteral(": completed login"));
      },
      5s, "the restarted sender signs in"));
  EXPECT_TRUE(
      waitUntil([&, transfer = transfer] { return records_->uploaded(transfer).value_or(0) > before; }, 5s,
                "the restarted sender's transfer moves"))
      << "uploaded " << records_->uploaded(transfer).value_or(-1) << " of " << kLargeFile << ", " << before
      << " at the kill";
  // The rest at full speed: what arrives is whole.
  ASSERT_TRUE(ann_.computer->limitRate(0)) << text(ann_.computer->lastError());
  EXPECT_TRUE(arrives(QStringLiteral("killed.bin"), digest, 180s));
}

// A service whose lease on a silent device is short (its --away-after): a computer cut off shows
// as away after seconds rather than half a minute.
class BedScenariosWithAShortLease : public BedScenarios {
 protected:
  BedScenariosWithAShortLease() : BedScenarios(Bed::Options{{}, {QStringLiteral("away-after = 6")}}) {}
};

// The sender's link is cut in the middle of a transfer: the recipient, whose conversation with
// her stands open, sees her away and the service holds the transfer waiting for her data; once
// the link is back she is online again and the file arrives whole.
TEST_F(BedScenariosWithAShortLease, aSenderCutOffIsSeenAwayByTheRecipientAndHerTransferWaitsForData) {
  if (HasFatalFailure()) return;
  QString const path = ann_.outbox() + QStringLiteral("/away.bin");
  QByteArray const digest = writePayload(path, 64 * kMiB, 7);
  ASSERT_FALSE(digest.isEmpty());
  ASSERT_TRUE(ann_.computer->own(ann_.outbox())) << text(ann_.computer->lastError());
  ASSERT_TRUE(ann_.computer->limitRate(16'000'000)) << text(ann_.computer->lastError());
  std::uint32_t const transfer = send(path);
  ASSERT_NE(transfer, 0u);
  accept();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitUntil([&] { return records_->downloaded(transfer).value_or(0) >= 8 * kMiB; }, 120s,
                        "bea downloads the first part"));
  auto const sees = [&](Presence presence, char const* what) {
    return bea_.panel->waitToSee([&](QImage const& panel) { return presenceIn(panel) == presence; }, 90s) ||
           (bea_.hands->saveScreen(QString::fromLatin1(what)), false);
  };
  ASSERT_TRUE(sees(Presence::online, "ann-online")) << "bea does not see ann online";

  ASSERT_TRUE(ann_.computer->cut()) << text(ann_.computer->lastError());
  EXPECT_TRUE(sees(Presence::away, "ann-away")) << "bea still sees ann online with her link cut";
  EXPECT_TRUE(waitUntil([&] { return records_->status(transfer) == Records::kWaitingData; }, 60s,
                        "the service holds the transfer waiting for data"))
      << "status " << records_->status(transfer).value_or(-1);

  ASSERT_TRUE(ann_.computer->restore()) << text(ann_.computer->lastError());
  EXPECT_TRUE(sees(Presence::online, "ann-back")) << "bea does not see ann back online";
  ASSERT_TRUE(ann_.computer->limitRate(0)) << text(ann_.computer->lastError());
  EXPECT_TRUE(arrives(QStringLiteral("away.bin"), digest, 120s));
}

// Direct delivery on the bed: the two users' computers reach each other on the switch, so an
// accepted transfer goes straight between their programs; the service's payload store never holds
// its bytes. A route that drops what one computer sends the other stands for a firewall between them
// (both still reach the service).
class DirectScenarios : public BedScenarios {
 protected:
  // Whether the service's payload store holds any file now; watched at every look of a wait.
  bool payloadStored() {
    QDirIterator files(bed_.serviceDataFolder() + QStringLiteral("/blobs"), QDir::Files,
                       QDirIterator::Subdirectories);
    stored_ = stored_ || files.hasNext();
    return stored_;
  }
  bool waitWatching(std::function<bool()> const& done, std::chrono::milliseconds limit, char const* what) {
    return waitUntil([&] { return (payloadStored(), done()); }, limit, what);
  }

  // Each computer drops what it would send the other: a blackhole route in each one's namespace.
  bool blockBetweenTheComputers() {
    for (auto [from, to] :
         {std::pair{ann_.computer, bea_.computer}, std::pair{bea_.computer, ann_.computer}}) {
      test_desktop::RunResult const result = test_desktop::run(
          {"ip", "-n", text(from->netns()), "route", "add", "blackhole", text(to->address()) + "/32"}, 10s);
      if (result.exit_code != 0) {
        ADD_FAILURE() << "ip route: " << result.err;
        return false;
      }
    }
    return true;
  }

  // The bytes each of a user's attempts at a transfer's data moved, as the service keeps its
  // metric events: (method, bytes) in order.
  std::vector<std::pair<std::string, std::int64_t>> attempts(std::uint32_t user, std::uint32_t transfer) {
    std::vector<std::pair<std::string, std::int64_t>> found;
    for (int number = 1; number < 10; ++number) {
      auto const method = records_->value(
          "SELECT data::json->>'transfer_method' FROM metrics WHERE user_id = $1 AND event = 'transfer_end' "
          "AND "
          "data::json->>'transaction' = "
          "$2 AND (data::json->>'attempt_number')::int = $3",
          {std::to_string(user), std::to_string(transfer), std::to_string(number)});
      auto const bytes = records_->value(
          "SELECT data::json->>'bytes_transfered' FROM metrics WHERE user_id = $1 AND event = 'transfer_end' "
          "AND "
          "data::json->>'transaction' = $2 AND (data::json->>'attempt_number')::int = $3",
          {std::to_string(user), std::to_string(transfer), std::to_string(number)});
      if (!method || !bytes) break;
      found.emplace_back(*method, std::stoll(*bytes));
    }
    return found;
  }

  // Ann's link slowed so that the panels' buttons meet the transfer under way; `path` sent to Bea,
  // who accepts it; returns its id once Bea has the first step (0 on failure).
  std::uint32_t sendSlowlyTillAStepArrived(QString const& path) {
    EXPECT_TRUE(ann_.computer->own(ann_.outbox()));
    EXPECT_TRUE(ann_.computer->limitRate(kLargeRate)) << text(ann_.computer->lastError());
    std::uint32_t const transfer = send(path);
    if (transfer == 0) return 0;
    accept();
    if (HasFatalFailure()) return 0;
    bool const stepped = waitWatching([&] { return records_->downloaded(transfer).value_or(0) >= 8 * kMiB; },
                                      120s, "bea receives the first step");
    EXPECT_TRUE(stepped);
    return stepped ? transfer : 0;
  }

  // Ann's link at full speed again: the file arrives in Bea's downloads whole, and the service
  // records the transfer finished.
  void finishesAtFullSpeed(std::uint32_t transfer, QString const& name, QByteArray const& digest) {
    ASSERT_TRUE(ann_.computer->limitRate(0)) << text(ann_.computer->lastError());
    EXPECT_TRUE(
        waitWatching([&] { return digestIfWhole(bea_.downloads() + QLatin1Char('/') + name) == digest; },
                     120s, "the file arrives whole"));
    EXPECT_TRUE(
        waitWatching([&] { return records_->status(transfer) == Records::kFinished; }, 30s, "finished"));
  }

  // Each side's metric events say that every attempt at the transfer's data went straight between
  // the computers.
  void wentStraight(std::uint32_t transfer) {
    for (std::uint32_t user : {ann_.id, bea_.id}) {
      auto const moved = attempts(user, transfer);
      EXPECT_FALSE(moved.empty()) << "user " << user;
      for (auto const& [method, bytes] : moved) EXPECT_EQ(method, "peer-to-peer") << "user " << user;
    }
  }

  bool stored_ = false;
};

// Two computers on one network: an accepted transfer goes straight between them, byte-identical,
// through a pause on the recipient's panel and a resume on the sender's; a second one is declined,
// a third cancelled by its sender while it moves; the service's payload store never holds a byte of
// them, and each side's metric events name the way the data went.
TEST_F(DirectScenarios, aTransferBetweenTwoComputersOnOneNetworkGoesStraightBetweenThem) {
  if (HasFatalFailure()) return;
  QString const path = ann_.outbox() + QStringLiteral("/direct.bin");
  qint64 const size = 48 * kMiB + 3;
  QByteArray const digest = writePayload(path, size, 21);
  QString const declined = ann_.outbox() + QStringLiteral("/declined.bin");
  QString const cancelled = ann_.outbox() + QStringLiteral("/cancelled.bin");
  ASSERT_FALSE(writePayload(declined, 2 * kMiB, 22).isEmpty());
  ASSERT_FALSE(writePayload(cancelled, 48 * kMiB, 23).isEmpty());
  std::uint32_t const transfer = sendSlowlyTillAStepArrived(path);
  ASSERT_NE(transfer, 0u);
  // Bea pauses it on her panel; both panels show it paused; Ann resumes it on hers.
  auto const moving = bea_.hands->waitForNewest(false, Glyph::pause, Glyph::other);
  ASSERT_TRUE(moving.has_value()) << text(bea_.hands->lastError());
  ASSERT_TRUE(bea_.hands->click(moving->top)) << text(bea_.hands->lastError());
  ASSERT_TRUE(waitWatching([&] { return records_->status(transfer) == Records::kPaused; }, 30s, "paused"));
  ASSERT_TRUE(ann_.hands->openConversation()) << text(ann_.hands->lastError());
  auto const paused = ann_.hands->waitForNewest(true, Glyph::resume, Glyph::other);
  ASSERT_TRUE(paused.has_value()) << text(ann_.hands->lastError());
  ASSERT_TRUE(ann_.hands->click(paused->top)) << text(ann_.hands->lastError());
  finishesAtFullSpeed(transfer, QStringLiteral("direct.bin"), digest);
  EXPECT_TRUE(bea_.hands->waitForNewest(false, Glyph::finished, Glyph::none).has_value())
      << text(bea_.hands->lastError());

  // A second transfer, declined on Bea's panel: nothing of it arrives or is stored.
  std::uint32_t const refused = send(declined);
  ASSERT_NE(refused, 0u);
  ASSERT_TRUE(bea_.hands->openConversation()) << text(bea_.hands->lastError());
  auto const offered = bea_.hands->waitForNewest(false, Glyph::other, Glyph::other);
  ASSERT_TRUE(offered.has_value()) << text(bea_.hands->lastError());
  ASSERT_TRUE(bea_.hands->click(offered->bottom)) << text(bea_.hands->lastError());
  EXPECT_TRUE(waitWatching([&] { return records_->status(refused) == Records::kRejected; }, 30s, "declined"));

  // A third, cancelled on Ann's panel while it moves.
  std::uint32_t const stopped = sendSlowlyTillAStepArrived(cancelled);
  ASSERT_NE(stopped, 0u);
  ASSERT_TRUE(ann_.hands->openConversation()) << text(ann_.hands->lastError());
  auto const sending = ann_.hands->waitForNewest(true, Glyph::pause, Glyph::other);
  ASSERT_TRUE(sending.has_value()) << text(ann_.hands->lastError());
  ASSERT_TRUE(ann_.hands->click(sending->bottom)) << text(ann_.hands->lastError());
  EXPECT_TRUE(
      waitWatching([&] { return records_->status(stopped) == Records::kCanceled; }, 30s, "cancelled"));
  EXPECT_FALSE(QFile::exists(bea_.downloads() + QStringLiteral("/cancelled.bin")));
  EXPECT_FALSE(stored_) << "the service's payload store held data of a direct transfer";
  wentStraight(transfer);
}

// A firewall between the two computers (each drops what it would send the other; both still reach
// the service): the transfer goes through the service, arrives whole, and no byte of it went direct.
TEST_F(DirectScenarios, aTransferBetweenComputersThatCannotReachEachOtherGoesThroughTheService) {
  if (HasFatalFailure()) return;
  ASSERT_TRUE(blockBetweenTheComputers());
  QString const path = ann_.outbox() + QStringLiteral("/walled.bin");
  QByteArray const digest = writePayload(path, 12 * kMiB + 5, 31);
  ASSERT_TRUE(ann_.computer->own(ann_.outbox()));
  std::uint32_t const transfer = send(path);
  ASSERT_NE(transfer, 0u);
  accept();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(arrives(QStringLiteral("walled.bin"), digest, 60s));
  EXPECT_TRUE(waitUntil([&] { return records_->status(transfer) == Records::kFinished; }, 30s, "finished"));
  EXPECT_TRUE(ann_.program->log().contains(QStringLiteral("cannot be reached")))
      << "the sender did not try the direct link first";
  for (std::uint32_t user : {ann_.id, bea_.id})
    for (auto const& [method, bytes] : attempts(user, transfer)) EXPECT_EQ(method, "cloud-buffering");
}

// A stranger on the same network (a third computer on the switch) knocks at the recipient's
// listener while a transfer moves straight between the two computers: with a certificate of its
// own and the transfer's secret, with the sender's key pair (copied off her computer) replaying the
// secret her link already used, and with her pair and a secret that is not the transfer's. It reads
// nothing, and the transfer finishes straight between the two, byte-identical.
TEST_F(DirectScenarios, aStrangerKnockingAtTheRecipientsListenerDuringADirectTransferReadsNothing) {
  if (HasFatalFailure()) return;
  Computer* const stranger = bed_.addComputer(QStringLiteral("eve"));
  ASSERT_NE(stranger, nullptr) << text(bed_.lastError());
  QString const path = ann_.outbox() + QStringLiteral("/knocked.bin");
  QByteArray const digest = writePayload(path, 48 * kMiB + 11, 51);
  ASSERT_FALSE(digest.isEmpty());
  std::uint32_t const transfer = sendSlowlyTillAStepArrived(path);
  ASSERT_NE(transfer, 0u);

  // What a stranger might have learnt: the round's secret, where Bea listens, Ann's key pair.
  auto const secret = records_->value(
      "SELECT direct_secret FROM transfers WHERE id = $1 AND direct_state = 1", {std::to_string(transfer)});
  ASSERT_TRUE(secret && !secret->empty()) << "the transfer does not move straight between the computers";
  auto const registered = records_->value("SELECT candidates FROM direct_endpoints WHERE user_id = $1",
                                          {std::to_string(bea_.id)});
  ASSERT_TRUE(registered.has_value()) << "bea's listener is not registered";
  QString port;
  for (auto const& candidate : QJsonDocument::fromJson(QByteArray::fromStdString(*registered)).array())
    if (candidate.toString().startsWith(bea_.computer->address() + QLatin1Char(':')))
      port = candidate.toString().section(QLatin1Char(':'), -1);
  ASSERT_FALSE(port.isEmpty()) << "bea listens on no address of the bed: " << *registered;
  QDirIterator kept(ann_.computer->home(), {QStringLiteral("peer_identity.pem")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
  ASSERT_TRUE(kept.hasNext()) << "ann's key pair is not in her home";
  QString const copied = stranger->home() + QStringLiteral("/ann.pem");
  ASSERT_TRUE(QFile::copy(kept.next(), copied));
  ASSERT_TRUE(stranger->own(copied)) << text(stranger->lastError());

  QString const number = QString::number(transfer);
  struct Knock {
    char const* what;
    QString transfer, secret, pair;
  };
  for (Knock const& knock :
       {Knock{"its own certificate", number, QString::fromStdString(*secret), QStringLiteral("own")},
        Knock{"ann's pair, the used secret", number, QString::fromStdString(*secret), copied},
        Knock{"ann's pair, a secret not the transfer's", number, QString(secret->size(), QLatin1Char('7')),
              copied}}) {
    test_desktop::RunResult const knocked =
        stranger->run({QStringLiteral(PELORIN_PEER_KNOCKER_PATH), bea_.computer->address(), port,
                       knock.transfer, knock.secret, knock.pair},
                      30s);
    EXPECT_EQ(knocked.exit_code, 0) << knock.what << ": " << knocked.err;
    EXPECT_EQ(knocked.out, "handshake=1 answered=0 closed=1\n") << knock.what;
  }

  finishesAtFullSpeed(transfer, QStringLiteral("knocked.bin"), digest);
  EXPECT_FALSE(stored_) << "the service's payload store held data of the direct transfer";
  wentStraight(transfer);
}

// The direct link cut in the middle (a firewall put up between the two computers after the first
// confirmed step): the transfer finishes through the service, byte-identical, and the service's
// records of each side's attempts show at most one step moved twice.
TEST_F(DirectScenarios, aDirectLinkCutInTheMiddleFinishesThroughTheServiceWithAtMostOneStepAgain) {
  if (HasFatalFailure()) return;
  QString const path = ann_.outbox() + QStringLiteral("/cut.bin");
  qint64 const size = 64 * kMiB + 9;
  QByteArray const digest = writePayload(path, size, 41);
  std::uint32_t const transfer = sendSlowlyTillAStepArrived(path);
  ASSERT_NE(transfer, 0u);
  ASSERT_TRUE(blockBetweenTheComputers());
  EXPECT_TRUE(arrives(QStringLiteral("cut.bin"), digest, 180s))
      << "uploaded " << records_->uploaded(transfer).value_or(-1) << ", downloaded "
      << records_->downloaded(transfer).value_or(-1);
  EXPECT_TRUE(waitUntil([&] { return records_->status(transfer) == Records::kFinished; }, 30s, "finished"));
  // Both programs post their metric events as they go; the last ones once the transfer ended.
  std::int64_t const step = 8 * kMiB;
  for (std::uint32_t user : {ann_.id, bea_.id}) {
    // Each attempt's event is posted as it ends, the service's last one a moment after the
    // transfer: wait for the attempts to cover the file, not only for two of them.
    std::vector<std::pair<std::string, std::int64_t>> moved;
    std::int64_t total = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
          moved = attempts(user, transfer);
          total = 0;
          for (auto const& [method, bytes] : moved) total += bytes;
          return moved.size() >= 2 && moved.back().first == "cloud-buffering" && total >= size;
        },
        30s, "both ways of the data are recorded"));
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(moved.front().first, "peer-to-peer") << "user " << user;
    EXPECT_EQ(moved.back().first, "cloud-buffering") << "user " << user;
    EXPECT_GE(total, size) << "user " << user;
    EXPECT_LE(total, size + step) << "user " << user << ": more than one step moved twice";
  }
}

}  // namespace
