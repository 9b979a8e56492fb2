/*
 * Shows a message in a dark bubble with an arrow beside a widget. showPopoverForView() measures
 * the text, adds room around it and passes the size to present(), which places the window and
 * shows it at once or fades it in. A timer, the caller or the program becoming inactive ends it
 * through close() and dismiss(). showing_ is the wanted state, not the visible one: it turns false
 * when the fade-out starts, while the window is still on screen.
 */
#include "PelorinApp/PelorinTooltipViewController.h"

#include "PelorinApp/PAPopupPlacement.h"
#include "PelorinApp/PelorinSizedTextField.h"
#include "PelorinTooltipPopover.h"
#include "WindowFade.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <chrono>

namespace {

const QColor kBubbleColour(0, 0, 0, 204);  // black at 80 %
const QColor kMessageColour(255, 255, 255);
// The message sits this far from the bubble's sides: content size = message + (arrow + 2, 8).
constexpr int kHorizontalExtra = 2;
constexpr int kVerticalExtra = 8;

using Arrow = PelorinTooltipViewController::ArrowDirection;

}  // namespace

PelorinTooltipPopover::PelorinTooltipPopover()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("tooltip_bubble"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  message_ = new PelorinSizedTextField(this);
  QPalette palette = message_->palette();
  palette.setColor(QPalette::WindowText, kMessageColour);
  message_->setPalette(palette);
  message_->setAlignment(Qt::AlignCenter);
  fade_ = std::make_unique<WindowFade>(this);
}

// Defined here because the header only declares WindowFade, and unique_ptr needs the full type to
// delete it.
PelorinTooltipPopover::~PelorinTooltipPopover() = default;

// The window without the strip kept for the arrow: a window of 98 by 22 with the arrow on the
// right leaves 90 by 22. Unlisted edges count as the top.
QRectF PelorinTooltipPopover::bubbleRect() const {
  QRectF rect(QPointF(0, 0), QSizeF(size()));
  switch (arrow_edge_) {
    case Arrow::kArrowRight:
      return rect.adjusted(0, 0, -kArrowSize, 0);
    case Arrow::kArrowBottom:
      return rect.adjusted(0, 0, 0, -kArrowSize);
    case Arrow::kArrowLeft:
      return rect.adjusted(kArrowSize, 0, 0, 0);
    default:
      return rect.adjusted(0, kArrowSize, 0, 0);
  }
}

void PelorinTooltipPopover::present(const QSize& content, int arrow_edge, const QRect& anchor,
                                    bool pop_animation, std::function<void()> did_show) {
  pop_animation_ = pop_animation;
  bool const horizontal = arrow_edge == Arrow::kArrowRight || arrow_edge == Arrow::kArrowLeft;
  // The arrow's strip is added along its own axis only. A text of 80 by 14 arrives as content of
  // 90 by 22; with a side arrow the window is 98 by 22 and the message gets 88 by 14.
  QSize const total = horizontal ? QSize(content.width() + static_cast<int>(kArrowSize), content.height())
                                 : QSize(content.width(), content.height() + static_cast<int>(kArrowSize));
  // On the asked side of the view unless the screen ends there, and never past the screen's edge.
  PAPopupPlacement::Beside const placed =
      PAPopupPlacement::beside(total, arrow_edge, anchor, PAPopupPlacement::availableAt(anchor.center()));
  // A flip goes to the opposite edge, so `horizontal` and `total` still hold afterwards.
  arrow_edge_ = placed.edge;
  resize(total);
  move(placed.frame.topLeft());
  // The arrow points at the middle of the view even where the screen's edge pushed the bubble
  // along, clear of the bubble's rounded corners.
  QPointF const tip = QRectF(anchor).center() - QPointF(placed.frame.topLeft());
  // The corner radius plus half the arrow's base, 3 + 4 = 7. The clamp below needs a side at least
  // 14 long.
  double const low = kCornerRadius + kArrowSize / 2;
  arrow_at_ = horizontal ? std::clamp(tip.y(), low, total.height() - low)
                         : std::clamp(tip.x(), low, total.width() - low);
  // bubbleRect() reads arrow_edge_ and the window's size, so both must be set before this.
  message_->setGeometry(bubbleRect().toRect().adjusted(kHorizontalExtra / 2, kVerticalExtra / 2,
                                                       -kHorizontalExtra / 2, -kVerticalExtra / 2));
  showing_ = true;
  // Ends a fade-out still running, whose last step could hide the window, and drops the callback
  // of an unfinished fade-in.
  fade_->stop();
  if (pop_animation) {
    // An earlier fade may have left the window partly or fully transparent.
    setWindowOpacity(1.0);
    show();
    did_show();
  } else {
    // A window caught while fading out keeps its opacity and brightens from there instead of
    // flashing to nothing first.
    if (!isVisible()) setWindowOpacity(0.0);
    show();
    fade_->run(1.0, kFadeMs, std::move(did_show));
  }
  update();
}

void PelorinTooltipPopover::dismiss() {
  if (!showing_) return;
  // Cleared before the fade, since its last step hides the window only while this is still false.
  showing_ = false;
  if (pop_animation_) {
    fade_->stop();
    hide();
    return;
  }
  fade_->run(0.0, kFadeMs, [this] {
    if (!showing_) hide();
  });
}

void PelorinTooltipPopover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF const bubble = bubbleRect();
  QPainterPath path;
  path.addRoundedRect(bubble, kCornerRadius, kCornerRadius);
  QPolygonF arrow;
  double const half = kArrowSize / 2;
  // Each triangle has its base on the bubble's edge and its tip on the window's. With the arrow on
  // the left and arrow_at_ at 20, the points are (8, 16), (0, 20) and (8, 24).
  switch (arrow_edge_) {
    case Arrow::kArrowRight:
      arrow << QPointF(bubble.right(), arrow_at_ - half) << QPointF(width(), arrow_at_)
            << QPointF(bubble.right(), arrow_at_ + half);
      break;
    case Arrow::kArrowBottom:
      arrow << QPointF(arrow_at_ - half, bubble.bottom()) << QPointF(arrow_at_, height())
            << QPointF(arrow_at_ + half, bubble.bottom());
      break;
    case Arrow::kArrowLeft:
      arrow << QPointF(bubble.left(), arrow_at_ - half) << QPointF(0, arrow_at_)
            << QPointF(bubble.left(), arrow_at_ + half);
      break;
    default:
      arrow << QPointF(arrow_at_ - half, bubble.top()) << QPointF(arrow_at_, 0)
            << QPointF(arrow_at_ + half, bubble.top());
      break;
  }
  path.addPolygon(arrow);
  path.setFillRule(Qt::WindingFill);
  painter.setPen(Qt::NoPen);
  // Bubble and arrow are merged and filled once, because the colour is translucent and separate
  // fills would show a seam or a darker overlap.
  painter.fillPath(path.simplified(), kBubbleColour);
}

PelorinTooltipViewController::PelorinTooltipViewController(QObject* parent)
    : QObject(parent), popover_(new PelorinTooltipPopover) {
  // The bubble closes when the application becomes inactive.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) close();
  });
}

PelorinTooltipViewController::~PelorinTooltipViewController() {
  // A pending timed close would use popover_ after it is deleted. The bubble has no parent widget,
  // so it is deleted here by hand.
  platform::cancelDelayedCalls(this);
  delete popover_;
}

void PelorinTooltipViewController::showPopoverForView(QWidget* view, int arrow_direction,
                                                      const QString& message, bool pop_animation,
                                                      double seconds) {
  // A bubble already on screen is left as it is.
  if (!view || message.isEmpty()) return;
  PelorinSizedTextField* field = popover_->message();
  field->setText(message);
  QSize const text = field->singleLineSize();
  QSize const content(text.width() + static_cast<int>(kArrowSize) + kHorizontalExtra,
                      text.height() + kVerticalExtra);
  QRect const anchor(view->mapToGlobal(QPoint(0, 0)), view->size());
  // Set before present(), because with pop_animation the callback runs inside that call and
  // popoverDidShow() reads this.
  focus_window_ = view->window();
  popover_->present(content, arrow_direction, anchor, pop_animation, [this] { popoverDidShow(); });
  // 0 keeps the bubble until something else closes it; 2.5 closes it after 2500 ms.
  if (seconds != 0) {
    // A pending close also closes a message shown later, as the owner expects.
    platform::postToMainAfter(
        std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)), [this] { close(); }, this);
  }
}

void PelorinTooltipViewController::popoverDidShow() {
  // The window of the view keeps the keyboard focus.
  QWidget* window = focus_window_;
  if (window && window->isVisible() && !window->isActiveWindow()) window->activateWindow();
}

void PelorinTooltipViewController::close() { popover_->dismiss(); }

bool PelorinTooltipViewController::showing() const { return popover_->isShowing(); }

PelorinSizedTextField* PelorinTooltipViewController::message() const { return popover_->message(); }

QWidget* PelorinTooltipViewController::popover() const { return popover_; }
