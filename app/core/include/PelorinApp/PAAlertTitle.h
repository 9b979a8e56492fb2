#pragma once

class QMessageBox;

// Makes a message box wide enough for the window manager to show its whole title. A message box
// sizes itself for its texts each time it is shown and leaves its title only a little room, less
// than a title bar with a window icon and three buttons takes, so a short alert's title came out
// cut ("Unabl... accept"). Call once, any time before the box is first shown. Main thread.
void pa_fitAlertTitle(QMessageBox* box);
