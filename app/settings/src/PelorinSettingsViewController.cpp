/*
 * Gives settings panes their base: a start size, whose height the window adds to its toolbar's, a
 * data hook and a red error label. A one-pixel separator is painted here too.
 */
#include "PelorinSettings/PelorinSettingsViewController.h"

#include <Vorn/PelorinColor.h>

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>

namespace {
constexpr QSizeF kBaseStartSize{480.0, 270.0};
constexpr unsigned kSeparatorGray = 151;
}  // namespace

PelorinSettingsViewController::PelorinSettingsViewController(QWidget* parent) : QWidget(parent) {}

QSizeF PelorinSettingsViewController::startSize() const { return kBaseStartSize; }

// The window calls this each time it switches to a pane, so an implementation must bear repeated
// calls.
void PelorinSettingsViewController::loadData() {}

QLabel* PelorinSettingsViewController::makeErrorText(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setStyleSheet(QStringLiteral("color: rgb(208, 2, 27);"));
  label->setWordWrap(true);
  // Starts hidden and empty; the caller sets the text and shows it.
  label->hide();
  return label;
}

PelorinSettingsBlackView::PelorinSettingsBlackView(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

void PelorinSettingsBlackView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), PelorinColor::colorWithGray(kSeparatorGray));
}
