#include "PelorinApp/PelorinTooltipViewController.h"

#include "PelorinApp/PelorinSizedTextField.h"
#include "PelorinTooltipPopover.h"
#include "WindowFade.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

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

PelorinTooltipPopover::~PelorinTooltipPopover() = default;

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
  arrow_edge_ = arrow_edge;
  pop_animation_ = pop_animation;
  bool const horizontal = arrow_edge == Arrow::kArrowRight || arrow_edge == Arrow::kArrowLeft;
  QSize const total = horizontal ? QSize(content.width() + static_cast<int>(kArrowSize), content.height())
                                 : QSize(content.width(), content.height() + static_cast<int>(kArrowSize));
  resize(total);
  QPoint origin;
  switch (arrow_edge) {
    case Arrow::kArrowRight:  // bubble left of the view
      origin = {anchor.left() - total.width(), anchor.center().y() - total.height() / 2};
      break;
    case Arrow::kArrowBottom:  // bubble above the view
      origin = {anchor.center().x() - total.width() / 2, anchor.top() - total.height()};
      break;
    case Arrow::kArrowLeft:  // bubble right of the view
      origin = {anchor.right() + 1, anchor.center().y() - total.height() / 2};
      break;
    default:  // bubble below the view
      origin = {anchor.center().x() - total.width() / 2, anchor.bottom() + 1};
      break;
  }
  move(origin);
  message_->setGeometry(bubbleRect().toRect().adjusted(kHorizontalExtra / 2, kVerticalExtra / 2,
                                                       -kHorizontalExtra / 2, -kVerticalExtra / 2));
  showing_ = true;
  fade_->stop();
  if (pop_animation) {
    setWindowOpacity(1.0);
    show();
    did_show();
  } else {
    if (!isVisible()) setWindowOpacity(0.0);
    show();
    fade_->run(1.0, kFadeMs, std::move(did_show));
  }
  update();
}

void PelorinTooltipPopover::dismiss() {
  if (!showing_) return;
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
  switch (arrow_edge_) {
    case Arrow::kArrowRight:
      arrow << QPointF(bubble.right(), bubble.center().y() - half) << QPointF(width(), bubble.center().y())
            << QPointF(bubble.right(), bubble.center().y() + half);
      break;
    case Arrow::kArrowBottom:
      arrow << QPointF(bubble.center().x() - half, bubble.bottom()) << QPointF(bubble.center().x(), height())
            << QPointF(bubble.center().x() + half, bubble.bottom());
      break;
    case Arrow::kArrowLeft:
      arrow << QPointF(bubble.left(), bubble.center().y() - half) << QPointF(0, bubble.center().y())
            << QPointF(bubble.left(), bubble.center().y() + half);
      break;
    default:
      arrow << QPointF(bubble.center().x() - half, bubble.top()) << QPointF(bubble.center().x(), 0)
            << QPointF(bubble.center().x() + half, bubble.top());
      break;
  }
  path.addPolygon(arrow);
  path.setFillRule(Qt::WindingFill);
  painter.setPen(Qt::NoPen);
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
  platform::cancelDelayedCalls(this);
  delete popover_;
}

void PelorinTooltipViewController::showPopoverForView(QWidget* view, int arrow_direction,
                                                      const QString& message, bool pop_animation,
                                                      double seconds) {
  if (!view || message.isEmpty()) return;
  PelorinSizedTextField* field = popover_->message();
  field->setText(message);
  QSize const text = field->singleLineSize();
  QSize const content(text.width() + static_cast<int>(kArrowSize) + kHorizontalExtra,
                      text.height() + kVerticalExtra);
  QRect const anchor(view->mapToGlobal(QPoint(0, 0)), view->size());
  focus_window_ = view->window();
  popover_->present(content, arrow_direction, anchor, pop_animation, [this] { popoverDidShow(); });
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
