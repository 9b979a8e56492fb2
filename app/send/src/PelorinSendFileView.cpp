/*
 * Shows one entry of the file grid: an icon button, a remove button over it and the name painted
 * below. For a file the icon is disabled and the remove button fades in and out with the mouse;
 * for the placeholder the icon is clickable and the remove button stays hidden. Clicks go out
 * through the two callbacks, and the picture is taken from the model again whenever iconChanged is
 * called.
 */
#include "PelorinSend/PelorinSendFileView.h"

#include <PelorinApp/PAFonts.h>
#include <PelorinApp/PAFunctions.h>

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPushButton>
#include <QVariantAnimation>

namespace {

constexpr int kIconSide = 56;
constexpr int kIconTop = 6;
constexpr int kRemoveSide = 18;
constexpr int kRemoveInset = 14;
// 6 + 56 + 4 puts the name at 66, and its line ends at 82.
constexpr int kNameTop = kIconTop + kIconSide + 4;
constexpr int kNameHeight = 16;
constexpr int kNameSideMargin = 4;
constexpr double kSendFileNamePointSize = 11;
const QColor kNameColour(81, 81, 73);

}  // namespace

PelorinSendFileView::PelorinSendFileView(std::shared_ptr<PelorinSendFileModel> model,
                                         std::function<void()> on_remove, std::function<void()> on_icon,
                                         QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      icon_button_(new QPushButton(this)),
      remove_button_(new QPushButton(this)),
      remove_opacity_(new QGraphicsOpacityEffect(remove_button_)) {
  setFixedSize(kSize);
  icon_button_->setFlat(true);
  icon_button_->setGeometry((kSize.width() - kIconSide) / 2, kIconTop, kIconSide, kIconSide);
  icon_button_->setIconSize(QSize(kIconSide, kIconSide));
  icon_button_->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
  remove_button_->setGeometry(kSize.width() - kRemoveInset - kRemoveSide, kIconTop, kRemoveSide, kRemoveSide);
  remove_button_->setIcon(
      QPixmap::fromImage(PAFunctions::imageNamed(QStringLiteral("send-icon-remove-file"))));
  remove_button_->setIconSize(QSize(kRemoveSide, kRemoveSide));
  remove_button_->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
  remove_button_->setCursor(Qt::PointingHandCursor);
  remove_button_->setGraphicsEffect(remove_opacity_);
  // Either callback may be an empty function, and calling one would throw, hence the test.
  connect(remove_button_, &QPushButton::clicked, this, [on_remove = std::move(on_remove)] {
    if (on_remove) on_remove();
  });
  connect(icon_button_, &QPushButton::clicked, this, [on_icon = std::move(on_icon)] {
    if (on_icon) on_icon();
  });
  if (add_files_placeholder()) {
    // The placeholder's icon is the one clickable icon; it has no remove button.
    remove_button_->hide();
    icon_button_->setEnabled(true);
    icon_button_->setCursor(Qt::PointingHandCursor);
  } else {
    // The button is made transparent rather than hidden, since fadeRemove changes only the opacity
    // and never shows it.
    remove_opacity_->setOpacity(0);
    icon_button_->setEnabled(false);
  }
  iconChanged();
  setToolTip(model_->path());
  if (!add_files_placeholder() && underMouse()) remove_opacity_->setOpacity(1);
}

double PelorinSendFileView::removeOpacity() const {
  // The placeholder's effect is never set to 0, so the hidden button has to be answered for first.
  return remove_button_->isHidden() ? 0.0 : remove_opacity_->opacity();
}

void PelorinSendFileView::iconChanged() {
  // A disabled button must not dim the file's picture.
  QIcon icon;
  const QPixmap pixmap = QPixmap::fromImage(model_->icon());
  icon.addPixmap(pixmap, QIcon::Normal);
  icon.addPixmap(pixmap, QIcon::Disabled);
  icon_button_->setIcon(icon);
}

void PelorinSendFileView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(PAFonts::font(PAFonts::kHelvetica, kSendFileNamePointSize));
  painter.setPen(kNameColour);
  const QRect name(kNameSideMargin, kNameTop, width() - 2 * kNameSideMargin, kNameHeight);
  painter.drawText(name, Qt::AlignHCenter | Qt::AlignTop,
                   painter.fontMetrics().elidedText(model_->name(), Qt::ElideMiddle, name.width()));
}

void PelorinSendFileView::enterEvent(QEnterEvent*) {
  if (!add_files_placeholder()) fadeRemove(1.0);
}

void PelorinSendFileView::leaveEvent(QEvent*) {
  if (!add_files_placeholder()) fadeRemove(0.0);
}

void PelorinSendFileView::fadeRemove(double to) {
  // One animation is made at the first hover and used for both directions; as a child of the view
  // it goes with it.
  if (!fade_) {
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(kFadeDuration);
    connect(fade_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { remove_opacity_->setOpacity(value.toDouble()); });
  }
  fade_->stop();
  // Starting from the present opacity avoids a jump when the mouse turns back early: left at 0.4,
  // the button fades from 0.4 to 0, still over the full duration.
  fade_->setStartValue(remove_opacity_->opacity());
  fade_->setEndValue(to);
  fade_->start();
}
