/*
 * Paints a flat strip in one of two greys, chosen by link mode, with a one pixel line along its
 * bottom edge. A change of mode requests a repaint.
 */
#include <PelorinSend/PelorinSearchBoxView.h>

#include <Vorn/PelorinColor.h>

#include <QPainter>

namespace {

constexpr unsigned background_grey = 255;
constexpr unsigned link_background_grey = 248;
constexpr unsigned edge_grey = 228;
constexpr int edge_height = 1;
constexpr int view_width = 320;
constexpr int view_height = 44;

}  // namespace

PelorinSearchBoxView::PelorinSearchBoxView(QWidget* parent) : QWidget(parent) {
  // Tells Qt not to clear the background first, so paintEvent() must cover every pixel, which its
  // first fill does.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(view_width, view_height);
}

void PelorinSearchBoxView::setLink_mode(bool link_mode) {
  if (link_mode_ == link_mode) return;
  link_mode_ = link_mode;
  update();
}

QSize PelorinSearchBoxView::sizeHint() const { return size(); }

void PelorinSearchBoxView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), PelorinColor::colorWithGray(link_mode_ ? link_background_grey : background_grey));
  painter.fillRect(QRect(0, height() - edge_height, width(), edge_height),
                   PelorinColor::colorWithGray(edge_grey));
}
