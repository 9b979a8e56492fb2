/*
 * Supplies the panel's plain areas: header and footer bars, and two areas that paint themselves
 * white. All of them take their size hint from one helper, and the white ones share one paint
 * helper.
 */
#include "PelorinApp/PAPanelViews.h"

#include "PelorinApp/PAGeometry.h"

#include <QLayout>
#include <QPaintEvent>
#include <QPainter>

namespace {
const QColor kWhite(255, 255, 255);

// Areas without a layout keep the size they were given; with one, the layout decides.
QSize areaSizeHint(const QWidget* view) {
  // A bar without a layout that was resized to 300 by 40 hints 300 by 40, and its Fixed vertical
  // policy then holds it at 40.
  if (view->layout()) return view->layout()->sizeHint();
  return view->size();
}

void fillWhite(QWidget* view, QPaintEvent* event) {
  QPainter painter(view);
  painter.fillRect(event->rect(), kWhite);
}
}  // namespace

PAHeaderView::PAHeaderView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}
QSize PAHeaderView::sizeHint() const { return areaSizeHint(this); }

PAFooterView::PAFooterView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}
QSize PAFooterView::sizeHint() const { return areaSizeHint(this); }

// The attribute tells Qt not to erase the background first, so paintEvent must cover the whole
// exposed rectangle or stale pixels would show.
PAMainView::PAMainView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }
QSize PAMainView::sizeHint() const { return areaSizeHint(this); }
void PAMainView::paintEvent(QPaintEvent* event) { fillWhite(this, event); }

PelorinWhiteView::PelorinWhiteView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}
QSize PelorinWhiteView::sizeHint() const { return areaSizeHint(this); }
void PelorinWhiteView::paintEvent(QPaintEvent* event) { fillWhite(this, event); }

QString PelorinWhiteView::description() const {
  // A view without a parent is flipped within its own height.
  double const parent_height = parentWidget() ? parentWidget()->height() : height();
  QRectF const frame = pa_geometry::flip(QRectF(geometry()), parent_height);
  return QString::asprintf("<PelorinWhiteView: %p> (%f, %f) (%f x %f)", static_cast<const void*>(this),
                           frame.x(), frame.y(), frame.width(), frame.height());
}
