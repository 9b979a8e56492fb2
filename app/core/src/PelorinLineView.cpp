/*
 * Fills a widget with one flat grey, repainting just the area asked for.
 */
#include "PelorinApp/PelorinLineView.h"

#include <Vorn/PelorinColor.h>

#include <QPaintEvent>
#include <QPainter>

namespace {
constexpr unsigned kLineGray = 224;
}

// Opaque painting skips Qt's background erase, so paintEvent must cover the exposed area itself.
PelorinLineView::PelorinLineView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void PelorinLineView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), PelorinColor::colorWithGray(kLineGray));
}
