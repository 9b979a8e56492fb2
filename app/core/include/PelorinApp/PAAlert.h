#pragma once

class QDialog;

// Prepares an alert or a question the program shows (a message box, or a dialog of its own) for
// its showing; every one goes through it, once, any time before it is first shown. Main thread.
//
// Its stacking: the panel and the settings window stay above ordinary windows, and an alert the
// window manager put in with the ordinary ones opened under them, out of sight while it waited
// for an answer (the panel's "Unable to accept" under the panel). An alert stays above ordinary
// windows too, and, opened after them, above the program's windows open at the time.
//
// A message box's title: the box is made wide enough for the window manager to show its whole
// title. A message box sizes itself for its texts each time it is shown and leaves its title only
// a little room, less than a title bar with a window icon and three buttons takes, so a short
// alert's title came out cut ("Unabl... accept").
void pa_prepareAlert(QDialog* alert);
