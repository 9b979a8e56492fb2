#pragma once

#include <Vorn/PelorinPeerTransactionManager.h>

#include <QImage>
#include <QString>

#include <memory>

class PelorinSearchPersonResult;
class PelorinSearchPicture;
class PelorinUser;

// One row of the recipient results and one recipient token: a user, one of the signed-in user's
// devices or a single e-mail address, named by its destination, which the composer hands to
// the framework's send unchanged. A light value: copies share the row's picture, made when it
// is first drawn. Main thread (built on the search model's fill thread too; never shared
// between threads while changing).
class PelorinSearchRowModel {
 public:
  // No e-mail index: the row names the result's device or user, else nothing.
  static constexpr qsizetype noEmailIndex = -1;

  static PelorinSearchRowModel rowModelWithSearchPersonResult(const PelorinSearchPersonResult& result,
                                                              qsizetype emailIndex = noEmailIndex);
  static PelorinSearchRowModel rowModelWithUser(const std::shared_ptr<PelorinUser>& user);
  static PelorinSearchRowModel rowModelWithEmail(const QString& email);
  // The destination a row of `result` names, without making the row.
  static PelorinRecipient destinationOf(const PelorinSearchPersonResult& result,
                                        qsizetype emailIndex = noEmailIndex);

  // Monostate only for an address-book row made without an e-mail index.
  const PelorinRecipient& destination() const { return destination_; }
  QString fullname() const { return fullname_; }
  // The picture of the row and of the token (made on first use; main thread).
  QImage avatar() const;
  // The picture made round at `diameter` (made once per picture; main thread).
  QImage roundAvatar(double diameter) const;
  // The user of the row; the signed-in user for a device row; null for an e-mail row.
  std::shared_ptr<PelorinUser> user() const { return user_; }

  bool hover() const { return hover_; }
  void setHover(bool hover) { hover_ = hover; }

  // Equal destinations (users and devices by identifier, addresses by text); a row without a
  // destination equals nothing, itself included.
  bool isEqual(const PelorinSearchRowModel& other) const {
    return sameDestination(destination_, other.destination_);
  }
  static bool sameDestination(const PelorinRecipient& a, const PelorinRecipient& b);
  bool operator==(const PelorinSearchRowModel& other) const { return isEqual(other); }
  QString description() const;

 private:
  PelorinSearchRowModel() = default;

  PelorinRecipient destination_;
  QString fullname_;
  std::shared_ptr<PelorinSearchPicture> picture_;
  std::shared_ptr<PelorinUser> user_;
  bool hover_ = false;
};
