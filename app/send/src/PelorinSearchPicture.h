#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

// A stored picture decoded for drawing: scaled down to the largest size rows draw, under an
// allocation limit; null when the bytes are no image.
QImage pelorinDecodePhoto(const QByteArray& data);

// The picture of a search result, row or token, made when it is first drawn and kept: user
// avatars, address-book photos and initials pictures are not made for candidates nobody sees.
// Shared by the copies of a row. Main thread.
class PelorinSearchPicture {
 public:
  using Maker = std::function<QImage()>;
  explicit PelorinSearchPicture(Maker maker) : maker_(std::move(maker)) {}

  QImage image();
  // The picture made round, without border or shadow.
  QImage roundImage(double diameter);
  // The next image() makes the picture again (the user's avatar arrived).
  void invalidate() {
    made_ = false;
    round_ = QImage();
  }

  // An initials picture of the name, one per text for the whole process.
  static QImage initialsAvatar(const QString& fullname);
  // Forgets the kept initials pictures (no field shows any).
  static void dropInitialsAvatars();
  static std::shared_ptr<PelorinSearchPicture> ofInitials(const QString& fullname);
  static std::shared_ptr<PelorinSearchPicture> ofImageNamed(const QString& name);

 private:
  Maker maker_;
  QImage image_;
  QImage round_;
  double round_diameter_ = 0;
  bool made_ = false;
};
