/*
 * Shows one shared link as a row with its name, size and date or upload progress, and a click
 * count that gives way to buttons under the pointer. setupCellWithLink stores the link and
 * prepares the texts, and paintEvent draws them. Hover changes go through setButtonsHidden, which
 * moves a single value, buttons_offset_, from which placeButtons derives the position of the
 * button strip. Clicks are passed to the delegate or to the supplied services. An animation is
 * stopped and detached before another takes its place, so two never drive the same value.
 */
#include "PelorinPanel/PelorinLinkCellView.h"

#include "PanelStyle.h"
#include "PelorinApp/PAFonts.h"
#include "PelorinApp/PAFunctions.h"
#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PALocalized.h"
#include "PelorinApp/PAServiceWebHost.h"
#include "PelorinApp/PelorinMetricsManager.h"
#include "PelorinPanel/PelorinLinkSmallViews.h"

#include <Vorn/PelorinLinkTransaction.h>
#include <Vorn/PelorinNumber.h>
#include <Vorn/PelorinStateResult.h>
#include <Vorn/PelorinTime.h>

#include <platform/MainThread.h>
#include <platform/desktop/Clipboard.h>
#include <platform/desktop/Workspace.h>

#include <QCursor>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QPropertyAnimation>

namespace {

// Layout of the row (72 points high).
const QRect kIconFrame(14, 16, 40, 40);
// The icon ends at 14 + 40 = 54, which leaves a gap of 12 before the text.
constexpr int kTextLeft = 66;
// The click count takes 80 + 14 = 94 points on the right, so the text stops 6 points before it.
constexpr int kTextRightMargin = 100;
constexpr int kNameTop = 17;
constexpr int kInformationTop = 39;
constexpr int kCounterWidth = 80;
constexpr int kCounterHeight = 20;
constexpr int kCounterRightMargin = 14;
constexpr int kProgressHeight = 6;
// Four buttons with their gaps and the right margin need 4 * 28 + 3 * 4 + 10 = 134 points, and
// kBackdropWidth has to leave room for that.
constexpr int kLinkCellButtonSize = 28;
constexpr int kButtonGap = 4;
constexpr int kButtonsRightMargin = 10;
const QColor kLinkCellNameColour(64, 64, 64);
const QColor kInformationColour(139, 139, 131);
constexpr double kLinkCellNamePointSize = 14.0;
constexpr double kLinkCellInformationPointSize = 12.0;

// The button pictures, loaded once per process.
struct LinkImages {
  QImage admin = PAFunctions::imageNamed(QStringLiteral("icon-admin-link"));
  QImage admin_hover = PAFunctions::imageNamed(QStringLiteral("icon-admin-link-hover"));
  QImage cancel = PAFunctions::imageNamed(QStringLiteral("link-icon-cancel"));
  QImage cancel_hover = PAFunctions::imageNamed(QStringLiteral("link-icon-cancel-hover"));
  QImage clipboard = PAFunctions::imageNamed(QStringLiteral("icon-clipboard"));
  QImage clipboard_hover = PAFunctions::imageNamed(QStringLiteral("icon-clipboard-hover"));
  QImage remove = PAFunctions::imageNamed(QStringLiteral("icon-delete"));
  QImage remove_confirm = PAFunctions::imageNamed(QStringLiteral("icon-delete-confirm"));
  QImage remove_hover = PAFunctions::imageNamed(QStringLiteral("icon-delete-hover"));
};

// The pictures are loaded on the first call, which comes with the first cell, and are shared by
// all later ones.
const LinkImages& images() {
  static const LinkImages shared;
  return shared;
}

PAHoverButton* makeButton(QWidget* parent, const QImage& normal, const QImage& hover, const char* tooltip) {
  auto* button = new PAHoverButton(parent);
  button->setNormal_image(normal);
  button->setHover_image(hover);
  button->setToolTip(pa_localized(tooltip).toHtmlEscaped());
  button->setFixedSize(kLinkCellButtonSize, kLinkCellButtonSize);
  return button;
}

}  // namespace

PelorinLinkCellView::PelorinLinkCellView(PelorinLinkServices services, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      icon_view_(new PelorinLinkFileIconView(this)),
      click_count_(new PelorinLinkClickCountView(this)),
      progress_indicator_(new PelorinLinkProgressIndicator(this)),
      blur_view_(new PelorinLinkBlurView(this)) {
  const LinkImages& shared = images();
  // The buttons are children of the strip and not of the row, so moving the strip carries them
  // along.
  cancel_ = makeButton(blur_view_, shared.cancel, shared.cancel_hover, "Cancel");
  link_ = makeButton(blur_view_, shared.admin, shared.admin_hover, "Administrate link");
  clipboard_ = makeButton(blur_view_, shared.clipboard, shared.clipboard_hover, "Copy link");
  delete_link_ = makeButton(blur_view_, shared.remove, shared.remove_hover, "Delete link");
  connect(cancel_, &QAbstractButton::clicked, this, &PelorinLinkCellView::cancelClicked);
  connect(link_, &QAbstractButton::clicked, this, &PelorinLinkCellView::administerLinkClicked);
  connect(clipboard_, &QAbstractButton::clicked, this, &PelorinLinkCellView::clipboardClicked);
  connect(delete_link_, &QAbstractButton::clicked, this, &PelorinLinkCellView::deleteLinkClicked);
  icon_view_->setGeometry(kIconFrame);
  progress_indicator_->hide();
  cancel_->hide();
}

PelorinLinkCellView::~PelorinLinkCellView() = default;

// Fills the row for a link, which must not be null because it is read at once. The delegate and
// link are kept for later clicks.
void PelorinLinkCellView::setupCellWithLink(const std::shared_ptr<PelorinLinkTransaction>& link,
                                            PelorinLinkCellProtocol* delegate, bool online) {
  delegate_ = delegate;
  transaction_ = link;
  click_count_->setCount(link->click_count());
  name_ = link->name();
  setAccessibleName(name_);
  icon_view_->setIcon(PelorinLinkIconManager::iconForFilename(name_));
  const auto status = link->status();
  if (status == PelorinTransactionStatusTransferring) {
    progress_indicator_->show();
    // The value is set without animation, so the bar does not slide from whatever it showed before
    // the row was set up.
    setProgress(link->progress(), false, online);
  } else if (status == PelorinTransactionStatusOnOtherDevice) {
    information_ = pa_localized("Uploading elsewhere");
  } else {
    progress_indicator_->hide();
    information_ =
        pa_format(QStringLiteral("%@ \u2013 %@"), {pelorin_fileSize(static_cast<double>(link->size())),
                                                   PelorinTime::relativeDateOf(link->mtime(), true)});
  }
  // Cancel is offered for uploads under way here or on another device.
  cancel_->setVisible(status == PelorinTransactionStatusTransferring ||
                      status == PelorinTransactionStatusOnOtherDevice);
  placeButtons();
  update();
}

void PelorinLinkCellView::setProgress(double progress) { setProgress(progress, true, true); }

// Updates the text at once and the bar either at once or by animation. A progress of 0.5 while
// online reads as 50 % in the text; offline, the text says that the upload is paused.
void PelorinLinkCellView::setProgress(double progress, bool animated, bool online) {
  information_ =
      online ? pa_format(QStringLiteral("%@... (%.0f %%)"), {pa_localized("Uploading"), progress * 100})
             : pa_localized("No connection. Upload paused.");
  update();
  if (!animated) {
    // A running animation would overwrite the value at its next step, so it is stopped first.
    if (progress_animation_) progress_animation_->stop();
    progress_indicator_->setDoubleValue(progress);
    return;
  }
  if (!progress_animation_) {
    progress_animation_ = new QPropertyAnimation(progress_indicator_, "doubleValue", this);
    progress_animation_->setDuration(kProgressMilliseconds);
    // The end value is read when the animation finishes, so the handler stays right after the
    // animation has been given a new target.
    connect(progress_animation_, &QAbstractAnimation::finished, this,
            [this] { progress_indicator_->setDoubleValue(progress_animation_->endValue().toDouble()); });
  }
  progress_animation_->stop();
  // Starting from the value now shown lets updates that come in quick succession continue smoothly
  // instead of jumping back.
  progress_animation_->setStartValue(progress_indicator_->doubleValue());
  progress_animation_->setEndValue(progress);
  progress_animation_->start();
}

// Called at each step of the slide through the buttons_offset property, so every change lays out
// the strip again.
void PelorinLinkCellView::setButtons_offset(double offset) {
  if (buttons_offset_ == offset) return;
  buttons_offset_ = offset;
  placeButtons();
}

void PelorinLinkCellView::hideControls() { setButtonsHidden(true, 0, true); }

// Starts the hover from the pointer's position, without waiting for an enter event.
void PelorinLinkCellView::checkMouseInside() {
  if (rect().contains(mapFromGlobal(QCursor::pos()))) mouseEntered();
}

// Stops an animation and lets it go later: the hover may change from inside the animation's own
// step (the pointer leaving as the buttons move), and an animation destroyed under its step
// crashes.
void PelorinLinkCellView::dropAnimation(QParallelAnimationGroup*& animation) {
  if (!animation) return;
  animation->stop();
  // Disconnecting keeps the finished handler of a dropped animation from setting old end values
  // over those of its successor.
  animation->disconnect(this);
  animation->deleteLater();
  animation = nullptr;
}

void PelorinLinkCellView::fadeAdministerAndCopy(double alpha, int milliseconds) {
  dropAnimation(fade_animation_);
  // A time of zero applies the value directly, which setButtonsHidden uses to bring both buttons
  // back at once.
  if (milliseconds <= 0) {
    link_->setAlpha(alpha);
    clipboard_->setAlpha(alpha);
    return;
  }
  fade_animation_ = new QParallelAnimationGroup(this);
  for (PAHoverButton* button : {link_, clipboard_}) {
    auto* fade = new QPropertyAnimation(button, "alpha", fade_animation_);
    fade->setDuration(milliseconds);
    fade->setEndValue(alpha);
  }
  connect(fade_animation_, &QAbstractAnimation::finished, this, [this, alpha] {
    link_->setAlpha(alpha);
    clipboard_->setAlpha(alpha);
  });
  fade_animation_->start();
}

// Switches between the click count and the buttons. A call for the state already in effect is
// ignored unless forced, and a forced one also skips the animation. No start values are set, so a
// pointer that leaves halfway makes the strip turn back from where it is.
void PelorinLinkCellView::setButtonsHidden(bool hidden, double seconds, bool force) {
  if (!force && hover_ == !hidden) return;
  hover_ = !hidden;
  // Ending the hover also ends a half-made delete: the count returns to 0 and the normal pictures
  // and both faded buttons come back, so the next visit starts with a first click.
  if (hidden && delete_clicks_ != 0) {
    delete_clicks_ = 0;
    delete_link_->setNormal_image(images().remove);
    delete_link_->setHover_image(images().remove_hover);
    fadeAdministerAndCopy(1.0, 0);
  }
  const double alpha = hidden ? 1.0 : 0.0;
  // An offset of 0 puts the strip just outside the right edge, and kBackdropWidth brings it fully
  // in.
  const double offset = hidden ? 0.0 : kBackdropWidth;
  click_count_->setVisible(hidden);
  dropAnimation(buttons_animation_);
  const int milliseconds = force ? 0 : static_cast<int>(seconds * 1000);
  if (milliseconds <= 0) {
    click_count_->setAlpha(alpha);
    setButtons_offset(offset);
    return;
  }
  buttons_animation_ = new QParallelAnimationGroup(this);
  auto* fade = new QPropertyAnimation(click_count_, "alpha", buttons_animation_);
  fade->setDuration(milliseconds);
  fade->setEndValue(alpha);
  auto* slide = new QPropertyAnimation(this, "buttons_offset", buttons_animation_);
  slide->setDuration(milliseconds);
  slide->setEndValue(offset);
  connect(buttons_animation_, &QAbstractAnimation::finished, this, [this, alpha, offset] {
    click_count_->setAlpha(alpha);
    setButtons_offset(offset);
  });
  buttons_animation_->start();
}

void PelorinLinkCellView::mouseEntered() {
  // While the list scrolls, rows pass under a still pointer, and their buttons stay closed if the
  // delegate reports scrolling.
  if (delegate_ && delegate_->userScrolling(this)) return;
  setButtonsHidden(false, kButtonsMilliseconds / 1000.0);
}

void PelorinLinkCellView::enterEvent(QEnterEvent*) { mouseEntered(); }

// The delegate hears of the lost hover before the buttons start to slide out.
void PelorinLinkCellView::leaveEvent(QEvent*) {
  if (delegate_) delegate_->linkCellLostMouseHover(this);
  setButtonsHidden(true, kButtonsMilliseconds / 1000.0);
}

void PelorinLinkCellView::cancelClicked() {
  if (delegate_) delegate_->linkCellGotCancelForLink(this, transaction_);
}

void PelorinLinkCellView::administerLinkClicked() {
  if (!transaction_) return;
  // Everything the completion needs is read here, on the main thread; the completion runs on the
  // framework's queue and only hands the address to the main thread.
  const QString address = transaction_->link();
  if (!pelorin_isWebLink(address)) {
    // Only web pages open from here: the row says why nothing does.
    if (delegate_) delegate_->linkCellCannotOpenLink(this);
    return;
  }
  if (!services_.web_login_token) return;
  const QUrl host = PAServiceWebHost::host();
  // The token may arrive after the row has been deleted, so the completion holds a guarded pointer
  // instead of this.
  QPointer<PelorinLinkCellView> guard(this);
  platform::Workspace* workspace = services_.workspace;
  services_.web_login_token([guard, address, host, workspace](const PelorinStateResult& result,
                                                              const QString& token, const QString& email) {
    // Without a token and an email no address can be built, and the click ends without any
    // message.
    if (!result.success() || token.isEmpty() || email.isEmpty()) return;
    const std::optional<QUrl> url = pelorin_administerLinkUrl(address, token, email, host);
    if (!url) return;
    platform::postToMain([guard, workspace, url = *url] {
      // The guard is tested here on the main thread, where the row lives; testing it on the other
      // queue could race with the row's deletion.
      if (!guard || !workspace) return;
      if (workspace->openUrl(url)) PelorinMetricsManager::sendMetric(PelorinMetricMainViewOpenLink);
    });
  });
}

void PelorinLinkCellView::clipboardClicked() {
  if (!transaction_) return;
  if (services_.clipboard) services_.clipboard->setText(transaction_->link());
  if (delegate_) delegate_->linkCellGotCopyToClipboardForLink(this, transaction_);
  PelorinMetricsManager::sendMetric(PelorinMetricMainViewCopyLink);
}

// The first click swaps in the confirm picture and fades out the two neighbouring buttons. The
// delegate is told of each click, the first included; here delete_clicks_ controls only the
// pictures and the fade.
void PelorinLinkCellView::deleteLinkClicked() {
  ++delete_clicks_;
  if (delete_clicks_ < 2) {
    delete_link_->setNormal_image(images().remove_confirm);
    delete_link_->setHover_image(images().remove_confirm);
    fadeAdministerAndCopy(0.0, kFadeMilliseconds);
  }
  if (delegate_) delegate_->linkCellGotDeleteForLink(this, transaction_);
}

void PelorinLinkCellView::resizeEvent(QResizeEvent*) {
  click_count_->setGeometry(width() - kCounterRightMargin - kCounterWidth, (height() - kCounterHeight) / 2,
                            kCounterWidth, kCounterHeight);
  progress_indicator_->setGeometry(0, height() - kProgressHeight, width(), kProgressHeight);
  placeButtons();
}

void PelorinLinkCellView::placeButtons() {
  // The left edge follows the offset: at 0 it equals the row's width, and at kBackdropWidth the
  // strip ends flush with the right edge.
  blur_view_->setGeometry(static_cast<int>(width() - buttons_offset_), 0, kBackdropWidth, height());
  blur_view_->setVisible(buttons_offset_ > 0);
  blur_view_->raise();
  // Buttons are placed from right to left in steps of 28 + 4 = 32, so their left edges lie 38, 70,
  // 102 and 134 points before the strip's right end. Cancel comes last and is therefore leftmost,
  // so hiding it leaves no gap between the others.
  int right = kBackdropWidth - kButtonsRightMargin;
  for (PAHoverButton* button : {delete_link_, clipboard_, link_, cancel_}) {
    right -= kLinkCellButtonSize;
    button->move(right, (height() - kLinkCellButtonSize) / 2);
    right -= kButtonGap;
  }
}

void PelorinLinkCellView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double h = height();
  painter.fillRect(rect(), panel_style::kRowBackground);
  painter.fillRect(QRectF(0, h - 2, width(), 1), panel_style::kRowLine);
  painter.fillRect(QRectF(0, h - 1, width(), 1), panel_style::kRowLineBelow);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // A row 320 wide leaves 320 - 66 - 100 = 154 points for text. The lower limit of 0 keeps a very
  // narrow row from giving a negative width.
  const int text_width = std::max(0, width() - kTextLeft - kTextRightMargin);
  const QFont name_font = PAFonts::font(PAFonts::kHelvetica, kLinkCellNamePointSize);
  const QFontMetricsF name_metrics(name_font);
  painter.setFont(name_font);
  painter.setPen(kLinkCellNameColour);
  // Drawing at a point sets the baseline, so the ascent is added to make kNameTop the top of the
  // text. Eliding in the middle keeps the end of the name, with its extension, readable.
  painter.drawText(QPointF(kTextLeft, kNameTop + name_metrics.ascent()),
                   name_metrics.elidedText(name_, Qt::ElideMiddle, text_width));
  const QFont information_font =
      PAFonts::font(PAFonts::kHelvetica, kLinkCellInformationPointSize, QFont::Light);
  const QFontMetricsF information_metrics(information_font);
  painter.setFont(information_font);
  painter.setPen(kInformationColour);
  painter.drawText(QPointF(kTextLeft, kInformationTop + information_metrics.ascent()),
                   information_metrics.elidedText(information_, Qt::ElideRight, text_width));
}
