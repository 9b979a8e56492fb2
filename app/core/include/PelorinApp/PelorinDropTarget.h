#pragma once

#include "PelorinApp/PelorinStatusIconRenderer.h"

#include <platform/Clock.h>
#include <platform/desktop/DragWatcher.h>

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class PAUserPrefs;
class PelorinDropTarget;
class QLabel;
class QMimeData;

// The owner of the drop target (the application controller): what the status item's drag half
// reports on a desktop whose tray takes no drops.
class PelorinDropTargetProtocol {
 public:
  virtual ~PelorinDropTargetProtocol() = default;
  // A drag carrying local files entered the target.
  virtual void statusBarIconDragEntered(PelorinDropTarget* target) = 0;
  // Local files were dropped on it (absolute, cleaned paths, in the drag's order).
  virtual void statusBarIconDragDrop(PelorinDropTarget* target, const QStringList& files) = 0;
};

// A small round window painted with the status item's current image, standing in for the tray
// icon as a drop target: a drag of local files entering it and a drop on it reach the delegate;
// other drags are refused.
//
// It shows by itself for the length of every file drag on the desktop when the drag watcher can see
// drags (X11) and the user left that on, and hides a second after the drag ended with no drag over
// it. The user can pin it on screen instead (the only way on Wayland). It sits beside the tray icon,
// clear of the tray, when the tray tells where the icon is, else where the user last moved it (a
// press drags the window), else in the top-right corner of the screen. The first time it appears a label
// beside it says what it is. Main thread only.
class PelorinDropTarget : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSize = 64;
  // Its distance from the edges of the screen's available area.
  static constexpr int kMargin = 8;
  static constexpr platform::Duration kHideDelay{1000};
  static constexpr platform::Duration kLabelDuration{8000};

  // The status item's current look, read whenever the target shows or a drag enters it.
  using LookSource = std::function<PelorinStatusIconLook()>;
  // The tray icon's rectangle on screen, read whenever the target shows; empty when the tray does
  // not tell.
  using TraySource = std::function<QRect()>;

  // The delegate is not owned and outlives the target; `prefs` keeps the pin, the drag setting,
  // the position and whether the label was shown.
  PelorinDropTarget(PelorinDropTargetProtocol* delegate, std::shared_ptr<PAUserPrefs> prefs,
                    std::unique_ptr<platform::DragWatcher> watcher = platform::makeDesktopDragWatcher());
  ~PelorinDropTarget() override;

  void setLookSource(LookSource source);
  void setTraySource(TraySource source);
  // The tray icon's rectangle on screen; empty when the tray does not tell.
  void setTrayGeometry(const QRect& rect);

  // Shown for good ("Show drop target" in the tray's menu).
  bool pinned() const;
  void setPinned(bool pinned);
  // Shown for the length of every file drag ("Show drop target while dragging"); on by default.
  bool showWhileDragging() const;
  void setShowWhileDragging(bool show);
  // Whether drags on the desktop can be seen at all (not on Wayland).
  bool canShowWhileDragging() const;

  // The point under the middle of the target, where the favourites overlay hangs (Qt's global
  // coordinates).
  QPointF midpoint() const;
  // The label of its first appearance, while it shows.
  bool labelShowing() const;
  const QImage& image() const { return image_; }

  // Where the target goes: when the tray icon's rectangle is known, beside it on the side away from
  // the screen edge nearest to it (under an icon at the top, above one at the bottom), centred on
  // it and as far out from the icon as the icon lies in from that edge, plus the margin; else at
  // the stored position, else in the top-right corner; always inside `available` (less the margin).
  static QPoint placement(const QRect& tray, const std::optional<QPoint>& stored, const QRect& available,
                          int size = kSize);
  // The files of a drag: the absolute, cleaned paths of its URLs, or nothing when it carries no
  // URL or any URL that is not a local file.
  static QStringList localFiles(const QMimeData* data);
  // A drop on a view that takes files: accepted as a copy when it carries URLs (else ignored),
  // and its local files, as localFiles() gives them.
  static QStringList acceptFileDrop(QDropEvent* event);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void dragStateChanged(bool dragging);
  void updateVisibility();
  void appear();
  void refreshImage();
  void showLabelOnce();
  std::optional<QPoint> storedPosition() const;

  PelorinDropTargetProtocol* delegate_;
  std::shared_ptr<PAUserPrefs> prefs_;
  std::unique_ptr<platform::DragWatcher> watcher_;
  LookSource look_source_;
  TraySource tray_source_;
  PelorinStatusIconRenderer renderer_;
  QRect tray_geometry_;
  QImage image_;
  QPointer<QLabel> label_;
  bool desktop_dragging_ = false;
  bool drag_inside_ = false;
  bool user_moving_ = false;
  bool lingering_ = false;
};
