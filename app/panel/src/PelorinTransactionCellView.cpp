/*
 * Paints one row of the transfer list by hand, with the avatar and its count badge as child
 * widgets. setupCellWithTransaction fills the fields for one person's row, and paintEvent later
 * draws from them, so whoever changes a painted field must also request a repaint. The indicator
 * icon, tooltip, visibility and text are held twice: the live values that get painted, and last_
 * copies taken at setup, which let hovering replace the live ones and leaving restore them.
 * Progress skips these fields and goes straight to the avatar view, animated when it rises.
 */
#include "PelorinPanel/PelorinTransactionCellView.h"

#include "PanelPainting.h"
#include "PanelStyle.h"
#include "PelorinApp/PAFonts.h"
#include "PelorinApp/PAFunctions.h"
#include "PelorinApp/PALocalized.h"
#include "PelorinPanel/PelorinAvatarBadgeView.h"
#include "PelorinPanel/PelorinAvatarView.h"

#include <Vorn/PelorinPeerTransaction.h>
#include <Vorn/PelorinTime.h>
#include <Vorn/PelorinUser.h>

#include <QHelpEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QToolTip>

namespace {

// Layout of the row (72 points high).
const QRect kAvatarFrame(10, 6, 60, 60);
const QRect kBadgeFrame(47, 8, 20, 20);
constexpr int kTransactionCellTextLeft = 84;
// Must stay above kTimeRightMargin + kTimeWidth (12 + 80 = 92), so that the name and information
// end 4 points before the box of the time text.
constexpr int kTransactionCellTextRightMargin = 96;
constexpr int kTransactionCellNameTop = 16;
constexpr int kTransactionCellInformationTop = 39;
constexpr int kIndicatorSize = 16;
constexpr int kIndicatorTop = 17;
constexpr int kIndicatorRightMargin = 14;
constexpr int kTimeTop = 40;
constexpr int kTimeRightMargin = 12;
constexpr int kTimeWidth = 80;
constexpr int kOnlineMarkSize = 8;
constexpr int kOnlineMarkGap = 6;
const QColor kTransactionCellNameColour(64, 64, 64);
const QColor kTransactionCellInformationColour(139, 139, 131);
const QColor kTimeColour(163, 163, 157);
constexpr double kTransactionCellNamePointSize = 14.0;
constexpr double kTransactionCellInformationPointSize = 12.0;
constexpr double kTimePointSize = 11.0;

// An empty name gives a null image without a lookup, and paintEvent draws nothing for a null
// picture.
QImage panelImage(const QString& name) { return name.isEmpty() ? QImage() : PAFunctions::imageNamed(name); }

}  // namespace

PelorinTransactionCellView::PelorinTransactionCellView(QWidget* parent)
    : QWidget(parent), avatar_view_(new PelorinAvatarView(this)), badge_(new PelorinAvatarBadgeView(this)) {
  avatar_view_->setGeometry(kAvatarFrame);
  // Lets mouse events over the picture go to the cell beneath, so the avatar does not swallow
  // them.
  avatar_view_->setAttribute(Qt::WA_TransparentForMouseEvents);
  badge_->setGeometry(kBadgeFrame);
}

PelorinTransactionCellView::~PelorinTransactionCellView() = default;

// Chooses the second line of the row. With fewer than two unfinished transfers it describes the
// files: a single file by its name, any other number as a count, so an empty list reads as 0
// files. From two on it describes the transfers instead.
QString PelorinTransactionCellView::informationFor(const QStringList& files, uint64_t not_done,
                                                   uint64_t running) {
  if (not_done < 2) {
    if (files.size() == 1) return files.first();
    return pa_format(QStringLiteral("%ld %@"), {static_cast<long long>(files.size()), pa_localized("files")});
  }
  if (running == not_done) {
    return pa_format(QStringLiteral("%ld %@"), {not_done, pa_localized("running transfers")});
  }
  // Reached only when some, but not all, transfers run: 5 unfinished with 2 running gives 3
  // pending and 2 running. The subtraction is unsigned, so running must not exceed not_done.
  if (running > 0) {
    return pa_format(QStringLiteral("%ld %@ %ld %@"),
                     {not_done - running, pa_localized("pending and"), running, pa_localized("running")});
  }
  return pa_format(QStringLiteral("%ld %@"), {not_done, pa_localized("pending transfers")});
}

// Resets the whole cell for a transaction, which must not be null. The avatar is the exception:
// without a user the previous picture stays. The counts cover all transfers with the person, while
// files, status and time come from this one transaction.
void PelorinTransactionCellView::setupCellWithTransaction(
    const std::shared_ptr<PelorinPeerTransaction>& transaction, uint64_t running, uint64_t not_done,
    uint64_t unread, double progress) {
  unread_ = unread;
  indicator_tooltip_ = QString();
  user_ = transaction->other_user();
  fullname_ = user_ ? user_->fullname() : QString();
  setAccessibleName(fullname_);
  setAvatarFromAvatarManagerForUser(user_);
  user_status_ = user_ && user_->status();
  // Clears icon and tooltip first, because the branches that hide the indicator set only the
  // hidden flag and would otherwise keep the values of an earlier setup.
  setIndicator(QString(), QString(), true);
  information_ = informationFor(transaction->files(), not_done, running);
  if (not_done < 2) {
    setStatusIndicatorForTransaction(transaction);
  } else {
    // With several unfinished transfers no single status fits the row, so it shows the general
    // icon; the tooltip is still empty from the reset above.
    setIndicator(QStringLiteral("main-icon-unread"), indicator_tooltip_, false);
  }
  indicator_text_ = PelorinTime::relativeDateOf(transaction->mtime(), false);
  // Taken only after the icon and the text are final, since setIndicatorOnUnhover restores exactly
  // these four values.
  last_indicator_image_ = indicator_image_;
  last_indicator_hidden_ = indicator_hidden_;
  last_indicator_tooltip_ = indicator_tooltip_;
  last_indicator_text_ = indicator_text_;
  badge_->setCount(not_done);
  // A running animation would go on writing its own values over the progress set next.
  if (progress_animation_) progress_animation_->stop();
  avatar_view_->setProgress(progress);
  update();
}

// Picks the icon from the status of one transaction; setup calls it only when fewer than two
// transfers are unfinished. A status without a case of its own hides the indicator.
void PelorinTransactionCellView::setStatusIndicatorForTransaction(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  switch (transaction->status()) {
    case PelorinTransactionStatusWaitingAccept:
      if (transaction->receivable()) {
        setIndicator(QStringLiteral("main-icon-unread"), indicator_tooltip_, false);
      } else {
        indicator_hidden_ = true;
      }
      break;
    case PelorinTransactionStatusConnecting:
    case PelorinTransactionStatusTransferring:
    case PelorinTransactionStatusPaused: {
      const auto sender = transaction->sender();
      // The direction depends on who sends: our own transfers show as uploads, and a missing
      // sender counts as a download.
      if (sender && sender->is_self()) {
        setIndicator(QStringLiteral("main-icon-upload"), QStringLiteral("Uploading"), false);
      } else {
        setIndicator(QStringLiteral("main-icon-download"), QStringLiteral("Downloading"), false);
      }
      break;
    }
    case PelorinTransactionStatusCloudBuffered:
      setIndicator(QStringLiteral("main-icon-bufferised"), QStringLiteral("Uploaded"), false);
      break;
    case PelorinTransactionStatusFailed:
      setIndicator(QStringLiteral("main-icon-error"), QStringLiteral("Failed"), false);
      break;
    default:
      indicator_hidden_ = true;
      break;
  }
  last_indicator_hidden_ = indicator_hidden_;
  update();
}

// Sets the live indicator only; the last_ copies and the repaint are left to the caller.
void PelorinTransactionCellView::setIndicator(const QString& image, const QString& tooltip, bool hidden) {
  // The picture is loaded again only when the name changes or no picture is held, so an image that
  // failed to load is tried again on the next call.
  if (image != indicator_image_ || indicator_picture_.isNull()) {
    indicator_image_ = image;
    indicator_picture_ = panelImage(image);
  }
  indicator_tooltip_ = tooltip;
  indicator_hidden_ = hidden;
}

void PelorinTransactionCellView::setBadgeCount(uint64_t count) { badge_->setCount(count); }

void PelorinTransactionCellView::setAvatarFromAvatarManagerForUser(const std::shared_ptr<PelorinUser>& user) {
  if (user) loadAvatarImage(user->avatar());
}

void PelorinTransactionCellView::loadAvatarImage(const QImage& image) {
  avatar_view_->setAvatar(PAFunctions::makeRoundAvatar(image, kAvatarDiameter, 0, Qt::white, 0));
}

void PelorinTransactionCellView::setProgress(double progress) {
  if (progress > avatar_view_->progress()) {
    if (!progress_animation_) {
      progress_animation_ = new QPropertyAnimation(avatar_view_, "progress", this);
      progress_animation_->setDuration(kProgressAnimationMilliseconds);
      // Connected once, when the animation is created. The end value is read at the moment of
      // finishing, so the one connection serves later runs with other targets.
      connect(progress_animation_, &QAbstractAnimation::finished, this,
              [this] { avatar_view_->setProgress(progress_animation_->endValue().toDouble()); });
    }
    progress_animation_->stop();
    progress_animation_->setStartValue(avatar_view_->progress());
    progress_animation_->setEndValue(progress);
    progress_animation_->start();
  } else {
    if (progress_animation_) progress_animation_->stop();
    avatar_view_->setProgress(progress);
  }
}

// Overrides only the live values, and shows the expand icon even on a row whose indicator is
// hidden.
void PelorinTransactionCellView::setIndicatorOnHover() {
  hover_ = true;
  setIndicator(QStringLiteral("main-icon-expand"), pa_localized("Click to expand"), false);
  indicator_text_ = pa_localized("Open");
  update();
}

void PelorinTransactionCellView::setIndicatorOnUnhover() {
  hover_ = false;
  setIndicator(last_indicator_image_, last_indicator_tooltip_, last_indicator_hidden_);
  indicator_text_ = last_indicator_text_;
  update();
}

void PelorinTransactionCellView::enterEvent(QEnterEvent*) { setIndicatorOnHover(); }

void PelorinTransactionCellView::leaveEvent(QEvent*) { setIndicatorOnUnhover(); }

// Shared by painting and the tooltip test, so the sensitive area stays on the icon. In a cell 320
// wide it spans x 290 to 306.
QRect PelorinTransactionCellView::indicatorRect() const {
  return QRect(width() - kIndicatorRightMargin - kIndicatorSize, kIndicatorTop, kIndicatorSize,
               kIndicatorSize);
}

bool PelorinTransactionCellView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // The icon is painted rather than being a widget, so its tooltip needs this position test.
    if (!indicator_hidden_ && !indicator_tooltip_.isEmpty() && indicatorRect().contains(help->pos())) {
      // Escaped because QToolTip would render text that looks like markup as rich text. The
      // rectangle makes the tip vanish once the pointer leaves the icon.
      QToolTip::showText(help->globalPos(), indicator_tooltip_.toHtmlEscaped(), this, indicatorRect());
    } else {
      QToolTip::hideText();
      // An ignored tooltip event is offered by Qt to the parent widget, even though this handler
      // returns true.
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

void PelorinTransactionCellView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double h = height();
  painter.fillRect(rect(), unread_ > 0 ? panel_style::kRowUnreadBackground : panel_style::kRowBackground);
  // The two one-point lines at y = 1 and y = 0 from the bottom.
  painter.fillRect(QRectF(0, h - 2, width(), 1), panel_style::kRowLine);
  painter.fillRect(QRectF(0, h - 1, width(), 1), panel_style::kRowLineBelow);

  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // A cell 320 wide leaves 320 - 84 - 96 = 140 for text; a cell narrower than both margins gets 0
  // instead of a negative width.
  const int text_width = std::max(0, width() - kTransactionCellTextLeft - kTransactionCellTextRightMargin);
  const QFont name_font = PAFonts::font(PAFonts::kHelvetica, kTransactionCellNamePointSize);
  const QFontMetricsF name_metrics(name_font);
  const QString name = name_metrics.elidedText(fullname_, Qt::ElideRight, text_width);
  painter.setFont(name_font);
  painter.setPen(kTransactionCellNameColour);
  // Drawing at a point places the baseline there, so the ascent is added to turn the top
  // coordinate into a baseline.
  painter.drawText(QPointF(kTransactionCellTextLeft, kTransactionCellNameTop + name_metrics.ascent()), name);
  if (user_status_) {
    // Measured on the shortened name, so the mark follows what is visible. With a full 140 of text
    // it spans x 230 to 238, well short of the indicator at 290.
    const double mark_x = kTransactionCellTextLeft + name_metrics.horizontalAdvance(name) + kOnlineMarkGap;
    const QImage mark = PAFunctions::imageNamed(QStringLiteral("icon-status-online"));
    const QRectF mark_rect(mark_x, kTransactionCellNameTop + (name_metrics.height() - kOnlineMarkSize) / 2,
                           kOnlineMarkSize, kOnlineMarkSize);
    painter.drawImage(mark_rect, mark);
  }

  const QFont information_font =
      PAFonts::font(PAFonts::kHelvetica, kTransactionCellInformationPointSize, QFont::Light);
  const QFontMetricsF information_metrics(information_font);
  painter.setFont(information_font);
  painter.setPen(kTransactionCellInformationColour);
  // Shortened in the middle, so a long file name keeps both its beginning and its extension.
  painter.drawText(
      QPointF(kTransactionCellTextLeft, kTransactionCellInformationTop + information_metrics.ascent()),
      information_metrics.elidedText(information_, Qt::ElideMiddle, text_width));

  if (!indicator_hidden_ && !indicator_picture_.isNull())
    painter.drawImage(QRectF(indicatorRect()), indicator_picture_);
  const QFont time_font = PAFonts::font(PAFonts::kHelvetica, kTimePointSize);
  const QFontMetricsF time_metrics(time_font);
  painter.setFont(time_font);
  painter.setPen(kTimeColour);
  painter.drawText(
      QRectF(width() - kTimeRightMargin - kTimeWidth, kTimeTop, kTimeWidth, time_metrics.height()),
      Qt::AlignRight | Qt::AlignTop, time_metrics.elidedText(indicator_text_, Qt::ElideLeft, kTimeWidth));
}
