/*
 * Builds row models from a search result, a user or a plain email address, and compares and
 * describes their destinations. A destination is a variant that holds nothing, an address or a
 * pointer to a device or user, so the helpers visit it by type. Avatars are asked of the row's
 * picture, and a row without one gives a null image.
 */
#include <PelorinSend/PelorinSearchPersonResult.h>
#include <PelorinSend/PelorinSearchRowModel.h>

#include "PelorinSearchPicture.h"

#include <Vorn/PelorinDevice.h>
#include <Vorn/PelorinUser.h>

namespace {

QString destinationText(const PelorinRecipient& destination) {
  return std::visit(
      [](const auto& value) -> QString {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return QStringLiteral("(null)");
        } else if constexpr (std::is_same_v<T, QString>) {
          return value;
        } else {
          return value ? value->description() : QStringLiteral("(null)");
        }
      },
      destination);
}

}  // namespace

PelorinSearchRowModel PelorinSearchRowModel::rowModelWithSearchPersonResult(
    const PelorinSearchPersonResult& result, qsizetype emailIndex) {
  PelorinSearchRowModel row;
  row.fullname_ = result.fullname();
  row.picture_ = result.picture();
  row.user_ = result.pelorin_user();
  row.destination_ = destinationOf(result, emailIndex);
  return row;
}

// The order of the tests decides: a device wins over a user, and a user over an address. With
// neither, and two addresses, index 1 gives the second one, while -1 or 2 gives an empty
// destination.
PelorinRecipient PelorinSearchRowModel::destinationOf(const PelorinSearchPersonResult& result,
                                                      qsizetype emailIndex) {
  if (auto device = result.device()) return device;
  if (auto user = result.pelorin_user()) return user;
  if (emailIndex >= 0 && emailIndex < result.emails().size()) return result.emails().at(emailIndex);
  return {};
}

PelorinSearchRowModel PelorinSearchRowModel::rowModelWithUser(const std::shared_ptr<PelorinUser>& user) {
  PelorinSearchRowModel row;
  // A null user leaves the row as constructed, with nothing filled in.
  if (!user) return row;
  row.fullname_ = user->fullname();
  row.user_ = user;
  row.destination_ = user;
  // The lambda holds the shared pointer, so the user lives at least as long as the lambda.
  row.picture_ = std::make_shared<PelorinSearchPicture>([user] { return user->avatar(); });
  return row;
}

PelorinSearchRowModel PelorinSearchRowModel::rowModelWithEmail(const QString& email) {
  PelorinSearchRowModel row;
  row.fullname_ = email;
  row.destination_ = email;
  row.picture_ = PelorinSearchPicture::ofImageNamed(QStringLiteral("send-icon-email-results"));
  return row;
}

QImage PelorinSearchRowModel::avatar() const { return picture_ ? picture_->image() : QImage(); }

QImage PelorinSearchRowModel::roundAvatar(double diameter) const {
  return picture_ ? picture_->roundImage(diameter) : QImage();
}

bool PelorinSearchRowModel::sameDestination(const PelorinRecipient& a, const PelorinRecipient& b) {
  // Both variants must hold the same alternative, or std::get below would throw.
  if (a.index() != b.index()) return false;
  return std::visit(
      [&b](const auto& value) -> bool {
        using T = std::decay_t<decltype(value)>;
        const auto& theirs = std::get<T>(b);
        if constexpr (std::is_same_v<T, std::monostate>) {
          return false;  // nothing equals a missing destination
        } else if constexpr (std::is_same_v<T, QString>) {
          return value == theirs;
        } else {
          // Devices and users are compared by isEqual, not by address, so two objects for the same
          // user can match. Two null pointers do not.
          return value && theirs && value->isEqual(*theirs);
        }
      },
      a);
}

QString PelorinSearchRowModel::description() const {
  return QStringLiteral("<PelorinSearchRowModel> name: %1 destination: %2")
      .arg(fullname_, destinationText(destination_));
}
