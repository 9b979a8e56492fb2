/*
 * Builds the tutorial button hidden, then positions and shows or hides it on request; the position
 * comes only from the width passed in, so a changed list width needs another placement call.
 */
#include "PelorinTutorialButton.h"

#include "PanelStyle.h"
#include "PelorinApp/PAFonts.h"
#include "PelorinApp/PAFunctions.h"
#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PALocalized.h"

#include <Vorn/PelorinColor.h>

namespace {

constexpr int kTutorialButtonWidth = 200;
constexpr int kTutorialButtonHeight = 30;
// From the top of the list: above the bottom of the 278-point empty list.
constexpr int kTutorialButtonTop = 208;

}  // namespace

PAHoverButton* makeTutorialButton(QWidget* parent) {
  auto* button = new PAHoverButton(parent);
  button->setText(pa_localized("How does it work?"));
  const QFont font =
      PAFonts::font(PAFonts::kSourceSansPro, panel_style::kTutorialButtonPointSize, QFont::DemiBold);
  const PAParagraphStyle centred{Qt::AlignCenter};
  const QColor normal = PelorinColor::colorWithRed(0, 208, 206);
  const QColor hover = PelorinColor::colorWithRed(0, 170, 162);
  button->setNormal_attrs(PAFunctions::textStyleWithFont(font, centred, normal, std::nullopt));
  button->setHover_attrs(PAFunctions::textStyleWithFont(font, centred, hover, std::nullopt));
  // An explicit hide keeps the button from appearing along with its parent; it stays hidden until
  // setVisible(true).
  button->hide();
  return button;
}

void placeTutorialButtonInList(PAHoverButton* button, int list_width, bool shown) {
  // A 320-wide list gives x = 60; below 200 x turns negative and the button overhangs both sides.
  button->setGeometry((list_width - kTutorialButtonWidth) / 2, kTutorialButtonTop, kTutorialButtonWidth,
                      kTutorialButtonHeight);
  button->setVisible(shown);
  // Siblings created later would otherwise be stacked above the button and cover it.
  button->raise();
}
