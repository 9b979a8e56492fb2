/*
 * Paints an empty list's title and help text at fixed heights over the row background. Nothing is
 * a child label, so the title is also set as the accessible name.
 */
#include "PelorinPlaceholderRow.h"

#include "PanelStyle.h"
#include "PelorinApp/PAFonts.h"

#include <QPainter>

namespace {

constexpr double kTitlePointSize = 15.0;
constexpr double kHelpPointSize = 12.0;
const QColor kTitleColour(81, 81, 73);
const QColor kHelpColour(139, 139, 131);
constexpr int kTitleTop = 80;
constexpr int kHelpTop = 110;
constexpr int kSideMargin = 30;
constexpr int kHelpHeight = 60;

}  // namespace

PelorinPlaceholderRow::PelorinPlaceholderRow(QString title, QString help, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), help_(std::move(help)) {
  setAccessibleName(title_);
}

void PelorinPlaceholderRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), panel_style::kRowBackground);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QFont title_font = PAFonts::font(PAFonts::kMontserrat, kTitlePointSize);
  painter.setFont(title_font);
  painter.setPen(kTitleColour);
  painter.drawText(
      QRect(kSideMargin, kTitleTop, width() - 2 * kSideMargin, QFontMetrics(title_font).height()),
      Qt::AlignHCenter | Qt::AlignTop, title_);
  painter.setFont(PAFonts::font(PAFonts::kHelvetica, kHelpPointSize));
  painter.setPen(kHelpColour);
  // In a row 300 wide the text gets 300 - 2 * 30 = 240. The help wraps inside 60 pixels, from 110
  // to 170.
  painter.drawText(QRect(kSideMargin, kHelpTop, width() - 2 * kSideMargin, kHelpHeight),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, help_);
}
