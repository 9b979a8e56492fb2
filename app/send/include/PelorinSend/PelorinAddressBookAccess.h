#pragma once

#include <PelorinApp/PAAddressBookSettings.h>

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace platform {
class AddressBook;
class AddressBookSnapshot;
}  // namespace platform

// What the user allowed the program to do with the address book. Stored as "addressbook_consent":
// missing (undecided), "denied", "suggest", "upload"; the settings window changes it too.
using PelorinAddressBookConsent = PAAddressBookSettings::Consent;

// The program's one way into the user's address book, standing where a system permission would:
// nothing is read before the user allowed suggestions, nothing uploaded before the user allowed
// the upload. Keeps one snapshot for the whole process while a recipient field or an upload
// uses it, and drops it when the last one lets go. Any thread (the dialog: main thread).
class PelorinAddressBookAccess : public std::enable_shared_from_this<PelorinAddressBookAccess> {
 public:
  // Asks the user once; calls the answer back on the main thread (never while asking).
  using Asker = std::function<void(std::function<void(PelorinAddressBookConsent)> answer)>;

  static std::shared_ptr<PelorinAddressBookAccess> sharedInstance();
  // Replaces the shared one (tests, or a program with another source); nullptr makes the next
  // sharedInstance() the default again: the vCard folder of "addressbook_folder", else the
  // desktop's contacts folder.
  static void setSharedInstance(std::shared_ptr<PelorinAddressBookAccess> access);

  // Make it with std::make_shared (its handles follow it weakly).
  explicit PelorinAddressBookAccess(std::shared_ptr<platform::AddressBook> book);

  PelorinAddressBookConsent consent() const;
  void setConsent(PelorinAddressBookConsent consent);
  // The user allowed reading and the source can be read.
  bool accessible() const;
  // The user allowed the upload and the source can be read.
  bool uploadAllowed() const;

  // The snapshot, loaded on the caller's thread when needed; null when not accessible.
  std::shared_ptr<const platform::AddressBookSnapshot> snapshot();
  // The snapshot already loaded, without loading; null when none is.
  std::shared_ptr<const platform::AddressBookSnapshot> loadedSnapshot() const;
  // Keeps the snapshot loaded while the handle lives.
  std::shared_ptr<void> use();

  // Main thread: while undecided, asks the user once per process (a dialog that does not
  // block). Later calls, and calls once decided, do nothing.
  void askIfUndecided();
  // The dialog by default; tests answer through their own.
  void setAsker(Asker asker);

  // Main thread, on the settings' change notice (kPAAddressBookSettingsChangedNotification, which
  // the shared instance follows from its first use): a new folder is read from now on, a withdrawn
  // consent drops what was read, a leave to upload given now starts the upload.
  static void settingsChanged();

  static QString consentText(PelorinAddressBookConsent consent);
  static PelorinAddressBookConsent consentFromText(const QString& text);

 private:
  void released();
  static std::shared_ptr<PelorinAddressBookAccess> makeDefault();

  std::shared_ptr<platform::AddressBook> book_;
  mutable std::mutex mutex_;
  std::shared_ptr<const platform::AddressBookSnapshot> snapshot_;
  int users_ = 0;
  bool asked_ = false;
  // The default instance reads the folder of "addressbook_folder" (empty: the desktop's).
  bool follows_folder_setting_ = false;
  QString folder_setting_;
  Asker asker_;
};
