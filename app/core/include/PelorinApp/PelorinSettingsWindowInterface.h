#pragma once

class PelorinSettingsWindowInterface;

// What the settings window's general pane asks of its delegate. Main thread.
class PelorinSettingsProtocol {
 public:
  virtual ~PelorinSettingsProtocol() = default;
  // Whether the program is among the login items (autostart).
  virtual bool pelorinInLoginItems(PelorinSettingsWindowInterface* window) = 0;
  // setPelorinInLoginItems:to:
  virtual void setPelorinInLoginItems(PelorinSettingsWindowInterface* window, bool in_login_items) = 0;
  virtual bool stayAwake(PelorinSettingsWindowInterface* window) = 0;
  // setStayAwake:to:
  virtual void setStayAwake(PelorinSettingsWindowInterface* window, bool stay_awake) = 0;
  virtual void checkForUpdate(PelorinSettingsWindowInterface* window) = 0;
};

// What the application controller calls on the settings window (the shared one, reached through
// the page factory).
class PelorinSettingsWindowInterface {
 public:
  virtual ~PelorinSettingsWindowInterface() = default;
  // Not owned.
  virtual void setDelegate(PelorinSettingsProtocol* delegate) = 0;
  // Shows the window with the general pane, centred, fading in.
  virtual void showWindow() = 0;
  virtual void close() = 0;
};
