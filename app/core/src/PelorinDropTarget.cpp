/*
 * Shows a small round window that stays on top of others, takes dropped files and hands them to
 * its delegate. Preference changes, reports from the drag watcher and the widget's own drag events
 * all end in updateVisibility, which either calls appear or starts a delayed hide. appear picks
 * the screen and the spot, using the tray icon, the stored position or a corner of the screen, in
 * that order. user_moving_ tells moves by the user, which are stored, from moves made by the code,
 * which are not.
 */
#include "PelorinApp/PelorinDropTarget.h"

#include "PelorinApp/PALocalized.h"
#include "PelorinApp/PAPopupPlacement.h"
#include "PelorinApp/PAUserPrefs.h"

#include <platform/MainThread.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QUrl>
#include <QWindow>

#include <algorithm>

namespace {

// The look: a dark disc with a light ring, the status item's image in the middle.
constexpr int kImageSize = 40;
constexpr double kRingWidth = 2.0;
const QColor kDiscColour(40, 40, 40, 230);
const QColor kRingColour(255, 255, 255, 204);
const QColor kRingHoverColour(0, 195, 192);
constexpr int kLabelGap = 6;

}  // namespace

PelorinDropTarget::PelorinDropTarget(PelorinDropTargetProtocol* delegate, std::shared_ptr<PAUserPrefs> prefs,
                                     std::unique_ptr<platform::DragWatcher> watcher)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::NoDropShadowWindowHint | Qt::WindowDoesNotAcceptFocus),
      delegate_(delegate),
      prefs_(std::move(prefs)),
      watcher_(std::move(watcher)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAcceptDrops(true);
  setFixedSize(kSize, kSize);
  // Without a compositor the corners would show black: the window is cut to its disc.
  setMask(QRegion(0, 0, kSize, kSize, QRegion::Ellipse));
  setToolTip(pa_localized("Drop files here to send them with Pelorin"));
  setWindowTitle(QStringLiteral("Pelorin"));
  // The handler captures this, so the destructor has to clear it before the members go.
  if (watcher_) watcher_->setHandler([this](bool dragging) { dragStateChanged(dragging); });
  refreshImage();
  updateVisibility();
}

// A pending hide also captures this and is cancelled here. The label is a window without a parent,
// so Qt would not delete it along with the target.
PelorinDropTarget::~PelorinDropTarget() {
  if (watcher_) watcher_->setHandler({});
  platform::cancelDelayedCalls(this);
  delete label_.data();
}

void PelorinDropTarget::setLookSource(LookSource source) {
  look_source_ = std::move(source);
  refreshImage();
}

// Setting the source does not move the target. The next appear asks it, and its answer then
// replaces whatever setTrayGeometry had stored.
void PelorinDropTarget::setTraySource(TraySource source) { tray_source_ = std::move(source); }

// A visible target follows the icon, unless the user has moved it. In that case the new rectangle
// is only remembered until the target is next shown.
void PelorinDropTarget::setTrayGeometry(const QRect& rect) {
  if (rect == tray_geometry_) return;
  tray_geometry_ = rect;
  if (isVisible() && !user_moving_) appear();
}

bool PelorinDropTarget::pinned() const {
  return prefs_ && prefs_->prefsForKey(PAPrefKeys::drop_target_pinned).toBool();
}

void PelorinDropTarget::setPinned(bool pinned) {
  if (prefs_) prefs_->setPref(pinned, PAPrefKeys::drop_target_pinned);
  updateVisibility();
}

// A preference that was never set counts as yes, and so does having no preferences at all.
bool PelorinDropTarget::showWhileDragging() const {
  const QVariant value = prefs_ ? prefs_->prefsForKey(PAPrefKeys::drop_target_while_dragging) : QVariant();
  return !value.isValid() || value.toBool();
}

void PelorinDropTarget::setShowWhileDragging(bool show) {
  if (prefs_) prefs_->setPref(show, PAPrefKeys::drop_target_while_dragging);
  updateVisibility();
}

bool PelorinDropTarget::canShowWhileDragging() const { return watcher_ && watcher_->available(); }

// The middle of the bottom edge, not of the window: a 60 by 60 frame at (100, 50) gives (130,
// 110).
QPointF PelorinDropTarget::midpoint() const {
  const QRect frame = geometry();
  return {frame.x() + frame.width() / 2.0, static_cast<double>(frame.y() + frame.height())};
}

bool PelorinDropTarget::labelShowing() const { return label_ && label_->isVisible(); }

namespace {

// Beside the tray icon, on the side away from the screen edge nearest to it (the edge its panel
// lies along), as far out from the icon as the icon lies in from that edge: a panel reaches about
// as far past its icons as it does before them, so the target covers neither the icon nor its
// neighbours in the panel.
QPoint besideTray(const QRect& tray, const QRect& available, int size) {
  // Distances are negative when the icon lies outside the available area, as with a panel the area
  // leaves out. With an area of 1920 by 1048 at (0, 32) and a 24 by 24 icon at (1800, 4), above is
  // 4 - 32 = -28 and is the nearest. The gap is then just kMargin, and the target goes at y = 28 +
  // kMargin, below the icon.
  const int above = tray.top() - available.top();
  const int below = available.bottom() - tray.bottom();
  const int before = tray.left() - available.left();
  const int after = available.right() - tray.right();
  const int nearest = std::min({above, below, before, after});
  const QPoint centred = tray.center() - QPoint(size / 2, size / 2);
  const int gap = std::max(0, nearest) + PelorinDropTarget::kMargin;
  // QRect's bottom and right are the last pixels inside, hence the + 1 on these two sides and none
  // on the other two. On a tie the earlier test wins.
  if (nearest == above) return {centred.x(), tray.bottom() + 1 + gap};
  if (nearest == below) return {centred.x(), tray.top() - gap - size};
  if (nearest == before) return {tray.right() + 1 + gap, centred.y()};
  return {tray.left() - gap - size, centred.y()};
}

}  // namespace

// A usable tray rectangle beats the stored position, and without either the target goes to the top
// right corner of the available area.
QPoint PelorinDropTarget::placement(const QRect& tray, const std::optional<QPoint>& stored,
                                    const QRect& available, int size) {
  QPoint origin;
  if (tray.isValid() && !tray.isEmpty())
    origin = besideTray(tray, available, size);
  else if (stored)
    origin = *stored;
  else
    origin = QPoint(available.right() + 1 - kMargin - size, available.top() + kMargin);
  // The result is fitted into the area less kMargin on each side whichever source it came from,
  // since a stored position may belong to another screen layout.
  const QRect inner = available.adjusted(kMargin, kMargin, -kMargin, -kMargin);
  return PAPopupPlacement::keepInside(QRect(origin, QSize(size, size)), inner).topLeft();
}

// All or nothing: one URL that is not a local file empties the whole list, so callers can read an
// empty list as "not a file drop".
QStringList PelorinDropTarget::localFiles(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) return {};
    const QString path = url.toLocalFile();
    if (path.isEmpty()) return {};
    // Cleaning drops "." and ".." parts and a trailing slash, so a folder given as "/tmp/a/" comes
    // out as "/tmp/a".
    files.append(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
  }
  return files;
}

// Acceptance depends only on URLs being present. The event can be accepted and the list still be
// empty, when a URL is not local, so callers must check the list.
QStringList PelorinDropTarget::acceptFileDrop(QDropEvent* event) {
  if (!event->mimeData()->hasUrls()) {
    event->ignore();
    return {};
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  return localFiles(event->mimeData());
}

void PelorinDropTarget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // A pen is centred on its outline, so the ellipse is drawn in by half the ring, 1 pixel here, to
  // keep the ring from being cut at the window's edge.
  const QRectF disc =
      QRectF(rect()).adjusted(kRingWidth / 2, kRingWidth / 2, -kRingWidth / 2, -kRingWidth / 2);
  painter.setPen(QPen(drag_inside_ ? kRingHoverColour : kRingColour, kRingWidth));
  painter.setBrush(kDiscColour);
  painter.drawEllipse(disc);
  if (!image_.isNull()) {
    const QRectF target((width() - kImageSize) / 2.0, (height() - kImageSize) / 2.0, kImageSize, kImageSize);
    painter.drawImage(target, image_);
  }
}

void PelorinDropTarget::dragEnterEvent(QDragEnterEvent* event) {
  if (localFiles(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  drag_inside_ = true;
  platform::cancelDelayedCalls(this);
  refreshImage();
  update();
  if (delegate_) delegate_->statusBarIconDragEntered(this);
}

void PelorinDropTarget::dragLeaveEvent(QDragLeaveEvent*) {
  drag_inside_ = false;
  update();
  updateVisibility();
}

void PelorinDropTarget::dropEvent(QDropEvent* event) {
  // Qt sends a drop instead of a leave event, so the flag is cleared here too; left set, it would
  // keep the target shown.
  drag_inside_ = false;
  update();
  const QStringList files = localFiles(event->mimeData());
  if (files.isEmpty()) {
    event->ignore();
    updateVisibility();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  if (delegate_) delegate_->statusBarIconDragDrop(this, files);
  updateVisibility();
}

void PelorinDropTarget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The window manager moves the window; where it ends is stored in moveEvent.
  user_moving_ = true;
  if (QWindow* window = windowHandle()) window->startSystemMove();
}

void PelorinDropTarget::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // appear clears user_moving_ around its own move, so only a move begun by a mouse press gets
  // stored.
  if (!user_moving_ || !prefs_) return;
  prefs_->setPoint(event->pos(), PAPrefKeys::drop_target_position);
}

void PelorinDropTarget::dragStateChanged(bool dragging) {
  desktop_dragging_ = dragging;
  updateVisibility();
}

// Has to be called after a change to any of its inputs. A pin or a drag over the target is enough
// alone; a drag elsewhere on the desktop also needs the preference and a working watcher.
void PelorinDropTarget::updateVisibility() {
  const bool wanted =
      pinned() || drag_inside_ || (desktop_dragging_ && showWhileDragging() && canShowWhileDragging());
  if (wanted) {
    // A hide still waiting would take away a target that is wanted again.
    platform::cancelDelayedCalls(this);
    lingering_ = false;
    if (!isVisible()) appear();
    return;
  }
  // While a hide is pending, further calls must not start another one.
  if (!isVisible() || lingering_) return;
  // A second more, so a drop that ends the drag just outside is not chased away.
  lingering_ = true;
  platform::postToMainAfter(
      kHideDelay,
      [this] {
        lingering_ = false;
        hide();
        if (label_) label_->hide();
      },
      this);
}

void PelorinDropTarget::appear() {
  if (tray_source_) tray_geometry_ = tray_source_();
  // screenAt gives null for a point on no screen, so each source is tried in turn, down to a fixed
  // rectangle when there is no screen at all.
  QScreen* screen = nullptr;
  if (tray_geometry_.isValid()) screen = QGuiApplication::screenAt(tray_geometry_.center());
  const std::optional<QPoint> stored = storedPosition();
  if (!screen && stored) screen = QGuiApplication::screenAt(*stored);
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const bool moving = user_moving_;
  user_moving_ = false;
  move(placement(tray_geometry_, stored, available));
  // Qt holds back the move event of a hidden widget until it is shown. The flag must therefore
  // stay false through show() below, or this placement would be stored as the user's own.
  user_moving_ = moving && isVisible();
  refreshImage();
  show();
  raise();
  showLabelOnce();
}

void PelorinDropTarget::refreshImage() {
  const PelorinStatusIconLook look = look_source_ ? look_source_() : PelorinStatusIconLook{};
  QImage image = renderer_.render(look, PelorinStatusIconRenderer::kMaxSize);
  // Equal pixels mean no repaint, so this can be called freely.
  if (image == image_) return;
  image_ = std::move(image);
  update();
}

void PelorinDropTarget::showLabelOnce() {
  // Without preferences the label is not shown, as there is nowhere to record that it was.
  if (!prefs_ || prefs_->prefsForKey(PAPrefKeys::drop_target_label_shown).toString() == QLatin1String("1"))
    return;
  prefs_->setPref(QStringLiteral("1"), PAPrefKeys::drop_target_label_shown);
  auto* label = new QLabel(pa_localized("Drop here to send, or hold to choose a favourite"), nullptr,
                           Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  label->setAttribute(Qt::WA_ShowWithoutActivating);
  label->setMargin(kLabelGap);
  label->adjustSize();
  // Left of the target, or right of it when the target sits at the screen's left edge.
  const QRect around = geometry().adjusted(-kLabelGap, 0, kLabelGap, 0);
  label->move(PAPopupPlacement::beside(label->size(), PAPopupPlacement::kEdgeRight, around,
                                       PAPopupPlacement::availableAt(around.center()))
                  .frame.topLeft());
  label->show();
  label_ = label;
  // This call is not tied to the target, so it can run after the destructor has deleted the label;
  // the guarded pointer is null by then.
  QPointer<QLabel> guarded(label);
  platform::postToMainAfter(kLabelDuration, [guarded] { delete guarded.data(); });
}

std::optional<QPoint> PelorinDropTarget::storedPosition() const {
  if (!prefs_) return std::nullopt;
  return prefs_->pointForKey(PAPrefKeys::drop_target_position);
}
