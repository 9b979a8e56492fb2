// Two machines on one network service, each program driven as its user drives it: the real
// pelorin-service on a private PostgreSQL, and real programs with homes of their own and no
// folder in common, each reaching the service over a link of its own (a loopback relay whose
// speed the test sets, as a slow network would). Everything a user does is a click or a key of
// xdotool on the harness's screen; everything checked is what the panels show, the files that
// arrive and the service's records.
//
// The files are small (a few MiB at most) so that the test stays short: a large file moves only in
// the benchmark (bench_network).
#include <test_desktop/DesktopHarness.h>
#include <test_desktop/PanelOnScreen.h>
#include <test_desktop/PanelUser.h>
#include <test_desktop/RunningProgram.h>
#include <test_postgres/Cluster.h>
#include <test_service/Records.h>
#include <test_service/ServiceLink.h>
#include <test_service/ServiceProcess.h>

#include <PelorinApp/PAAddressBookSettings.h>
#include <PelorinApp/PAUserPrefs.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using test_desktop::DesktopHarness;
using test_desktop::Glyph;
using test_desktop::NewestButtons;
using test_desktop::PanelOnScreen;
using test_desktop::PanelUser;
using test_desktop::RunningProgram;

namespace {

using namespace std::chrono_literals;
using test_service::Records;
using test_wait::waitUntil;

std::string text(const QString& value) { return value.toStdString(); }

const QString kPassword = QStringLiteral("net-pass-1");

constexpr int kWaitingAccept = Records::kWaitingAccept;
constexpr int kFinished = Records::kFinished;
constexpr int kCanceled = Records::kCanceled;
constexpr int kRejected = Records::kRejected;
constexpr int kPaused = Records::kPaused;

// Bytes no other file of the test holds: a pattern of the seed and the position.
QByteArray payload(int size, int seed) {
  QByteArray bytes(size, Qt::Uninitialized);
  quint32 value = 2166136261u ^ static_cast<quint32>(seed);
  for (int i = 0; i < size; ++i) {
    value = value * 16777619u + static_cast<quint32>(i);
    bytes[i] = static_cast<char>(value >> 24);
  }
  return bytes;
}

QString writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
  return path;
}

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A folder as relative paths ("inner/", "inner/two.bin") with each file's bytes; empty when it is
// missing.
std::map<QString, QByteArray> tree(const QString& folder) {
  std::map<QString, QByteArray> entries;
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString relative = QDir(folder).relativeFilePath(path);
    if (it.fileInfo().isDir()) {
      entries[relative + QLatin1Char('/')] = {};
    } else {
      entries[relative] = contents(path);
    }
  }
  return entries;
}

// One machine: a program with its own home (its downloads, its preferences, its service folder
// unused) on its own link to the service.
struct Machine {
  QString name;
  QString email;
  uint32_t user_id = 0;
  std::unique_ptr<test_service::ServiceLink> link;
  std::unique_ptr<RunningProgram> program;
  std::unique_ptr<PanelOnScreen> panel;
  std::unique_ptr<PanelUser> user;

  QString downloads() const { return program->home() + QStringLiteral("/Downloads"); }
  QString outbox() const { return program->home() + QStringLiteral("/outbox"); }
};

class NetworkProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness.startTrayer()) << text(harness.lastError());
    ASSERT_TRUE(harness.startKeyring()) << text(harness.lastError());
    database_ = test_postgres::Cluster::shared().create_database();
    records_.emplace(database_);
    service_.emplace(std::vector<std::string>{"--database", database_, "--data-folder",
                                              text(harness.home() + QStringLiteral("/service-data")),
                                              "--listen", "127.0.0.1:0"});
    ASSERT_TRUE(service_->listening()) << service_->errors();
  }
  void TearDown() override {
    if (!HasFailure()) return;
    for (Machine* machine : machines_) {
      std::printf("%s's output:\n%s\n%s's log:\n%s\n", qPrintable(machine->name),
                  qPrintable(machine->program->output()), qPrintable(machine->name),
                  qPrintable(machine->program->log()));
    }
    std::printf("the service's log:\n%s\n", service_ ? service_->errors().c_str() : "");
  }

  // How a program reaches the service through a port of 127.0.0.1, pinning its certificate.
  QStringList serviceEnvironment(unsigned short port) const {
    return {QStringLiteral("PELORIN_SERVICE_URL=https://127.0.0.1:%1").arg(port),
            QStringLiteral("PELORIN_SERVICE_FINGERPRINT=") + QString::fromStdString(service_->fingerprint())};
  }

  // How a machine's user came to the account.
  enum class Account {
    registered_here,       // registered now (by the framework's peer program), password in the keyring
    registered_elsewhere,  // registered before: the password in the keyring
    signed_in_elsewhere,   // another machine of the test keeps it in the harness's one keyring
  };

  // A program with its own home and its own link to the service, signed in to the account from
  // the keyring at its start, as by a user who signed in before.
  void setUpMachine(Machine& machine, const QString& name, const QString& email, const QString& first,
                    Account account = Account::registered_here) {
    machine.name = name;
    machine.email = email;
    machine.link = std::make_unique<test_service::ServiceLink>(service_->port());
    RunningProgram::Options options;
    options.program = QStringLiteral(PELORIN_PROGRAM_PATH);
    options.home = harness.home() + QLatin1Char('/') + name;
    options.service_folder = options.home + QStringLiteral("/unused-service-folder");
    options.environment = serviceEnvironment(machine.link->port());
    machine.program = std::make_unique<RunningProgram>(options);
    machine.panel = std::make_unique<PanelOnScreen>(*machine.program);
    machine.user = std::make_unique<PanelUser>(*machine.program, *machine.panel, name,
                                               QStringLiteral("network-program"));
    machines_.push_back(&machine);
    if (account == Account::registered_here) {
      QString error;
      machine.user_id = RunningProgram::registerAccount(
          QStringLiteral(PELORIN_E2E_PEER_PATH), options.service_folder, email, kPassword, first,
          QStringLiteral("Net"), &error, serviceEnvironment(service_->port()));
      ASSERT_NE(machine.user_id, 0u) << text(error);
    }
    if (account == Account::signed_in_elsewhere) {
      ASSERT_TRUE(machine.program->setPreference(PAPrefKeys::user_email.key(), email));
      ASSERT_TRUE(machine.program->setPreference(PAPrefKeys::first_launch.key(), QStringLiteral("0")));
    } else {
      ASSERT_TRUE(machine.program->storeAccount(email, kPassword)) << text(machine.program->lastError());
    }
    // The address book's question was answered before: asked after the sign-in, it could open over
    // a panel at any moment of the test and hold its clicks.
    ASSERT_TRUE(machine.program->setPreference(
        PAPrefKeys::addressbook_consent.key(),
        PAAddressBookSettings::consentText(PAAddressBookSettings::Consent::denied)));
    // Each machine's link is the test's relay to the service: its transfers go through the service,
    // as a user's who turned direct transfers off.
    ASSERT_TRUE(machine.program->setPreference(PAPrefKeys::direct_transfers.key(), QStringLiteral("0")));
  }
  void start(Machine& machine) {
    ASSERT_TRUE(machine.program->start()) << text(machine.program->lastError());
  }
  void waitSignedIn(Machine& machine) {
    ASSERT_TRUE(machine.program->waitUntilDocked()) << text(machine.program->lastError());
    ASSERT_TRUE(machine.program->waitForLog(QStringLiteral(": completed login")))
        << text(machine.name) << " never signed in";
  }

  // Closes the machine's panel if it is open (a click on its icon).
  void closePanel(Machine& machine) {
    ASSERT_TRUE(machine.user->closePanel()) << text(machine.user->lastError());
  }

  // The user picks files in the file manager and chooses "Send with Pelorin": the composer opens
  // with them; they type the recipient's address, Return makes it a token, and SEND sends. With
  // `choose`, they type a name instead, and Down and Return take the one result. Returns the
  // transfer's id in the service's records (0: nothing was sent).
  uint32_t send(Machine& from, const QStringList& paths, const QString& to, bool choose = false) {
    for (Machine* machine : machines_) {
      if (machine != &from) closePanel(*machine);
    }
    const uint32_t before = records_->newestSent(from.user_id);
    uint32_t sent = 0;
    const bool done = from.user->send(
        paths, to,
        [&] {
          const uint32_t newest = records_->newestSent(from.user_id);
          if (newest > before) sent = newest;
          return sent != 0;
        },
        choose);
    EXPECT_TRUE(done) << text(from.user->lastError());
    return sent;
  }

  // The machine's panel on its conversation with the other machine's user (the people list's only
  // row), every other panel closed, holding still.
  void openConversation(Machine& machine) {
    for (Machine* other : machines_) closePanel(*other);
    ASSERT_TRUE(machine.user->openConversation()) << text(machine.user->lastError());
  }

  // Waits until the newest bubble's buttons in the open conversation show these glyphs
  // (Glyph::none for the bottom: a single button or mark).
  NewestButtons waitForNewest(Machine& machine, bool own, Glyph top, Glyph bottom,
                              std::chrono::milliseconds limit = 30s) {
    const auto seen = machine.user->waitForNewest(own, top, bottom, limit);
    EXPECT_TRUE(seen.has_value()) << text(machine.user->lastError());
    return seen.value_or(NewestButtons{});
  }

  // A click on a button of the newest bubble of the open conversation.
  void clickButton(Machine& machine, const std::optional<QPoint>& button) {
    ASSERT_TRUE(machine.user->click(button)) << text(machine.user->lastError());
  }

  // The machine's device id, as its log names it when its program starts on the service.
  static std::string deviceOf(Machine& machine) {
    static const QRegularExpression device(QStringLiteral("state on the service at \\S+, device (\\S+) "));
    return text(device.match(machine.program->log()).captured(1));
  }

  bool waitForStatus(uint32_t transfer, int status, std::chrono::milliseconds limit = 30s) {
    return waitUntil([&] { return records_->status(transfer) == std::optional<int>(status); }, limit,
                     "the service records the status");
  }

  DesktopHarness& harness = DesktopHarness::instance();
  std::string database_;
  std::optional<Records> records_;
  std::optional<test_service::ServiceProcess> service_;
  std::vector<Machine*> machines_;
  // The machines of the test (its body keeps references; the failure's report reads them after it).
  std::vector<std::unique_ptr<Machine>> owned_;
  Machine& newMachine() { return *owned_.emplace_back(std::make_unique<Machine>()); }
};

TEST_F(NetworkProgramTest, twoMachinesExchangeAFileAndAFolderAndEveryActionOfThePanelShowsOnBothSides) {
  Machine& ann = newMachine();
  Machine& bea = newMachine();
  setUpMachine(ann, QStringLiteral("ann"), QStringLiteral("ann@example.org"), QStringLiteral("Ann"));
  setUpMachine(bea, QStringLiteral("bea"), QStringLiteral("bea@example.org"), QStringLiteral("Bea"));
  if (HasFatalFailure()) return;
  start(ann);
  start(bea);
  waitSignedIn(ann);
  waitSignedIn(bea);
  if (HasFatalFailure()) return;

  // A file and a folder in one send, accepted by Bea: both arrive byte for byte.
  const QString report =
      writeFile(ann.outbox() + QStringLiteral("/report.bin"), payload(1024 * 1024 + 17, 1));
  const QString album = ann.outbox() + QStringLiteral("/album");
  writeFile(album + QStringLiteral("/one.txt"), payload(300 * 1000, 2));
  writeFile(album + QStringLiteral("/inner/two.bin"), payload(700 * 1000, 3));
  writeFile(album + QStringLiteral("/inner/empty.txt"), {});
  const uint32_t both = send(ann, {report, album}, bea.email);
  ASSERT_NE(both, 0u);
  openConversation(bea);
  if (HasFatalFailure()) return;
  NewestButtons offered = waitForNewest(bea, false, Glyph::other, Glyph::other);
  clickButton(bea, offered.top);
  ASSERT_TRUE(waitUntil(
      [&] {
        return contents(bea.downloads() + QStringLiteral("/report.bin")) == contents(report) &&
               tree(bea.downloads() + QStringLiteral("/album")) == tree(album);
      },
      60s, "the file and the folder arrive whole"))
      << "Bea's downloads: " << tree(bea.downloads()).size() << " entries";
  EXPECT_EQ(tree(album).size(), 4u);
  waitForNewest(bea, false, Glyph::finished, Glyph::none);
  EXPECT_TRUE(waitForStatus(both, kFinished));
  openConversation(ann);
  waitForNewest(ann, true, Glyph::finished, Glyph::none);

  // A file Bea declines: neither side keeps it.
  const QString declined = writeFile(ann.outbox() + QStringLiteral("/declined.bin"), payload(200 * 1000, 4));
  const uint32_t refused = send(ann, {declined}, bea.email);
  ASSERT_NE(refused, 0u);
  openConversation(bea);
  offered = waitForNewest(bea, false, Glyph::other, Glyph::other);
  clickButton(bea, offered.bottom);
  waitForNewest(bea, false, Glyph::canceled, Glyph::none);
  EXPECT_TRUE(waitForStatus(refused, kRejected));
  EXPECT_FALSE(QFile::exists(bea.downloads() + QStringLiteral("/declined.bin")));
  openConversation(ann);
  waitForNewest(ann, true, Glyph::canceled, Glyph::none);

  // On a slow link Ann's upload takes a while: she pauses it, and both panels show it paused; she
  // resumes it, and Bea is offered it again; she cancels it, and both show it canceled.
  ann.link->set_rate(16 * 1024);
  const QString slow = writeFile(ann.outbox() + QStringLiteral("/slow.bin"), payload(1024 * 1024, 5));
  const uint32_t paced = send(ann, {slow}, bea.email);
  ASSERT_NE(paced, 0u);
  openConversation(ann);
  NewestButtons running = waitForNewest(ann, true, Glyph::pause, Glyph::other);
  clickButton(ann, running.top);
  waitForNewest(ann, true, Glyph::resume, Glyph::other);
  EXPECT_TRUE(waitForStatus(paced, kPaused));
  openConversation(bea);
  waitForNewest(bea, false, Glyph::resume, Glyph::other);
  openConversation(ann);
  const NewestButtons paused = waitForNewest(ann, true, Glyph::resume, Glyph::other);
  clickButton(ann, paused.top);
  running = waitForNewest(ann, true, Glyph::pause, Glyph::other);
  EXPECT_TRUE(waitForStatus(paced, kWaitingAccept));
  openConversation(bea);
  waitForNewest(bea, false, Glyph::other, Glyph::other);
  openConversation(ann);
  running = waitForNewest(ann, true, Glyph::pause, Glyph::other);
  clickButton(ann, running.bottom);
  waitForNewest(ann, true, Glyph::canceled, Glyph::none);
  EXPECT_TRUE(waitForStatus(paced, kCanceled));
  ann.link->set_rate(0);
  openConversation(bea);
  waitForNewest(bea, false, Glyph::canceled, Glyph::none);
  EXPECT_FALSE(QFile::exists(bea.downloads() + QStringLiteral("/slow.bin")));

  // On Bea's slow link her download takes a while: she pauses it, and both panels show it paused;
  // she resumes it, and the file arrives whole, both panels showing it finished.
  const QString big = writeFile(ann.outbox() + QStringLiteral("/big.bin"), payload(768 * 1024 + 5, 7));
  const uint32_t fetched = send(ann, {big}, bea.email);
  ASSERT_NE(fetched, 0u);
  bea.link->set_rate(16 * 1024);
  openConversation(bea);
  offered = waitForNewest(bea, false, Glyph::other, Glyph::other);
  clickButton(bea, offered.top);
  running = waitForNewest(bea, false, Glyph::pause, Glyph::other);
  clickButton(bea, running.top);
  waitForNewest(bea, false, Glyph::resume, Glyph::other);
  EXPECT_TRUE(waitForStatus(fetched, kPaused));
  openConversation(ann);
  waitForNewest(ann, true, Glyph::resume, Glyph::other);
  openConversation(bea);
  const NewestButtons held = waitForNewest(bea, false, Glyph::resume, Glyph::other);
  clickButton(bea, held.top);
  waitForNewest(bea, false, Glyph::pause, Glyph::other);
  bea.link->set_rate(0);
  EXPECT_TRUE(
      waitUntil([&] { return contents(bea.downloads() + QStringLiteral("/big.bin")) == contents(big); }, 60s,
                "the resumed download arrives whole"))
      << "Bea's big.bin: " << contents(bea.downloads() + QStringLiteral("/big.bin")).size() << " bytes";
  waitForNewest(bea, false, Glyph::finished, Glyph::none);
  EXPECT_TRUE(waitForStatus(fetched, kFinished));
  openConversation(ann);
  waitForNewest(ann, true, Glyph::finished, Glyph::none);

  EXPECT_EQ(ann.program->terminate(), std::optional<int>(0));
  EXPECT_EQ(bea.program->terminate(), std::optional<int>(0));
}

// Two machines signed in to one account: each is the other's device, and a file sent from one to
// the other through the composer (the device is among the results of its name) arrives there.
TEST_F(NetworkProgramTest, twoMachinesOnOneAccountSeeEachOtherAsDevicesAndSendToThemselves) {
  Machine& desk = newMachine();
  Machine& laptop = newMachine();
  // Cy signed up on her phone (the framework's peer program, straight on the service), which she
  // named so; then she signed in on her desk and on her laptop.
  const auto phone = test_desktop::run(
      {PELORIN_E2E_PEER_PATH, text(harness.home() + QStringLiteral("/phone")),
       text(harness.home() + QStringLiteral("/phone/unused-service-folder"))},
      60s, text(QStringLiteral("register cy@example.org %1 Cy Net\nrename Phone\n").arg(kPassword)), [&] {
        std::vector<std::string> entries;
        for (const QString& entry : serviceEnvironment(service_->port())) entries.push_back(text(entry));
        return entries;
      }());
  ASSERT_NE(phone.out.find("ok 1 "), std::string::npos) << phone.out << phone.err;
  ASSERT_NE(phone.out.find("\nok\n"), std::string::npos) << "the phone was not renamed: " << phone.out;
  setUpMachine(desk, QStringLiteral("desk"), QStringLiteral("cy@example.org"), QStringLiteral("Cy"),
               Account::registered_elsewhere);
  setUpMachine(laptop, QStringLiteral("laptop"), QStringLiteral("cy@example.org"), QStringLiteral("Cy"),
               Account::signed_in_elsewhere);
  if (HasFatalFailure()) return;
  desk.user_id = laptop.user_id =
      static_cast<uint32_t>(std::stoul(phone.out.substr(phone.out.find("ok 1 ") + 5)));
  start(desk);
  start(laptop);
  waitSignedIn(desk);
  waitSignedIn(laptop);
  if (HasFatalFailure()) return;
  // Each is a device of the account in the service's records.
  const std::string cy = std::to_string(desk.user_id);
  const std::string desk_device = deviceOf(desk);
  const std::string laptop_device = deviceOf(laptop);
  ASSERT_FALSE(desk_device.empty() || laptop_device.empty());
  ASSERT_NE(desk_device, laptop_device);
  for (const std::string& device : {desk_device, laptop_device}) {
    EXPECT_TRUE(waitUntil(
        [&] {
          return records_->value("SELECT count(*) FROM devices WHERE user_id = $1 AND device_id = $2",
                                 {cy, device}) == std::optional<std::string>("1");
        },
        30s, "the service knows the device"));
  }

  // A device is named after its host: both are, here.
  const QString device_name = QSysInfo::machineHostName().toLower();
  ASSERT_FALSE(device_name.isEmpty());
  const QString file =
      writeFile(desk.outbox() + QStringLiteral("/to-myself.bin"), payload(512 * 1024 + 3, 6));
  const uint32_t sent = send(desk, {file}, device_name, true);
  ASSERT_NE(sent, 0u);
  // To the other device.
  const std::string id = std::to_string(sent);
  EXPECT_EQ(records_->value("SELECT sender_device FROM transfers WHERE id = $1", {id}), desk_device);
  EXPECT_EQ(records_->value("SELECT recipient_device FROM transfers WHERE id = $1", {id}), laptop_device);

  openConversation(laptop);
  if (HasFatalFailure()) return;
  const NewestButtons offered = waitForNewest(laptop, false, Glyph::other, Glyph::other);
  clickButton(laptop, offered.top);
  ASSERT_TRUE(waitUntil(
      [&] { return contents(laptop.downloads() + QStringLiteral("/to-myself.bin")) == contents(file); }, 60s,
      "the file arrives whole on the other device"));
  EXPECT_FALSE(QFile::exists(desk.downloads() + QStringLiteral("/to-myself.bin")));
  waitForNewest(laptop, false, Glyph::finished, Glyph::none);
  EXPECT_TRUE(waitForStatus(sent, kFinished));
  openConversation(desk);
  waitForNewest(desk, true, Glyph::finished, Glyph::none);

  EXPECT_EQ(desk.program->terminate(), std::optional<int>(0));
  EXPECT_EQ(laptop.program->terminate(), std::optional<int>(0));
}

}  // namespace
