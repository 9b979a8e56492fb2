/*
 * Carries one connection report, handed out as a shared const object, and words it for people.
 * Disconnected but still trying, with the error "timeout", reads "disconnected, retrying, error:
 * timeout"; when connected the retry part is left out, whatever still_trying_ says.
 */
#include <Vorn/PelorinConnectionStatus.h>

PelorinConnectionStatus::PelorinConnectionStatus(bool status, bool still_trying, QString last_error)
    : status_(status), still_trying_(still_trying), last_error_(std::move(last_error)) {}

std::shared_ptr<const PelorinConnectionStatus> PelorinConnectionStatus::connectionStatus(
    bool status, bool still_trying, const QString& last_error) {
  return std::make_shared<const PelorinConnectionStatus>(status, still_trying, last_error);
}

QString PelorinConnectionStatus::description() const {
  QString text = QStringLiteral("%1connected").arg(status_ ? QString() : QStringLiteral("dis"));
  if (!status_)
    text += QStringLiteral(", %1retrying").arg(still_trying_ ? QString() : QStringLiteral("not "));
  if (!last_error_.isEmpty()) text += QStringLiteral(", error: %1").arg(last_error_);
  return text;
}
