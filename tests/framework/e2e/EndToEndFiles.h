#pragma once

#include <gtest/gtest.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace e2e {

// Writes `size` bytes of a repeating alphabet to `path`, making its folders; returns the path.
// The bytes vary, so a file received out of order or cut short differs from what was sent.
inline QString writeFile(const QString& path, qsizetype size) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  QByteArray data(size, 'x');
  for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7) % 26);
  EXPECT_EQ(file.write(data), size) << path.toStdString();
  return path;
}

}  // namespace e2e
