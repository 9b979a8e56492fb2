/*
 * Gives a file entry its name and picture and says when a thumbnail is to be fetched. A preview
 * wins over the type's icon, and the placeholder entry has a name and picture of its own. Type
 * icons pass through pixmaps and an unlocked static map, so they are to be asked for on the main
 * thread.
 */
#include "PelorinSend/PelorinSendFileModel.h"

#include <PelorinApp/PAFunctions.h>
#include <PelorinApp/PALocalized.h>

#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>

#include <map>

namespace {

constexpr int kIconSize = 64;

// The icon of a file type from the desktop's theme, else the program's own generic one; kept per
// type.
QImage typeIcon(const QString& path) {
  static const QMimeDatabase mimes;
  static std::map<QString, QImage> icons;
  const QFileInfo info(path);
  // Matching by extension leaves the file's content unread. Folders are given their type by hand.
  const QMimeType type = info.isDir() ? mimes.mimeTypeForName(QStringLiteral("inode/directory"))
                                      : mimes.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
  auto found = icons.find(type.name());
  if (found != icons.end()) return found->second;
  QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  QImage image = icon.isNull() ? QImage() : icon.pixmap(kIconSize, kIconSize).toImage();
  if (image.isNull())
    image = PAFunctions::imageNamed(
        info.isDir() ? QStringLiteral("send-icon-media-folder") : QStringLiteral("send-icon-generic-file"),
        QSizeF(kIconSize, kIconSize));
  // The generic image is stored too, so a type the theme lacks is looked up only once.
  icons.emplace(type.name(), image);
  return image;
}

}  // namespace

PelorinSendFileModel::PelorinSendFileModel(QString path) : path_(std::move(path)) {}

QString PelorinSendFileModel::name() const {
  if (add_files_placeholder()) return pa_localized("Add files...");
  return QFileInfo(path_).fileName();
}

QImage PelorinSendFileModel::icon() const {
  if (add_files_placeholder()) return PAFunctions::imageNamed(QStringLiteral("send-icon-add-file"));
  if (!preview_.isNull()) return preview_;
  return typeIcon(path_);
}

// Answers true at most once for a model, as the flag is set before the answer. A folder also uses
// up its request but answers false, so it keeps its type icon.
bool PelorinSendFileModel::takeThumbnailRequest() {
  if (add_files_placeholder() || !preview_.isNull() || thumbnail_asked_) return false;
  thumbnail_asked_ = true;
  return !QFileInfo(path_).isDir();
}
