#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace platform {
class AddressBookSnapshot;
}
class PelorinDevice;
class PelorinSearchController;
class PelorinSearchPicture;
class PelorinUser;

// One candidate of the recipient search: a user of the service, one of the signed-in user's
// devices, or an address-book person with usable e-mail addresses. Built on the search
// model's fill thread or the main thread; its picture is made on the main thread when first
// drawn.
class PelorinSearchPersonResult {
 public:
  // Address-book person `person` of `snapshot`: rank 5.
  static std::shared_ptr<PelorinSearchPersonResult> personWithABPerson(
      const std::shared_ptr<const platform::AddressBookSnapshot>& snapshot, uint32_t person,
      PelorinSearchController* delegate);
  // A user: rank 6, plus 10 for a favourite, plus 6 for a contact.
  static std::shared_ptr<PelorinSearchPersonResult> personWithPelorinUser(
      const std::shared_ptr<PelorinUser>& user, PelorinSearchController* delegate);
  // One of the signed-in user's devices: rank 20.
  static std::shared_ptr<PelorinSearchPersonResult> personWithDevice(
      const std::shared_ptr<PelorinDevice>& device, PelorinSearchController* delegate);

  PelorinSearchController* delegate() const { return delegate_; }
  QString fullname() const { return fullname_; }
  // The usable addresses of an address-book person; empty for users and devices.
  const QStringList& emails() const { return emails_; }
  // The picture (main thread).
  QImage avatar() const;
  const std::shared_ptr<PelorinSearchPicture>& picture() const { return picture_; }
  const std::shared_ptr<PelorinDevice>& device() const { return device_; }
  // The user; the signed-in user for a device; null for an address-book person.
  const std::shared_ptr<PelorinUser>& pelorin_user() const { return user_; }

  int64_t rank() const { return rank_; }
  void setRank(int64_t rank) { rank_ = rank; }

  // Clears the delegate.
  void cancelCallbacks() { delegate_ = nullptr; }

  // Same user, else same device, else same full name.
  bool isEqual(const PelorinSearchPersonResult& other) const;
  QString description() const;

  // The usable addresses of a list (those outside the social network's proxy mail domain).
  static QStringList usableEmails(const QStringList& emails);
  // How many of them there are, without making the list.
  static qsizetype usableEmailCount(const QStringList& emails);
  // "First Last", the non-empty one alone, or "Unknown".
  static QString addressBookName(const QString& first, const QString& last);

  PelorinSearchPersonResult() = default;

 private:
  PelorinSearchController* delegate_ = nullptr;
  QString fullname_;
  QStringList emails_;
  std::shared_ptr<PelorinSearchPicture> picture_;
  std::shared_ptr<PelorinDevice> device_;
  std::shared_ptr<PelorinUser> user_;
  int64_t rank_ = 0;
};
