#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>

// The framework's error for file-system failures, in the domain "Vorn.FileSystemErrorDomain".
struct PelorinFileSystemError {
  enum Code : int64_t {
    NotEnoughFreeSpace = 0,
    PathDoesNotExist = 1,
    NoDataToWrite = 2,
    UnableToWrite = 3,
  };

  static constexpr const char kDomain[] = "Vorn.FileSystemErrorDomain";

  QString domain;
  int64_t code = 0;
  // The localized description, under the key "NSLocalizedDescription".
  QVariantMap user_info;

  QString localizedDescription() const;

  static PelorinFileSystemError errorWithCode(int64_t code);
  // The code's text, followed by ": " and reason when reason is not empty.
  static PelorinFileSystemError errorWithCode(int64_t code, const QString& reason);
  // The localized text of a code; null for a code outside 0 to 3.
  static QString _stringFromCode(int64_t code);
};
