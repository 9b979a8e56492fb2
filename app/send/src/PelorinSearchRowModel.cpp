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
  row.m_fullname = result.fullname();
  row.m_picture = result.picture();
  row.m_user = result.pelorin_user();
  if (const auto device = result.device()) {
    row.m_destination = device;
  } else if (row.m_user) {
    row.m_destination = row.m_user;
  } else if (emailIndex >= 0 && emailIndex < result.emails().size()) {
    row.m_destination = result.emails().at(emailIndex);
  }
  return row;
}

PelorinSearchRowModel PelorinSearchRowModel::rowModelWithUser(const std::shared_ptr<PelorinUser>& user) {
  PelorinSearchRowModel row;
  if (!user) return row;
  row.m_fullname = user->fullname();
  row.m_user = user;
  row.m_destination = user;
  row.m_picture = std::make_shared<PelorinSearchPicture>([user] { return user->avatar(); });
  return row;
}

PelorinSearchRowModel PelorinSearchRowModel::rowModelWithEmail(const QString& email) {
  PelorinSearchRowModel row;
  row.m_fullname = email;
  row.m_destination = email;
  row.m_picture = PelorinSearchPicture::ofImageNamed(QStringLiteral("send-icon-email-results"));
  return row;
}

QImage PelorinSearchRowModel::avatar() const { return m_picture ? m_picture->image() : QImage(); }

void PelorinSearchRowModel::refreshAvatar() {
  if (m_picture) m_picture->invalidate();
}

QImage PelorinSearchRowModel::roundAvatar(double diameter) const {
  return m_picture ? m_picture->roundImage(diameter) : QImage();
}

bool PelorinSearchRowModel::isEqual(const PelorinSearchRowModel& other) const {
  if (m_destination.index() != other.m_destination.index()) return false;
  return std::visit(
      [&other](const auto& value) -> bool {
        using T = std::decay_t<decltype(value)>;
        const auto& theirs = std::get<T>(other.m_destination);
        if constexpr (std::is_same_v<T, std::monostate>) {
          return false;  // nothing equals a missing destination
        } else if constexpr (std::is_same_v<T, QString>) {
          return value == theirs;
        } else {
          return value && theirs && value->isEqual(*theirs);
        }
      },
      m_destination);
}

QString PelorinSearchRowModel::description() const {
  return QStringLiteral("<PelorinSearchRowModel> name: %1 destination: %2")
      .arg(m_fullname, destinationText(m_destination));
}
