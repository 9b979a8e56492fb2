#pragma once

#include <QString>

class QMessageBox;

// The answer to a software-update check the user asked for (the Linux build's updater says that
// the distribution's package manager updates the program). Main thread.
namespace PAUpdateAnswer {

// Shows `title` and `text` in a message window that belongs to the window holding the keyboard
// focus, as a rule the settings window whose button asked, which stays above other windows: the
// window manager keeps the answer above that window and gives it the focus. Without such a
// window the answer stays above other windows on its own. The window deletes itself when closed.
QMessageBox* show(const QString& title, const QString& text);

}  // namespace PAUpdateAnswer
