/*
 * Builds error values for file system failures, storing the localized text in user_info under the
 * key that localizedDescription() reads back.
 */
#include <Vorn/PelorinFileSystemError.h>
#include <Vorn/PelorinLocalized.h>

namespace {
const QString kDescriptionKey = QStringLiteral("NSLocalizedDescription");
}

QString PelorinFileSystemError::localizedDescription() const {
  return user_info.value(kDescriptionKey).toString();
}

PelorinFileSystemError PelorinFileSystemError::errorWithCode(int64_t code) {
  return errorWithCode(code, QString());
}

PelorinFileSystemError PelorinFileSystemError::errorWithCode(int64_t code, const QString& reason) {
  QString text = _stringFromCode(code);
  if (text.isNull()) text = QStringLiteral("File system error %1").arg(code);
  // The reason is appended untranslated: NoDataToWrite with reason "a.txt" gives "No data to
  // write: a.txt" in English.
  if (!reason.isEmpty()) text += QStringLiteral(": ") + reason;
  PelorinFileSystemError error;
  error.domain = QString::fromLatin1(kDomain);
  error.code = code;
  error.user_info.insert(kDescriptionKey, text);
  return error;
}

QString PelorinFileSystemError::_stringFromCode(int64_t code) {
  switch (code) {
    case NotEnoughFreeSpace:
      return pelorin_localized("Not enough free space");
    case PathDoesNotExist:
      return pelorin_localized("Path doesn't exist");
    case NoDataToWrite:
      return pelorin_localized("No data to write");
    case UnableToWrite:
      return pelorin_localized("Unable to write");
    default:
      // A null string marks a code without its own text; errorWithCode() tests for it and falls
      // back to a message containing the number.
      return {};
  }
}
