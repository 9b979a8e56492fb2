#pragma once

#include <test_desktop/ChildProcess.h>

#include <QImage>
#include <QPoint>
#include <QString>

#include <memory>
#include <optional>

namespace test_desktop {

// A Wayland desktop for a test: weston with its desktop shell, no tray, and Xwayland when asked,
// drawing with pixman (so that its screenshooter can read the screen), in a runtime folder of its
// own. Ended by its process id when the object goes. Main thread only.
class Weston {
 public:
  static constexpr int kScreenWidth = 1024;
  static constexpr int kScreenHeight = 768;

  struct Options {
    // Xwayland for X programs.
    bool xwayland = false;
    // The X display (the harness's) whose window weston shows its screen in, its x11 backend:
    // the seat then has the X server's keyboard and pointer, as a user's has. Empty: the headless
    // output, a seat without input devices.
    QString x_display;
  };

  // Starts weston with its files under `folder` and returns once it serves (and Xwayland listens,
  // when asked). False with the reason in `error`.
  bool start(QString const& folder, Options const& options, QString* error);

  // The compositor's socket, for WAYLAND_DISPLAY (an absolute path).
  QString socket() const;
  // Xwayland's display (":N"), once weston listens for it.
  QString xDisplay() const;
  // Weston's own log.
  QString log() const;

  // The whole screen as weston's screenshooter writes it (into `folder`), or a null image.
  QImage screenshot(QString const& folder);

 private:
  QString runtime_;
  QString log_;
  std::unique_ptr<ChildProcess> process_;
};

// The weston that the Wayland test main started, and that the test program's application object
// runs on (test programs registered with pelorin_add_gtest(... WAYLAND)); null elsewhere.
Weston* testWeston();
void setTestWeston(Weston* weston);

// Where `window` (a window's own drawing, as QWidget::grab() gives it) shows whole on `screen`,
// pixel for pixel but for one in 2,000 (a blinking caret); its pixels that are not opaque are not
// compared (rounded corners, or parts a test clears because they move, as clips). The top left
// corner of the first such place, or nothing when the screen does not show it.
std::optional<QPoint> findOnScreen(QImage const& screen, QImage const& window);

}  // namespace test_desktop
