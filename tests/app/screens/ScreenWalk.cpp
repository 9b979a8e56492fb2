/*
 * Drives the app's main controller on a test core with fake services, and photographs its windows
 * while checking their layout. SetUp adds the user. A test may then add peers and files, starts
 * the controller in one of three ways, lets it settle or poll, and shoots. Checks run on every
 * shoot, but pictures are written only when PELORIN_SCREENS_DIR is set. Peers act through states
 * of their own, which TearDown frees after the controller is gone.
 */
#include "ScreenWalk.h"

#include "LayoutCheck.h"

#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PAViewController.h>
#include <PelorinApp/PAWindowController.h>
#include <PelorinApp/PelorinKeychain.h>
#include <PelorinSettings/PelorinSettingsWindow.h>
#include <Vorn/PelorinConnectionManager.h>
#include <platform/desktop/FakeTrayHost.h>
#include <vorn/testing.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <chrono>

using namespace std::chrono_literals;

namespace screens {
namespace {

// Shared by the user and all peers, so newState can sign in any of them from the email alone.
const char kPassword[] = "secret-pass";
// Room around a window for the window manager's frame, and above it for the title bar.
constexpr int kFrameMargin = 8;
constexpr int kTitleBarMargin = 40;

// Gives UTF-8, which is what both the core calls and the test messages are fed with.
std::string text(const QString& value) { return value.toStdString(); }

// The popups, menus and tooltips open now.
QList<QWidget*> openPopups() {
  QList<QWidget*> popups;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // windowType() leaves out the other window flags, so a frameless popup still compares equal to
    // Qt::Popup.
    const Qt::WindowType type = window->windowType();
    if (window->isVisible() && (type == Qt::Popup || type == Qt::ToolTip)) popups.append(window);
  }
  return popups;
}

// Where `name` goes in PELORIN_SCREENS_DIR, or empty when no pictures are asked for.
QString picturePath(const QString& name) {
  const QString folder = qEnvironmentVariable("PELORIN_SCREENS_DIR");
  if (folder.isEmpty()) return {};
  QDir().mkpath(folder);
  return QDir(folder).filePath(name + QStringLiteral(".png"));
}

}  // namespace

void ScreenWalk::SetUp() {
  // The base fixture comes first, because adding the user below needs its core.
  ControllerOnCore::SetUp();
  vorn::testing::NewUser self;
  self.fullname = "Ada Lovelace";
  self.email = "ada@example.org";
  self.password = kPassword;
  self_id_ = vorn::testing::add_user(core(), self);
  ASSERT_NE(self_id_, 0u);
  self_email_ = QString::fromStdString(self.email);
}

void ScreenWalk::trayInTheTopRightCorner() {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The 22 × 22 icon starts 30 columns before the screen's last one, so it ends 9 columns short of
  // it, 2 rows below the top.
  tray_->icon->geometry = QRect(screen.right() - 30, screen.top() + 2, 22, 22);
}

void ScreenWalk::TearDown() {
  // The shared settings window goes with the controller that opened it, before the framework.
  if (PelorinSettingsWindow::hasSharedInstance()) PelorinSettingsWindow::dropSharedInstance();
  // The controller goes before the states and the core. The events it leaves behind are then run
  // while the core is still there.
  controller_.reset();
  test_wait::runPostedEvents();
  for (auto& peer : peers_) vorn_free(peer->state);
  peers_.clear();
  // This state exists only if a test called favourite.
  if (self_device_) vorn_free(self_device_);
  ControllerOnCore::TearDown();
}

PAMainController& ScreenWalk::start() {
  controller_ = std::make_unique<PAMainController>(&app_delegate_, fakeServices(&factory_));
  settleAll();
  return *controller_;
}

PAMainController& ScreenWalk::startFromMenu() {
  controller_ = std::make_unique<PAMainController>(&app_delegate_, fakeServices(&factory_));
  // The panel is asked for before anything settles, so the first start and the opening panel
  // settle together.
  controller_->handleShowPanel();
  settleAll();
  return *controller_;
}

PAMainController& ScreenWalk::startSignedIn() {
  // The stored email and password have to be in place before start() creates the controller, so
  // that it can find them when it signs in.
  PAUserPrefs::sharedInstance()->setPref(self_email_, PAPrefKeys::user_email);
  keyring_->write(PelorinKeychain::accountKey(self_email_), QString::fromLatin1(kPassword),
                  [](const platform::Keychain::Result&) {});
  start();
  // Each round advances the time by 350 ms, so the sign-in gets at most 40 × 350 ms = 14 s. A
  // failure is recorded below, but the test goes on.
  for (int i = 0; i < 40 && !PelorinConnectionManager::sharedInstance()->connected(); ++i) settleAll();
  EXPECT_TRUE(PelorinConnectionManager::sharedInstance()->connected()) << "never signed in";
  poll();
  return *controller_;
}

// Runs what is queued, then moves the time on in two steps, so that work begun in the first can go
// on in the second. The last flush takes up what these steps have queued.
void ScreenWalk::settleAll() {
  flushQueue();
  advance(100ms);
  advance(250ms);
  flushQueue();
}

// Posted events run after each tick, so one tick's results are delivered before the next tick.
// What they set going settles once at the end.
void ScreenWalk::poll(int ticks) {
  for (int i = 0; i < ticks; ++i) {
    tick();
    test_wait::runPostedEvents();
  }
  settleAll();
}

// Valid only after one of the start methods, since there is no controller before.
QWidget* ScreenWalk::panel() const { return controller_->window_controller()->window(); }

// Checks the live widgets first and then grabs the window, so the rows are compared with the same
// picture that is saved. Faults do not end the function: the picture is still written and can be
// looked at. With expect.rows at 0 the content check is left out altogether.
void ScreenWalk::shoot(const QString& name, QWidget* window, Expect expect) {
  ASSERT_NE(window, nullptr) << name.toStdString();
  test_wait::runPostedEvents();
  EXPECT_TRUE(window->isVisible()) << name.toStdString() << " is not on screen";
  QStringList faults = layoutFaults(*window, expect.size);
  faults << screenFaults(*window);
  for (QWidget* popup : openPopups()) {
    // The window may itself be a popup, and its place on the screen has been checked above.
    if (popup != window) faults << screenFaults(*popup);
  }
  // grab() paints the window's own widgets, so neither its frame nor other windows over it appear.
  const QImage picture = window->grab().toImage();
  if (expect.rows > 0) faults << contentFaults(*window, picture, expect.rows);
  EXPECT_TRUE(faults.isEmpty()) << name.toStdString() << ":\n  " << text(faults.join(QStringLiteral("\n  ")));
  const QString path = picturePath(name);
  if (path.isEmpty()) return;
  EXPECT_TRUE(picture.save(path)) << "cannot write " << text(path);
}

// Takes a piece of the real screen, with everything that overlaps there, and checks no layout. The
// area is clipped to the primary screen.
void ScreenWalk::shootScreen(const QString& name, const QRect& area) {
  test_wait::runPostedEvents();
  const QString path = picturePath(name);
  if (path.isEmpty()) return;
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect shown = area.intersected(screen->geometry());
  const QImage picture = screen->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height()).toImage();
  EXPECT_TRUE(picture.save(path)) << "cannot write " << text(path);
}

void ScreenWalk::shootFramed(const QString& name, QWidget* window) {
  ASSERT_NE(window, nullptr) << name.toStdString();
  // The frame is the window manager's to draw once the window is mapped; Qt is not always told its
  // extent, so the picture takes a margin around the window that holds a title bar.
  test_wait::runEventLoopFor(1s);
  const QString folder = qEnvironmentVariable("PELORIN_SCREENS_DIR");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  // A window of 200 × 100 gives a picture of 216 × 148: 8 on the left, the right and below, and 40
  // above.
  const QRect frame =
      window->geometry().adjusted(-kFrameMargin, -kTitleBarMargin, kFrameMargin, kFrameMargin);
  const QImage picture =
      window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
  EXPECT_TRUE(picture.save(QDir(folder).filePath(name + QStringLiteral(".png"))))
      << "cannot write " << text(name) << " to " << text(folder);
}

// The email is made from the name in lower case with dots for spaces, so "Two Words" becomes
// two.words. Names must differ, or two peers would share an email and a device folder. The
// returned reference stays good when more peers are added, because the vector holds pointers.
ScreenWalk::Peer& ScreenWalk::addPeer(const QString& fullname) {
  auto peer = std::make_unique<Peer>();
  peer->name = fullname;
  const QString email =
      fullname.toLower().replace(QLatin1Char(' '), QLatin1Char('.')) + QStringLiteral("@example.org");
  vorn::testing::NewUser user;
  user.fullname = text(fullname);
  user.email = text(email);
  user.password = kPassword;
  peer->id = vorn::testing::add_user(core(), user);
  EXPECT_NE(peer->id, 0u) << text(fullname);
  EXPECT_EQ(vorn::testing::add_contact(core(), self_id_, peer->id), 1);
  peer->state = newState(email);
  peers_.push_back(std::move(peer));
  return *peers_.back();
}

// Makes a signed-in state with folders of its own, named after the email. The folders are created
// before the state is given their paths. The caller keeps the state, and TearDown frees it.
vorn_State* ScreenWalk::newState(const QString& email) {
  const QString home = dir_.filePath(QStringLiteral("devices/%1").arg(email));
  for (const char* sub : {"downloads", "persistent", "cache"})
    QDir().mkpath(home + QLatin1Char('/') + QLatin1String(sub));
  vorn_State* state =
      vorn_new(false, text(home + QStringLiteral("/downloads")), text(home + QStringLiteral("/persistent")),
               text(home + QStringLiteral("/cache")), true, 500ull << 20);
  EXPECT_EQ(vorn_login(state, text(email), kPassword, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt),
            1)
      << text(email);
  return state;
}

void ScreenWalk::favourite(const Peer& peer) {
  // The user's second state is made on first use and kept for later calls. The favourite is set
  // there and not through core().
  if (!self_device_) self_device_ = newState(self_email_);
  EXPECT_EQ(vorn_favorite(self_device_, peer.id), 1) << text(peer.name);
}

QString ScreenWalk::fixtureFile(const QString& name, qint64 size) {
  const QString folder = dir_.filePath(QStringLiteral("fixtures"));
  QDir().mkpath(folder);
  const QString path = QDir(folder).filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << text(path);
  // Extends the file without writing its contents, so a large file costs little time. Calling
  // again with the same name reuses the path and replaces the size.
  file.resize(size);
  return path;
}

// The peer sends to the user from its own state. The status is then set directly, on the same
// state that returned the id, so a test can show a given stage without waiting for a transfer.
uint32_t ScreenWalk::receive(Peer& peer, const std::vector<std::pair<QString, qint64>>& files, int32_t status,
                             const QString& message) {
  std::vector<std::string> paths;
  for (const auto& [name, size] : files) paths.push_back(text(fixtureFile(name, size)));
  const uint32_t id = vorn_send_files(peer.state, self_id_, paths, text(message));
  EXPECT_NE(id, 0u);
  EXPECT_EQ(vorn::testing::set_transaction_status(peer.state, id, status), 1);
  return id;
}

// The opposite direction: the user sends from core(), without a message, and the status is set on
// core() too, where the id comes from.
uint32_t ScreenWalk::send(Peer& peer, const std::vector<std::pair<QString, qint64>>& files, int32_t status) {
  std::vector<std::string> paths;
  for (const auto& [name, size] : files) paths.push_back(text(fixtureFile(name, size)));
  const uint32_t id = vorn_send_files(core(), peer.id, paths, std::string());
  EXPECT_NE(id, 0u);
  EXPECT_EQ(vorn::testing::set_transaction_status(core(), id, status), 1);
  return id;
}

}  // namespace screens
