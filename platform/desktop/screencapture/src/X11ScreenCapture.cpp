/*
 * Grabs one screen as an image and writes all of it, or the rectangle the picker answers, as a
 * PNG. Every outcome reaches `done` through postToMain, so it does not run inside capture()
 * itself.
 */
#include "platform/desktop/X11ScreenCapture.h"

#include <platform/MainThread.h>

#include <QCursor>
#include <QGuiApplication>
#include <QPixmap>
#include <QSaveFile>
#include <QScreen>

namespace platform {
namespace {

// Returning before commit() drops the temporary file, so a failed encoding leaves whatever was at
// the path.
bool writePng(const QImage& image, const QString& path) {
  QSaveFile file(path);
  if (image.isNull() || !file.open(QIODevice::WriteOnly)) return false;
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return image.save(&file, "PNG") && file.commit();
}

}  // namespace

X11ScreenCapture::X11ScreenCapture(AreaPicker area_picker) : area_picker_(std::move(area_picker)) {}

void X11ScreenCapture::capture(CaptureKind kind, const QString& path, Done done) {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  // The pointer's position may lie on no screen at all.
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QImage picture = screen ? screen->grabWindow(0).toImage() : QImage();
  if (picture.isNull()) {
    postToMain([done] { done(CaptureEnd::Failed); });
    return;
  }
  if (kind == CaptureKind::FullScreen) {
    const bool written = writePng(picture, path);
    postToMain([done, written] { done(written ? CaptureEnd::Finished : CaptureEnd::Failed); });
    return;
  }
  // The picture and `done` are captured by value because the picker may answer after capture() has
  // returned.
  area_picker_(picture, screen->geometry(), [picture, path, done](std::optional<QRect> area) {
    // Cancelled: finished without a picture.
    const bool written = !area || writePng(picture.copy(*area), path);
    postToMain([done, written] { done(written ? CaptureEnd::Finished : CaptureEnd::Failed); });
  });
}

}  // namespace platform
