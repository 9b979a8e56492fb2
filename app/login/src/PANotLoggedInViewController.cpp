/*
 * Builds the panel shown while a sign-in is under way: a message above a spinner, a "Problem?"
 * link and a QUIT bar as the footer. The constructor makes the text styles first, then the
 * widgets, and ends with configureForMode, which needs both; setMode repeats only that last step,
 * so a mode change gives new texts without building widgets again. A click on the bar is passed to
 * the delegate, which decides about quitting. The link opens a mail through the shared login
 * services and falls back to the clipboard when no mail program answers.
 */
#include "PelorinLogin/PANotLoggedInViewController.h"

#include "LoginStyle.h"
#include "TextLabel.h"

#include "PelorinLogin/PelorinLoginServices.h"
#include "PelorinLogin/PelorinLoginViews.h"

#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PALocalized.h"

#include <Vorn/PelorinColor.h>
#include <Vorn/PelorinDescription.h>

#include <platform/desktop/Clipboard.h>
#include <platform/desktop/Workspace.h>

#include <vesk/log.h>

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace {
constexpr char kLog[] = "OSX.NotLoggedInViewController";
constexpr char kContext[] = "PANotLoggedInViewController";
const QColor kBackground(248, 248, 248);
const QColor kMessageColour(32, 32, 32);
const QColor kLinkColour(103, 181, 214);
const QColor kLinkHoverColour(11, 117, 162);
// The picture of the QUIT bar, drawn for the program.
const QColor kQuitBarColour(255, 70, 75);
constexpr int kMessageMargin = 20;
constexpr int kMessageTop = 60;
constexpr int kMessageHeight = 24;
constexpr int kSpinnerSide = 20;
constexpr int kSpinnerTop = 100;
}  // namespace

// ---- PANotLoggedInView --------------------------------------------------------------------------

PANotLoggedInView::PANotLoggedInView(QWidget* parent) : PAMainView(parent) {}

void PANotLoggedInView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kBackground);
}

// ---- PelorinNotLoggedInButtonCell ---------------------------------------------------------------

PelorinNotLoggedInButtonCell::PelorinNotLoggedInButtonCell(QWidget* parent)
    : PelorinHoverOverlayButton(parent) {}

// The repaint is asked for here because the style is read only in paintEvent; the size hint does
// not depend on it, so the layout needs no update.
void PelorinNotLoggedInButtonCell::setTitleStyle(const PATextStyle& style) {
  title_style_ = style;
  update();
}

// The size comes from the panel's constants and not from the title, so a long translation does not
// make the bar wider than the panel.
QSize PelorinNotLoggedInButtonCell::sizeHint() const {
  return {static_cast<int>(PANotLoggedInViewController::kWidth),
          static_cast<int>(PANotLoggedInViewController::kFooterHeight)};
}

// Paints from back to front: the bar, the title's shadow, the title, then the overlay. The overlay
// comes last and gets the same path as the bar, so both follow one outline.
void PelorinNotLoggedInButtonCell::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape = PAFunctions::roundedBottomBezierWithRect(QRectF(rect()), kCornerRadius);
  painter.fillPath(shape, kQuitBarColour);
  // A style without a font falls back to the widget's own font, as one without a colour falls back
  // to white below.
  const QFont font = title_style_.font.value_or(this->font());
  painter.setFont(font);
  if (title_style_.shadow) {
    // The design's shadow falls downwards (its y offset is negative upwards).
    const PAShadow& shadow = *title_style_.shadow;
    painter.setPen(shadow.colour);
    // With the offset (0, -1) set in the controller's constructor the shadow is drawn at (0, +1),
    // one pixel below the title. It must be drawn before the title, which would otherwise be
    // covered by it.
    painter.drawText(QRectF(rect()).translated(shadow.offset.x(), -shadow.offset.y()), Qt::AlignCenter,
                     text());
  }
  painter.setPen(title_style_.colour.value_or(Qt::white));
  painter.drawText(QRectF(rect()), Qt::AlignCenter, text());
  paintOverlay(painter, shape);
}

// ---- PANotLoggedInViewController ----------------------------------------------------------------

PANotLoggedInViewController::PANotLoggedInViewController(PANotLoggedInViewMode mode,
                                                         PANotLoggedInViewProtocol* delegate)
    : delegate_(delegate), mode_(mode) {
  // The styles are kept as members because configureForMode puts them on the widgets again at each
  // mode change.
  message_attrs_ = login_style::style(login_style::helvetica(0, 12), Qt::AlignLeft, kMessageColour);
  QFont bold = QApplication::font();
  bold.setPixelSize(13);
  bold.setBold(true);
  button_style_ =
      PAFunctions::textStyleWithFont(bold, PAParagraphStyle{Qt::AlignCenter}, QColor(Qt::white),
                                     PAFunctions::shadowWithOffset(QPointF(0, -1), 1, QColor(Qt::black)));
  link_attrs_ = login_style::style(login_style::helvetica(0, 11), Qt::AlignLeft, kLinkColour);
  link_hover_attrs_ = login_style::style(login_style::helvetica(0, 11), Qt::AlignLeft, kLinkHoverColour);

  VESK_TRACE(kLog, "%s: loadview for mode: %d", description().toStdString(), static_cast<int>(mode_));
  auto* main = new PANotLoggedInView;
  main->resize(static_cast<int>(kWidth), static_cast<int>(kContentHeight));
  not_logged_message_ = new QLabel(main);
  not_logged_message_->setAlignment(Qt::AlignCenter);
  spinner_ = new PelorinLoginSpinner(main);
  // The left edge is half the panel's width less 10, which centres the 20 pixel square.
  spinner_->setGeometry(static_cast<int>(kWidth / 2) - kSpinnerSide / 2, kSpinnerTop, kSpinnerSide,
                        kSpinnerSide);
  problem_button_ = new PAHoverButton(main);
  // The link is 70 wide and 18 high, so starting 80 from the right and 28 from the bottom leaves
  // 10 pixels free on both sides.
  problem_button_->setGeometry(static_cast<int>(kWidth) - 80, static_cast<int>(kContentHeight) - 28, 70, 18);
  connect(problem_button_, &QAbstractButton::clicked, this, &PANotLoggedInViewController::onProblemClick);
  setMain_view(main);

  auto* footer = new PAFooterView;
  footer->resize(static_cast<int>(kWidth), static_cast<int>(kFooterHeight));
  bottom_button_ = new PelorinNotLoggedInButtonCell(footer);
  bottom_button_->setGeometry(0, 0, static_cast<int>(kWidth), static_cast<int>(kFooterHeight));
  connect(bottom_button_, &QAbstractButton::clicked, this, &PANotLoggedInViewController::bottomButtonClicked);
  setFooter_view(footer);
  setContent_height(kContentHeight);
  setFixedWidth(static_cast<int>(kWidth));

  // Must stay last: it uses the message, the spinner, both buttons and the styles without checking
  // them.
  configureForMode(mode_);
}

PANotLoggedInViewController::~PANotLoggedInViewController() = default;

QString PANotLoggedInViewController::description() const {
  return pelorin_description("PANotLoggedInViewController", this);
}

// Only the trying mode has its own text; any other value gets the general one, so an unknown mode
// still shows a message.
QString PANotLoggedInViewController::messageForMode(PANotLoggedInViewMode mode) {
  return mode == PANotLoggedInViewModeTrying ? pa_localized(kContext, "Trying to login...")
                                             : pa_localized(kContext, "Logging in...");
}

void PANotLoggedInViewController::setMode(PANotLoggedInViewMode mode) {
  mode_ = mode;
  configureForMode(mode);
}

// Sets everything again from the members, whatever mode came before, so it can be called any
// number of times. It also puts back the link's tooltip after onProblemClick has changed it.
void PANotLoggedInViewController::configureForMode(PANotLoggedInViewMode mode) {
  spinner_->startAnimation();
  problem_button_->setText(pa_localized(kContext, "Problem?"));
  problem_button_->setNormal_attrs(link_attrs_);
  problem_button_->setHover_attrs(link_hover_attrs_);
  problem_button_->setToolTip(pa_localized(kContext, "Click to tell us!"));
  bottom_button_->setEnabled(true);
  bottom_button_->setText(pa_localized(kContext, "QUIT"));
  bottom_button_->setTitleStyle(button_style_);
  // The style goes on before the text is measured, because the width below is taken from the font
  // the label has at that moment.
  login_text::applyStyle(not_logged_message_, message_attrs_);
  not_logged_message_->setText(messageForMode(mode));
  // The style sets the text from its field's left edge: the field takes the text's width and
  // stands centred over the spinner.
  const int text_width = not_logged_message_->fontMetrics().horizontalAdvance(not_logged_message_->text());
  // Two spare pixels keep the last letter from being cut. A text 100 wide gives a field 102 wide;
  // a very long one stops where 20 pixels are left free on each side.
  const int width = std::min(text_width + 2, static_cast<int>(kWidth) - 2 * kMessageMargin);
  not_logged_message_->setGeometry((static_cast<int>(kWidth) - width) / 2, kMessageTop, width,
                                   kMessageHeight);
}

// The panel does not close or quit by itself; without a delegate the click has no effect.
void PANotLoggedInViewController::bottomButtonClicked() {
  if (delegate_) delegate_->notLoggedInViewWantsQuit(this);
}

void PANotLoggedInViewController::onProblemClick() {
  const PelorinLoginServices services = PelorinLoginServices::shared();
  const QString address = PelorinLoginSites::supportMail();
  // The answer about the mail program may come after the panel is gone, so the callback holds a
  // guarded pointer, and its own copies of the address and the clipboard pointer.
  QPointer<PANotLoggedInViewController> guard(this);
  platform::Clipboard* clipboard = services.clipboard;
  // shared() fills in a workspace when none is set, which is why the pointer is used here without
  // a check.
  services.workspace->openMail(PelorinLoginSites::problemMail(), [guard, clipboard, address](bool opened) {
    if (opened || !guard) return;
    // No mail program took the address: the user can still write to it.
    if (clipboard) clipboard->setText(address);
    // The tooltip is the only sign of the fallback, and it stays until configureForMode runs
    // again.
    guard->problem_button_->setToolTip(
        pa_format(pa_localized(kContext, "No mail program: %@ was copied to the clipboard."), {address}));
  });
}
