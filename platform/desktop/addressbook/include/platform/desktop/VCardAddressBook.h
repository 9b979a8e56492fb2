#pragma once

#include <platform/desktop/AddressBook.h>

#include <QString>

#include <memory>

namespace platform {

// The address book kept as vCard files: a folder read recursively (the files desktop contact
// programs and address-book sync tools keep) or a single file. Files over 10 MB are skipped.
// A change of the folder marks the snapshot stale; the next snapshot() reads it again on the
// caller's thread. Any thread; make it on the main thread (it watches the folder there).
class VCardAddressBook : public AddressBook {
 public:
  explicit VCardAddressBook(const QString& path);
  ~VCardAddressBook() override;

  // $XDG_DATA_HOME/contacts.
  static QString defaultFolder();

  QString path() const;
  bool accessible() const override;
  std::shared_ptr<const AddressBookSnapshot> snapshot() override;
  void release() override;
  // A load running on another thread stops early (what it read is dropped); for quitting.
  void stop();
  // How many snapshots were read.
  int loads() const;

  struct Private;

 private:
  std::shared_ptr<Private> d;
};

}  // namespace platform
