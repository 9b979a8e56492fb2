/*
 * Puts a counter beside each of the two tab titles and turns tab presses into delegate calls. Tab
 * 0 is people and tab 1 is links, and that numbering ties together the titles, the counters, the
 * highlight and the presses. A press changes no tab in this code; it only tells the delegate,
 * which decides. The counters hang on the title rectangles, so they are placed again on each
 * resize.
 */
#include "PelorinPanel/PelorinMainTransactionLinkView.h"

#include "PelorinApp/PALocalized.h"
#include "PelorinPanel/PelorinMainCounterView.h"

#include <cmath>

namespace {

// The counters sit right of their titles, centred on the titles' middle.
constexpr int kCounterSize = 18;
constexpr double kCounterGap = 6.0;

// Ease in and out, as the system's own curve: a cubic through (0.42, 0) and (0.58, 1).
QEasingCurve easeInEaseOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

}  // namespace

PelorinMainTransactionLinkView::PelorinMainTransactionLinkView(QWidget* parent)
    : PATwoTabSwitch({pa_localized("PEOPLE"), pa_localized("LINKS"), easeInEaseOut()}, parent),
      transaction_counter_(new PelorinMainCounterView(this)),
      link_counter_(new PelorinMainCounterView(this)) {
  setAttribute(Qt::WA_TranslucentBackground);
}

PelorinMainTransactionLinkView::~PelorinMainTransactionLinkView() = default;

void PelorinMainTransactionLinkView::setLinkCount(uint64_t count) { link_counter_->setCount(count); }

void PelorinMainTransactionLinkView::setTransactionCount(uint64_t count) {
  transaction_counter_->setCount(count);
}

void PelorinMainTransactionLinkView::currentTabShown() {
  transaction_counter_->setHighlighted(currentTab() == 0);
  link_counter_->setHighlighted(currentTab() == 1);
}

void PelorinMainTransactionLinkView::tabPressed(int tab) {
  // Without a delegate a press has no effect here.
  if (!delegate_) return;
  if (tab == 0) {
    delegate_->gotUserClick(this);
  } else {
    delegate_->gotLinkClick(this);
  }
}

void PelorinMainTransactionLinkView::resizeEvent(QResizeEvent* event) {
  PATwoTabSwitch::resizeEvent(event);
  placeCounters();
}

void PelorinMainTransactionLinkView::placeCounters() {
  // Centre line for both counters, with kLineHeight left out of the height. With a middle of 20, a
  // counter's top is floor(20 - 9) = 11, so its 18-pixel square spans 11 to 29.
  const double middle = (height() - kLineHeight) / 2;
  auto place = [&](PelorinMainCounterView* counter, int tab) {
    counter->setGeometry(static_cast<int>(std::floor(titleRect(tab).right() + kCounterGap)),
                         static_cast<int>(std::floor(middle - kCounterSize / 2.0)), kCounterSize,
                         kCounterSize);
  };
  place(transaction_counter_, 0);
  place(link_counter_, 1);
}
