#pragma once

#include <QString>

// Makes `path` a folder only the user can enter (0700) when it is missing, and checks it: a real
// folder (not a symbolic link) owned by the user, its mode narrowed to 0700. False when it cannot
// be made so.
bool pelorin_makePrivateFolder(const QString& path);
// The program's private folder for files that live as long as the session:
// $XDG_RUNTIME_DIR/pelorin, else "pelorin-runtime" in the user's cache folder (never a shared
// /tmp). Not made here.
QString pelorin_privateRuntimeFolder();
