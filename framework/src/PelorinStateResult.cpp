/*
 * Keeps a status number together with optional data and renders both as one text, in which absent
 * data reads "(null)".
 */
#include <Vorn/PelorinStateResult.h>

#include <Vorn/PelorinDescription.h>

#include <QDebug>

PelorinStateResult::PelorinStateResult(int32_t status, PelorinStateData data)
    : status_(status), data_(std::move(data)) {}

PelorinStateResult PelorinStateResult::resultWithStatus(int32_t status) { return PelorinStateResult(status); }

QString PelorinStateResult::description() const {
  QString data_text = QStringLiteral("(null)");
  if (data_) {
    data_text.clear();
    // The temporary QDebug ends with this statement, so data_text is complete before it is used
    // below.
    QDebug(&data_text).nospace() << *data_;
  }
  return QStringLiteral("status: %1 \rdata:%2").arg(status_).arg(data_text);
}
