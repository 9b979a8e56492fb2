#pragma once

#include "ControllerOnCore.h"
#include "PelorinPageFactory.h"

#include <PelorinApp/PAUpdateAnswer.h>
#include <platform/desktop/NullUpdater.h>

#include <vorn/vorn.h>

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

// The walk through every page and window of the program: the real application controller with
// the program's page factory, on the framework over the embedded local service, on the desktop
// test harness's X server, time on the manual clock. The service holds fixture accounts, and
// their transfers are made through the service's own calls by states of their own.
//
// Every state the walk reaches goes through shoot(): the window's layout is checked, and that it
// and every popup, menu and tooltip open at the time lie inside their screen (a failure of the
// test names each fault); a state that promises list rows fails when its picture shows none. When
// PELORIN_SCREENS_DIR names a folder, the window is written there as "<name>.png" at its real
// size (`./dev screens`).
namespace screens {

// The application delegate of the walk: a check for updates the user asks for is answered as the
// program answers it (the Linux build's updater, its answer window).
class WalkAppDelegate : public controller_test::NoAppDelegate {
 public:
  void mainControllerWantsCheckForUpdate(PAMainControllerInterface*) override { updater_.checkForUpdates(); }

 private:
  platform::NullUpdater updater_{PAUpdateAnswer::show};
};

// What a state shows besides a sound layout on the screen.
struct Expect {
  // The window's size, when its page gives one.
  std::optional<QSize> size;
  // At least this many list rows, each drawn: a state that promises results or a filled list.
  int rows = 0;
};

class ScreenWalk : public controller_test::ControllerOnCore {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The controller as the program makes it. Without stored credentials it opens the sign-in
  // form 0.3 s later; startSignedIn() stores the account first, and waits until it is signed in.
  PAMainController& start();
  PAMainController& startSignedIn();
  // start() as a user starts the program from the menu: a start without arguments hands "show" to
  // the new program, which asks for the panel at once.
  PAMainController& startFromMenu();
  // Before start(): the tray icon in the screen's top right corner, as on many desktops, so that
  // the panel hangs at the screen's right edge, where its popups and tooltips have the least room.
  void trayInTheTopRightCorner();

  // Checks a window's layout, its place and that of the popups open, and what it promises, and
  // writes its picture.
  void shoot(const QString& name, QWidget* window, Expect expect = {});
  // Writes a picture of `area` of the screen as the X server shows it: which window lies above
  // which (no checks of its own).
  void shootScreen(const QString& name, const QRect& area);
  // Writes the picture of a window with the window manager's frame around it, as the screen shows
  // it (for what the frame draws: a dialog's title). Needs the harness's window manager.
  void shootFramed(const QString& name, QWidget* window);
  // The panel window, with the page now shown.
  QWidget* panel() const;
  // Turns the loop and the clock until the framework's queue and the panel's fades are done.
  void settleAll();
  void poll(int ticks = 3);

  // A fixture account of the service, signed in on a state of its own in the same service folder
  // (sends with the service's own calls).
  struct Peer {
    uint32_t id = 0;
    QString name;
    vorn_State* state = nullptr;
  };
  Peer& addPeer(const QString& fullname);
  // Makes `peer` one of the user's favourites (before the program signs in, which reads them).
  void favourite(const Peer& peer);
  // A transfer from `peer` to the signed-in user with files of the given sizes, put in `status`.
  uint32_t receive(Peer& peer, const std::vector<std::pair<QString, qint64>>& files, int32_t status,
                   const QString& message = {});
  // A transfer from the signed-in user to `peer`, put in `status`.
  uint32_t send(Peer& peer, const std::vector<std::pair<QString, qint64>>& files, int32_t status);
  // A file of that size in the fixture folder (sparse: nothing is written).
  QString fixtureFile(const QString& name, qint64 size);

  uint32_t self_id_ = 0;
  QString self_email_;
  PelorinPageFactory factory_;
  WalkAppDelegate app_delegate_;

 private:
  vorn_State* newState(const QString& email);

  std::vector<std::unique_ptr<Peer>> peers_;
  // The user's own account on another device of its own, for what the program only reads.
  vorn_State* self_device_ = nullptr;
};

}  // namespace screens
