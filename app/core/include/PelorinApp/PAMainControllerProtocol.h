#pragma once

class PAMainControllerInterface;

// What the application controller asks of the application delegate. Main thread.
class PAMainControllerProtocol {
 public:
  virtual ~PAMainControllerProtocol() = default;
  // Ends the process, or installs the pending update instead when one was accepted.
  virtual void terminateApplication(PAMainControllerInterface* sender) = 0;
  // A check for updates that the user asked for (the updater tells the user what it found).
  virtual void mainControllerWantsCheckForUpdate(PAMainControllerInterface* sender) = 0;
  // A silent check for updates.
  virtual void mainControllerWantsBackgroundUpdateChecks(PAMainControllerInterface* sender) = 0;
  // An update is being installed: the program is about to be replaced.
  virtual bool applicationUpdating() = 0;
};
