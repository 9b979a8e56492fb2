#pragma once

class PelorinOnboardingWindowInterface;

// How the owner of a tutorial window learns that it closed. Main thread.
class PelorinOnboardingWindowProtocol {
 public:
  virtual ~PelorinOnboardingWindowProtocol() = default;
  // Sent 0.2 s after the window closed through its last Next. The window stays alive until this
  // has returned, so the owner may drop its reference inside it.
  virtual void onboardingWindowDidClose(PelorinOnboardingWindowInterface* window) = 0;
};

// The tutorial window, as the lists and the general settings pane open it (made by the page
// factory, so they never link the tutorial's library). Owners hold it by shared_ptr; a pending
// close notice holds it too. Main thread.
class PelorinOnboardingWindowInterface {
 public:
  virtual ~PelorinOnboardingWindowInterface() = default;
  // Not owned; cleared when the window is destroyed.
  virtual void setDelegate(PelorinOnboardingWindowProtocol* delegate) = 0;
  // Opens the window on page 1.
  virtual void showWindow() = 0;
  // Closes the window and tells the delegate 0.2 s later.
  virtual void close() = 0;
};
