#pragma once

#include <test_desktop/PanelOnScreen.h>
#include <test_desktop/RunningProgram.h>

#include <QPoint>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace test_desktop {

// What a user does on the program's panel, with clicks and keys of xdotool on the program's
// desktop: opens and closes the panel, sends files through the composer as the file manager's
// "Send with Pelorin" opens it, opens the conversation with the one person of the people list,
// reads and clicks the newest bubble's buttons. Each step returns false with lastError() (and a
// picture of the screen in the test's working folder) when the panel does not do what a user
// expects of it. Main thread only.
class PanelUser {
 public:
  // `name` names the pictures of the screen it keeps ("<picture_prefix>-<name>-<what>.png").
  PanelUser(RunningProgram& program, PanelOnScreen& panel, QString name,
            QString picture_prefix = QStringLiteral("panel-user"));

  // Closes the panel if it is open (a click on the icon).
  bool closePanel();
  // The composer opened by a second start with "--send" and the paths; the recipient typed into
  // its field (Return makes the address a token; with `choose`, Down and Return take the one
  // result of the typed name), and SEND clicked until `recorded` holds (a user who clicks too
  // early clicks again). True once the composer closed with the send.
  bool send(QStringList const& paths, QString const& to, std::function<bool()> const& recorded,
            bool choose = false);
  // The panel opened on the conversation with the people list's only person, holding still.
  bool openConversation();
  // Waits until the newest bubble's buttons show these glyphs (Glyph::none for the bottom: a
  // single button or mark); `own`: a bubble of the user's own (buttons at the left).
  std::optional<NewestButtons> waitForNewest(bool own, Glyph top, Glyph bottom,
                                             std::chrono::milliseconds limit = std::chrono::seconds(30));
  // A click on a button found by waitForNewest().
  bool click(std::optional<QPoint> const& button);

  // Keeps a picture of the program's screen ("<prefix>-<name>-<what>.png").
  void saveScreen(QString const& what);
  QString const& lastError() const { return error_; }

 private:
  bool fail(QString const& message, QString const& picture = {});
  bool xdotool(QStringList const& arguments);

  RunningProgram& program_;
  PanelOnScreen& panel_;
  QString name_;
  QString picture_prefix_;
  QString error_;
};

}  // namespace test_desktop
