#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace platform {
class SerialQueue;
}

// What the avatar view asks of the account pane. Main thread.
class PelorinSettingsAvatarProtocol {
 public:
  virtual ~PelorinSettingsAvatarProtocol() = default;
  // A dropped image of `size` bytes arrived (`image` is the view's image before the drop).
  virtual void settingsAvatarGotImage(const QImage& image, uint64_t size) = 0;
  virtual uint64_t maxAvatarSize() = 0;
};

// The account pane's round avatar and its drop target: image files (by extension) and PNG, TIFF
// or Qt image data. A dropped file is decoded off the main thread and taken when it loads and is
// small enough. Drops are refused while an upload runs. Main thread.
class PelorinSettingsAvatarView : public QWidget {
  Q_OBJECT

 public:
  explicit PelorinSettingsAvatarView(QWidget* parent = nullptr);
  ~PelorinSettingsAvatarView() override;

  // Not owned (the pane owns this view).
  void setDelegate(PelorinSettingsAvatarProtocol* delegate) { delegate_ = delegate; }

  // The avatar shown: a non-square image is cut to its centred square; a null image draws nothing.
  const QImage& image() const { return image_; }
  void setImage(const QImage& image);
  const QImage& round_image() const { return round_image_; }
  static QImage squareCrop(const QImage& image);

  bool uploading() const { return uploading_; }
  void setUploading(bool uploading);
  bool hover() const { return hover_; }
  QRectF draw_rect() const { return draw_rect_; }

 signals:
  // A dropped file finished decoding (taken or not); tests wait on it.
  void dropFinished();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void setHover(bool hover);
  void fileDecoded(uint64_t generation, const QImage& image, uint64_t size);

  PelorinSettingsAvatarProtocol* delegate_ = nullptr;
  QImage image_;
  QImage round_image_;
  bool uploading_ = false;
  bool hover_ = false;
  QRectF draw_rect_;
  uint64_t drop_generation_ = 0;
  std::unique_ptr<platform::SerialQueue> decoder_;
};
