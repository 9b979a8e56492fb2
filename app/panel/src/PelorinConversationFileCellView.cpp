/*
 * Draws one row of a conversation's file list and handles the mouse for the list around it. The
 * constructor fixes the name and icon frames for the left or right side, setFileName stores the
 * name and picture, and paintEvent draws from those stored values. Enter and leave events change
 * hover_, which picks the background and text style at the next paint. The list view hands wheel
 * turns to the scroll area that encloses it and turns a press into a row number.
 */
#include "PelorinPanel/PelorinConversationFileCellView.h"

#include "PelorinApp/PAFonts.h"
#include "PelorinApp/PAGeometry.h"
#include "PelorinPanel/PelorinLinkSmallViews.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QIcon>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace {

const QColor kConversationFileCellBackground(248, 248, 248);
const QColor kHoverBackground(255, 255, 255);
const QColor kBorder(220, 220, 220);
const QColor kNameNormal(193, 193, 193);
const QColor kNameHover(102, 174, 211);
// Frames in drawing coordinates (y up from the bottom of the 35-point row).
constexpr QRectF kLeftName(45, 9, 195, 15);
constexpr QRectF kLeftIcon(22, 9, 16, 16);
constexpr QRectF kRightName(18, 9, 195, 15);
constexpr QRectF kRightIcon(220, 9, 16, 16);
constexpr int kIconSize = 16;

}  // namespace

// Looks for a desktop theme icon first and falls back to the application's own picture. A file is
// matched by extension alone: for the extension pdf the MIME lookup sees file.pdf, so the file
// need not exist. A file without an extension goes straight to the fallback.
QImage pelorin_workspaceIcon(const QString& file_name, bool directory, int size) {
  QString drawn = QStringLiteral("folder");
  QIcon icon;
  if (directory) {
    icon = QIcon::fromTheme(QStringLiteral("folder"));
  } else {
    drawn = PelorinLinkIconManager::iconNameForFile(file_name);
    const QString extension = PelorinLinkIconManager::extensionForFile(file_name);
    if (!extension.isEmpty()) {
      const QMimeType type =
          QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
      icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    }
  }
  if (!icon.isNull()) {
    const QImage image = icon.pixmap(size, size).toImage();
    if (!image.isNull()) return image;
  }
  return PAFunctions::imageNamed(drawn, QSizeF(size, size));
}

PelorinConversationFileCellView::PelorinConversationFileCellView(const QRect& frame, bool on_left,
                                                                 QWidget* parent)
    : QWidget(parent), on_left_(on_left) {
  setGeometry(frame);
  const QFont font = PAFonts::font(QString::fromLatin1(PAFonts::kHelvetica), kPointSize);
  const PAParagraphStyle paragraph{on_left ? Qt::AlignLeft : Qt::AlignRight, false, Qt::ElideMiddle};
  attrs_normal_ = PAFunctions::textStyleWithFont(font, paragraph, kNameNormal, std::nullopt);
  attrs_hover_ = PAFunctions::textStyleWithFont(font, paragraph, kNameHover, std::nullopt);
  // The frames are worked out once, from the height given here. In a 35-point row the left name,
  // 15 high and 9 above the bottom, gets its top at 35 - 9 - 15 = 11.
  const double h = frame.height();
  name_frame_ = pa_geometry::flip(on_left ? kLeftName : kRightName, h).toRect();
  icon_frame_ = pa_geometry::flip(on_left ? kLeftIcon : kRightIcon, h).toRect();
}

void PelorinConversationFileCellView::setFileName(const QString& name) {
  file_name_ = name;
  icon_ = pelorin_workspaceIcon(name, false, kIconSize);
  // Qt may render a tooltip as rich text, so markup characters in a file name are escaped.
  setToolTip(name.toHtmlEscaped());
  setAccessibleName(name);
  update();
}

QColor PelorinConversationFileCellView::nameColour() const {
  return *(hover_ ? attrs_hover_ : attrs_normal_).colour;
}

void PelorinConversationFileCellView::enterEvent(QEnterEvent*) {
  if (!clickable_) return;
  hover_ = true;
  update();
}

void PelorinConversationFileCellView::leaveEvent(QEvent*) {
  if (!clickable_) return;
  hover_ = false;
  update();
}

void PelorinConversationFileCellView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), hover_ ? kHoverBackground : kConversationFileCellBackground);
  painter.setPen(kBorder);
  // The half-point offset centres the one-point pen on whole pixels, which keeps the border sharp.
  painter.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
  // The top edge between the two side lines stays white, joining the row to the one above.
  painter.fillRect(pa_geometry::flip(QRectF(1, height() - 1, width() - 2, 1), height()), Qt::white);
  if (!icon_.isNull()) painter.drawImage(QRectF(icon_frame_), icon_);
  const PATextStyle& style = hover_ ? attrs_hover_ : attrs_normal_;
  painter.setFont(*style.font);
  painter.setPen(*style.colour);
  const QString shown =
      QFontMetrics(*style.font).elidedText(file_name_, Qt::ElideMiddle, name_frame_.width());
  painter.drawText(name_frame_, static_cast<int>(style.paragraph_style->alignment | Qt::AlignVCenter), shown);
}

void PelorinFileListScrollView::wheelEvent(QWheelEvent* event) {
  // The list never scrolls: the turn goes to the conversation's scroll area. Qt passes on only
  // the wheel events that come from the window system, so the event is handed over explicitly.
  for (QWidget* widget = parentWidget(); widget; widget = widget->parentWidget()) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) {
      QWheelEvent forwarded(area->viewport()->mapFromGlobal(event->globalPosition()), event->globalPosition(),
                            event->pixelDelta(), event->angleDelta(), event->buttons(), event->modifiers(),
                            event->phase(), event->inverted(), event->source());
      QCoreApplication::sendEvent(area->viewport(), &forwarded);
      // Accepting stops Qt from passing the same turn up through the parents a second time.
      event->accept();
      return;
    }
  }
  event->ignore();
}

// Finds the row by counting the cells that come before the pressed child in children(), so the
// order of the children must match the order of the rows. A press on the third cell passes two
// others and emits 2. A press on no child goes to the base class.
void PelorinFileListScrollView::mousePressEvent(QMouseEvent* event) {
  const QWidget* child = childAt(event->position().toPoint());
  int row = 0;
  for (QObject* object : children()) {
    if (object == child) {
      emit rowClicked(row);
      return;
    }
    if (qobject_cast<PelorinConversationFileCellView*>(object)) ++row;
  }
  QWidget::mousePressEvent(event);
}
