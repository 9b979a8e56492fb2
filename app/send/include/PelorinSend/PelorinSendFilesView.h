#pragma once

#include <QImage>
#include <QStringList>
#include <QWidget>

#include <array>

class PelorinSendFilesView;
class QVariantAnimation;

// What the file area's background tells its controller. Main thread.
class PelorinSendFilesSubViewProtocol {
 public:
  virtual ~PelorinSendFilesSubViewProtocol() = default;
  // A click on the empty drop zone.
  virtual void sendFilesViewWantsAddFiles(PelorinSendFilesView* view) = 0;
  // Local files dropped on the area (absolute, cleaned paths).
  virtual void sendFilesView(PelorinSendFilesView* view, const QStringList& files) = 0;
};

// The background of the composer's file area and its drop target. Empty (no rows), it is a dashed
// drop zone with two lines of text under four file icons that fan out while the pointer is over
// it, and a click asks for files; with rows it is a plain grey background under the grid. It takes
// drops of local files only. Main thread only.
class PelorinSendFilesView : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double hover READ hover WRITE setHover)

 public:
  static constexpr int kWidth = 317;
  static constexpr int kEmptyHeight = 197;
  static constexpr int kRowHeight = 88;
  static constexpr int kRowsExtra = 45;

  // Where one fanned icon is drawn: the translation of its origin in the view's Qt coordinates
  // (height `view_height`) and its rotation in Qt's degrees (clockwise), for icon `index` (0 to 3)
  // of size `icon` at hover `hover` (0 to 1) in a view `view_width` wide.
  struct IconPlacement {
    QPointF origin;
    double rotation = 0;
  };
  static IconPlacement iconPlacement(int index, QSizeF icon, double hover, double view_width,
                                     double view_height);

  explicit PelorinSendFilesView(PelorinSendFilesSubViewProtocol* delegate, QWidget* parent = nullptr);

  int rows() const { return rows_; }
  void setRows(int rows);
  double hover() const { return hover_; }
  void setHover(double hover);
  // 197 without rows, else rows × 88 + 45.
  static int intrinsicHeight(int rows);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void animateHover(double to);

  PelorinSendFilesSubViewProtocol* delegate_;
  int rows_ = 0;
  double hover_ = 0;
  std::array<QImage, 4> icons_;
  QVariantAnimation* hover_animation_ = nullptr;
};
