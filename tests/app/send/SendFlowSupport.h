#pragma once

#include "AnimationClock.h"

#include <PelorinSend/PelorinAddressBookAccess.h>
#include <Vorn/PelorinUser.h>

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace send_test {

// Writes a file of `size` bytes under `root` (folders made as needed); returns its path.
inline QString writeFile(const QDir& root, const QString& relative, qint64 size) {
  const QString path = root.filePath(relative);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(QByteArray(static_cast<int>(size), 'x'));
  return path;
}

// The recipient area asks once whether it may read the address book; the tests leave the question
// unanswered rather than open the dialog.
inline void leaveAddressBookUndecided() {
  PelorinAddressBookAccess::sharedInstance()->setAsker([](std::function<void(PelorinAddressBookConsent)>) {});
}

inline std::unique_ptr<QMimeData> fileDrag(const QStringList& paths) {
  auto data = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const QString& path : paths) urls.append(QUrl::fromLocalFile(path));
  data->setUrls(urls);
  return data;
}

// A person of the recipient lists, with a name only.
inline std::shared_ptr<PelorinUser> person(uint32_t id, const QString& name) {
  PelorinUser::Init init;
  init.id_ = id;
  init.fullname = name;
  return PelorinUser::create(init);
}

}  // namespace send_test
