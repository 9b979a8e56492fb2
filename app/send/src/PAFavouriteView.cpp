/*
 * Draws two kinds of drop target, a person's round picture and a link disc, and reports file drags
 * over them to their delegates. Qt's drag events arrive in PAFavouritesTargetView, which admits
 * drags that carry local files, keeps the hover flag and calls the targetEntered, targetLeft,
 * targetGotFiles and hoverChanged hooks. PAFavouriteView keeps a finished picture in
 * current_image_, to be rebuilt whenever the avatar or the hover flag changes, while
 * PelorinLinkShortcutView picks one of two shared images as it paints.
 */
#include "PelorinSend/PAFavouriteView.h"

#include <PelorinApp/PAFunctions.h>
#include <PelorinApp/PALocalized.h>
#include <PelorinApp/PelorinDropTarget.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace {

// Targets' rings, shadow and name.
constexpr double kAvatarBorder = 3;
constexpr double kLinkBorder = 2;
constexpr double kShadowRadius = 4;
// 204 of 255 leaves the ring 80% opaque at rest; hovering swaps in the fully opaque white below.
const QColor kRestRing(255, 255, 255, 204);
const QColor kHoverRing(255, 255, 255);
constexpr double kNamePointSize = 13;
constexpr double kSmallNamePointSize = 11;
constexpr double kNameStrokeWidth = 0.5;  // -0.25 of the point size as a stroke of the outline
const QPointF kNameShadowOffset(0, 1);    // (0, −1) drawn with the origin bottom left
const QColor kNameShadow(0, 0, 0, 160);
// The link target's base image: a grey disc of 46 points in an image of 50.
constexpr double kLinkDiameter = 50;
constexpr double kLinkBaseSide = 46;
const QColor kLinkGrey(113, 113, 113);

}  // namespace

// Tries bold at 13 first and falls back to regular at 11 when the name is wider than `width`. Both
// sizes go to setPixelSize(), so they are pixels, not points.
QFont pa_targetNameFont(const QString& name, double width) {
  QFont font;
  font.setPixelSize(static_cast<int>(kNamePointSize));
  font.setBold(true);
  if (QFontMetricsF(font).horizontalAdvance(name) > width) {
    font.setBold(false);
    font.setPixelSize(static_cast<int>(kSmallNamePointSize));
  }
  return font;
}

// Centres the name and rests its descent on the bottom of `rect`: a name 60 wide in a rect 80 wide
// starts 10 from the left. The text becomes a path so that one outline serves shadow, fill and
// stroke; the shadow is filled first to lie beneath.
void pa_drawTargetName(QPainter& painter, const QRectF& rect, const QString& name, const QFont& font) {
  const QFontMetricsF metrics(font);
  const double x = rect.x() + (rect.width() - metrics.horizontalAdvance(name)) / 2;
  const double baseline = rect.bottom() - metrics.descent();
  QPainterPath path;
  path.addText(QPointF(x, baseline), font, name);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(path.translated(kNameShadowOffset), kNameShadow);
  painter.setPen(QPen(Qt::black, kNameStrokeWidth));
  painter.setBrush(Qt::white);
  painter.drawPath(path);
  painter.restore();
}

void PAFavouritesTargetView::dragEnterEvent(QDragEnterEvent* event) {
  if (PelorinDropTarget::localFiles(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  targetEntered();
  setHovering(true);
  // Copy is set whatever the source proposed, so that a source offering a move has no cause to
  // remove its files. acceptProposedAction() would put the proposed action back, hence the plain
  // accept().
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void PAFavouritesTargetView::dragLeaveEvent(QDragLeaveEvent*) {
  targetLeft();
  setHovering(false);
}

void PAFavouritesTargetView::dropEvent(QDropEvent* event) {
  const QStringList files = PelorinDropTarget::acceptFileDrop(event);
  if (!files.isEmpty()) targetGotFiles(files);
}

// The flag is stored before hoverChanged() runs, because PAFavouriteView's override picks the ring
// by hovering().
void PAFavouritesTargetView::setHovering(bool hovering) {
  hovering_ = hovering;
  hoverChanged();
  update();
}

PAFavouriteView::PAFavouriteView(const QRect& frame, PAFavouriteViewProtocol* delegate,
                                 std::shared_ptr<PelorinUser> user, QWidget* parent)
    : PAFavouritesTargetView(parent), delegate_(delegate), user_(std::move(user)) {
  // Must precede pa_targetNameFont() below, which measures the name against width(). The font is
  // chosen once, here.
  setGeometry(frame);
  setAcceptDrops(true);
  avatar_observer_ = platform::NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(PELORIN_USER_AVATAR_NOTIFICATION),
      [this](const platform::Notification& notification) { avatarReceived(notification); });
  avatar_ = user_ ? user_->avatar() : QImage();
  const QString full_name = user_ ? user_->fullname() : QString();
  name_ = shortName(full_name);
  name_font_ = pa_targetNameFont(name_, width());
  rebuildImage();
}

// "Anna Smith" gives "Anna", but "Jo Smith" stays whole because its first part has only two
// characters. An empty name is fine: split() still returns one empty part, so first() has
// something to return.
QString PAFavouriteView::shortName(const QString& full_name) {
  const QString first = full_name.split(QLatin1Char(' ')).first();
  return first.size() <= 2 ? full_name : first;
}

// Without an avatar the picture is made from the user's full name, or from an empty name when
// there is no user.
void PAFavouriteView::rebuildImage() {
  const QImage source =
      avatar_.isNull() ? PAFunctions::makeAvatarFor(user_ ? user_->fullname() : QString()) : avatar_;
  current_image_ = PAFunctions::makeRoundAvatar(source, avatar_diameter(), kAvatarBorder,
                                                hovering() ? kHoverRing : kRestRing, kShadowRadius);
}

void PAFavouriteView::avatarReceived(const platform::Notification& notification) {
  bool ok = false;
  const uint32_t id = notification.userInfo.value(QStringLiteral("id")).toUInt(&ok);
  // The id in the notification may belong to another user or be missing, so the picture is
  // replaced only when it matches this view's user. The new avatar is read from the manager's user
  // object, not from user_.
  if (ok && user_) {
    std::shared_ptr<PelorinUser> user = PelorinUserManager::sharedInstance()->userWithId(id);
    if (user && user->id_() == user_->id_()) {
      avatar_ = user->avatar();
      rebuildImage();
    }
  }
  update();
}

void PAFavouriteView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const double d = avatar_diameter();
  // The square of side d at the top centre (the origin bottom left puts it at height − d).
  painter.drawImage(QRectF((width() - d) / 2, 0, d, d), current_image_);
  pa_drawTargetName(painter, QRectF(rect()), name_, name_font_);
}

void PAFavouriteView::targetEntered() {
  if (delegate_) delegate_->favouriteViewGotDragEnter(this);
}

void PAFavouriteView::targetLeft() {
  if (delegate_) delegate_->favouriteViewGotDragExit(this);
}

void PAFavouriteView::targetGotFiles(const QStringList& files) {
  if (delegate_) delegate_->favouriteView(this, files);
}

void PAFavouriteView::hoverChanged() { rebuildImage(); }

PelorinLinkShortcutView::PelorinLinkShortcutView(const QRect& frame,
                                                 PelorinLinkShortcutViewProtocol* delegate, QWidget* parent)
    : PAFavouritesTargetView(parent), delegate_(delegate) {
  setGeometry(frame);
  setAcceptDrops(true);
}

namespace {

QImage linkBaseImage() {
  QImage base(QSize(static_cast<int>(kLinkBaseSide), static_cast<int>(kLinkBaseSide)),
              QImage::Format_ARGB32_Premultiplied);
  // A QImage created by size holds uninitialised pixels, so the area around the disc has to be
  // cleared.
  base.fill(Qt::transparent);
  QPainter painter(&base);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kLinkGrey);
  painter.drawEllipse(QRectF(0, 0, kLinkBaseSide, kLinkBaseSide));
  // The program's upload image, drawn white on the disc.
  QImage upload = PAFunctions::imageNamed(QStringLiteral("icon-upload"));
  if (!upload.isNull()) {
    // SourceIn keeps the icon's alpha and replaces its colour, which needs a format with an alpha
    // channel. The inner scope ends the tinting painter before the icon is drawn onto the base.
    upload = upload.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter tint(&upload);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(upload.rect(), Qt::white);
  }
  // The 4 is the difference between 50 and 46, so the icon is centred on the disc: one 20 wide
  // starts at (50 - 20 - 4) / 2 = 13. If the icon can't be loaded, the disc stays plain.
  if (!upload.isNull())
    painter.drawImage(
        QPointF((kLinkDiameter - upload.width() - 4) / 2, (kLinkDiameter - upload.height() - 4) / 2), upload);
  return base;
}

}  // namespace

// Built on the first call and then shared by all link targets, as is hoverImage(); paintEvent()
// chooses between them, so a hover change needs no more than a repaint.
const QImage& PelorinLinkShortcutView::normalImage() {
  static const QImage image =
      PAFunctions::makeRoundAvatar(linkBaseImage(), kLinkDiameter, kLinkBorder, kRestRing, kShadowRadius);
  return image;
}

const QImage& PelorinLinkShortcutView::hoverImage() {
  static const QImage image =
      PAFunctions::makeRoundAvatar(linkBaseImage(), kLinkDiameter, kLinkBorder, kHoverRing, kShadowRadius);
  return image;
}

void PelorinLinkShortcutView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const double d = link_image_diameter();
  painter.drawImage(QRectF((width() - d) / 2, 0, d, d), hovering() ? hoverImage() : normalImage());
  // The label and its font are worked out at each paint, so they follow the current width, unlike
  // the name font that PAFavouriteView stores.
  const QString label = pa_localized("Link");
  pa_drawTargetName(painter, QRectF(rect()), label, pa_targetNameFont(label, width()));
}

void PelorinLinkShortcutView::targetEntered() {
  if (delegate_) delegate_->linkViewGotDragEnter(this);
}

void PelorinLinkShortcutView::targetLeft() {
  if (delegate_) delegate_->linkViewGotDragExit(this);
}

void PelorinLinkShortcutView::targetGotFiles(const QStringList& files) {
  if (delegate_) delegate_->linkView(this, files);
}
