#pragma once

#include <QString>

#include <functional>
#include <memory>

// The folder where received files go: the user's choice from the preference "download_directory",
// checked, handed to the framework, with the user's Downloads folder as fallback when the folder
// is missing, not a folder or not writable. Main thread.
class PelorinDownloadDestinationManager {
 public:
  // What the manager needs of the framework and the desktop; the defaults call the framework's
  // state and directory managers and read the desktop's Downloads folder.
  struct Services {
    // Hands a folder to the core (fallback flag).
    std::function<void(const QString& path, bool fallback)> setDownloadDirectory;
    // The framework's download folder, and setting it.
    std::function<QString()> frameworkDownloadDirectory;
    std::function<void(const QString& path)> setFrameworkDownloadDirectory;
    // The user's Downloads folder.
    std::function<QString()> userDownloadsFolder;
  };
  static Services defaultServices();

  static std::shared_ptr<PelorinDownloadDestinationManager> sharedInstance();

  // Reads the preference: a path that exists and is a folder stays, else the framework's
  // download folder; nothing is written or handed over here.
  explicit PelorinDownloadDestinationManager(Services services = defaultServices());

  QString download_destination() const { return download_destination_; }
  // The user chose a folder: setDownloadDestination(path, false).
  void setDownloadDestination(const QString& path);
  // Stores the path in the preference, hands it to the core with the flag, keeps it and gives it
  // to the framework's directory manager.
  void setDownloadDestination(const QString& path, bool fallback);
  // Keeps a usable folder; otherwise logs why under "OSX.DownloadDestinationManager" and falls
  // back to the Downloads folder (stored and handed over with the flag set) when that one is
  // usable. Returns whether download_destination() is usable afterwards.
  bool ensureDownloadDestination();

  // "<PelorinDownloadDestinationManager: 0x...>"
  QString description() const;

 private:
  Services services_;
  QString download_destination_;
};
