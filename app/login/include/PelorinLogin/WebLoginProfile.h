#pragma once

#include <QString>

// Where the web sign-in keeps its cookies, shared by the program and the helper: one folder only
// the user may enter, $XDG_DATA_HOME/Pelorin/web-login (~/.local/share when XDG_DATA_HOME is
// unset). It keeps the Facebook session so the automatic sign-in at start stays silent, and goes
// when the user signs out from the program, so the next person at the machine is not signed in as
// the last one.
namespace web_login_profile {

QString folder();

// Removes the folder and everything in it. A symbolic link, the folder itself included, is removed
// as a link: nothing it points to is entered or touched. True when nothing is left (also when
// there was nothing).
bool remove();

// The same for any path.
bool removeTree(const QString& path);

}  // namespace web_login_profile
