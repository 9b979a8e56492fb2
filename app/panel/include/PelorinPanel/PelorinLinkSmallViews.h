#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>

// The small views of a link row. Main thread.

// The link's click count in a grey circle (9 or less) or pill at the right edge; `alpha` fades it.
class PelorinLinkClickCountView : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double alpha READ alpha WRITE setAlpha)

 public:
  explicit PelorinLinkClickCountView(QWidget* parent = nullptr);

  double count() const { return count_; }
  void setCount(double count);
  QString text() const { return text_; }
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  // The grey shape in the view's own coordinates.
  QRectF shapeRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double count_ = 0;
  QString text_;
  double alpha_ = 1.0;
};

// The file-type icon, scaled into the view and clipped to rounded corners.
class PelorinLinkFileIconView : public QWidget {
  Q_OBJECT

 public:
  explicit PelorinLinkFileIconView(QWidget* parent = nullptr);
  QImage icon() const { return icon_; }
  void setIcon(const QImage& icon);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage icon_;
};

// A two-point bar along the bottom that never moves backwards.
class PelorinLinkProgressIndicator : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double doubleValue READ doubleValue WRITE setDoubleValue)

 public:
  explicit PelorinLinkProgressIndicator(QWidget* parent = nullptr);
  double doubleValue() const { return value_; }
  // A value below the one shown is ignored.
  void setDoubleValue(double value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double value_ = 0;
};

// The backdrop under the hover buttons: the row's grey, transparent at its left edge and opaque
// from a quarter of its width on, so the row's texts fade out under the buttons.
class PelorinLinkBlurView : public QWidget {
  Q_OBJECT

 public:
  explicit PelorinLinkBlurView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Chooses the picture of a file by the type its name's extension gives it.
class PelorinLinkIconManager {
 public:
  PelorinLinkIconManager() = delete;
  // The characters after the last "."; empty without one.
  static QString extensionForFile(const QString& file_name);
  // The name of the picture for a link's name: "folder" for a name without an extension (a link
  // does not tell a folder from a file, and a folder's name seldom has one), else as
  // iconNameForFile.
  static QString iconNameForFilename(const QString& file_name);
  // The name of the picture for a file by its extension's type: "cat", "illustrator", "photoshop",
  // "picture", "video", "music", "document", "powerpoint", "archive", or "file" for any other type
  // and none.
  static QString iconNameForFile(const QString& file_name);
  static QImage iconForFilename(const QString& file_name);
};
