#pragma once

#include <QString>

// The program's version ("0.9.44"), the build's project version: the one text that the sign-in
// form's footer, the gear menu and the desktop notices show. Any thread.
QString pa_applicationVersion();
