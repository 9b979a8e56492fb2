#pragma once

#include <platform/NotificationCenter.h>
#include <platform/desktop/AddressBook.h>

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class SerialQueue;
}

// Hands the user's address-book contacts to the service once per preference store (when the
// user allowed it), announces a contact who joined, and finds the address-book person of an
// e-mail address. Uploads run one at a time on the manager's own queue, which owns the check
// and the setting of "addressbook_uploaded". Process-wide; any thread.
class PelorinAddressBookManager {
 public:
  // The service refuses more records than this in one call.
  static constexpr qsizetype upload_batch_limit = 10000;

  using Uploader = std::function<void(const QList<QVariantMap>& records)>;

  static std::shared_ptr<PelorinAddressBookManager> sharedInstance();
  // A test's manager (nullptr: the next sharedInstance() makes a fresh one).
  static void setSharedInstance(std::shared_ptr<PelorinAddressBookManager> manager);

  PelorinAddressBookManager();
  ~PelorinAddressBookManager();
  PelorinAddressBookManager(const PelorinAddressBookManager&) = delete;
  PelorinAddressBookManager& operator=(const PelorinAddressBookManager&) = delete;

  // Queues the upload and returns at once.
  void uploadContacts();
  // Waits until every upload queued before the call has run (tests, quitting).
  void waitForUploads();
  bool accessToAddressBook() const;
  // The person whose e-mail address equals the contact (trimmed, case folded); none for an empty
  // contact or without access.
  std::optional<platform::AddressBookPerson> personFromContact(const QString& contact) const;
  // The same person with the snapshot it lies in (for its picture).
  struct ContactMatch {
    std::shared_ptr<const platform::AddressBookSnapshot> snapshot;
    uint32_t person = 0;
  };
  std::optional<ContactMatch> matchForContact(const QString& contact) const;
  // {"email_addresses": [...], "phone_numbers": [...]}, or nothing for a person with neither.
  // The first name, then the last name after one space when both are there.
  static QString nameOfPerson(const platform::AddressBookPerson& person);
  static std::optional<QVariantMap> dictionaryFromABPerson(const platform::AddressBookPerson& person);
  // The joined contact's notice: looks the person up off the main thread, then shows it.
  void contactJoined(const platform::Notification& notification);

  // Where the records go: the state manager's upload unless a test gives another.
  void setUploader(Uploader uploader);
  QString description() const;

 private:
  void _uploadContacts();

  std::unique_ptr<platform::SerialQueue> queue_;
  platform::NotificationObserver joined_observer_;
  Uploader uploader_;
};
