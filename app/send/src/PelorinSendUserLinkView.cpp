/*
 * Offers two tabs, sending to someone or getting a link, and reports a press on tab 0 as
 * gotUserClick and on another tab as gotLinkClick.
 */
#include "PelorinSend/PelorinSendUserLinkView.h"

#include <PelorinApp/PALocalized.h>

namespace {

constexpr int kWidth = 317;

}  // namespace

PelorinSendUserLinkView::PelorinSendUserLinkView(QWidget* parent)
    : PATwoTabSwitch(
          {pa_localized("SEND TO SOMEONE"), pa_localized("GET A LINK"), QEasingCurve(QEasingCurve::Linear)},
          parent) {}

QSize PelorinSendUserLinkView::sizeHint() const { return {kWidth, kHeight}; }

void PelorinSendUserLinkView::tabPressed(int tab) {
  if (!delegate_) return;
  if (tab == 0)
    delegate_->gotUserClick(this);
  else
    delegate_->gotLinkClick(this);
}
