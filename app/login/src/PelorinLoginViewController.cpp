/*
 * Builds the sign-in form and runs its three roads: email login, registration and Facebook. mode_
 * decides the texts, fields and height, and applyLayout places the rows that move with it. A click
 * leads through the input checks (for email and registration) and a probe of the service to the
 * state manager; the answer comes back to requestDone or facebookLoginRegisterCallback, which free
 * the controls and then tell the delegate. running_ marks an email or registration request and
 * blocks a second one and tab changes. The delegate may drop the form when told of success, so
 * that call comes after all other work.
 */
#include "PelorinLogin/PelorinLoginViewController.h"

#include "LoginStyle.h"
#include "TextLabel.h"

#include "PelorinLogin/PelorinFacebookWindowController.h"
#include "PelorinLogin/PelorinLoginServices.h"
#include "PelorinLogin/PelorinLoginViews.h"
#include "PelorinLogin/PelorinServiceChooser.h"
#include "PelorinLogin/PelorinWebLogin.h"

#include "PelorinApp/PAAlert.h"
#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PALocalized.h"
#include "PelorinApp/PAUserPrefs.h"
#include "PelorinApp/PAVersion.h"
#include "PelorinApp/PAWindowController.h"
#include "PelorinApp/PelorinKeychain.h"
#include "PelorinApp/PelorinMetricsManager.h"

#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinString.h>

#include <platform/MainThread.h>
#include <platform/desktop/Workspace.h>

#include <vesk/log.h>

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVariantAnimation>

#include <algorithm>

namespace {
constexpr char kLoginLog[] = "OSX.LoginViewController";
constexpr char kLoginContext[] = "PelorinLoginViewController";

// Core statuses the form maps to messages.
constexpr int kStatusAlreadyLoggedIn = -102;
constexpr int kStatusWrongPassword = -10101;
constexpr int kStatusHandleTaken = -10005;
constexpr int kStatusEmailRegistered = -10003;
constexpr int kStatusUpdate = -888;
constexpr int kStatusBadFullname = -220;
constexpr int kStatusBadPassword = -213;
constexpr int kStatusBadHandle = -211;
constexpr int kStatusBadEmail = -210;
constexpr int kStatusNotConfirmed = -105;
constexpr int kStatusServerDown = -14;

const QColor kErrorColour(222, 104, 81);
const QColor kVersionColour(206, 206, 206);
const QColor kLoginLinkColour(103, 181, 214);
const QColor kLoginLinkHoverColour(11, 117, 162);
const QColor kTabLightColour(186, 186, 186);
const QColor kTabDarkColour(81, 81, 73);
const QColor kFacebookColour(79, 108, 214);
const QColor kActionColour(255, 70, 75);

// How long viewActive waits before it gives the focus to the first field.
constexpr std::chrono::milliseconds kFocusDelay{300};

// The form's own layout (the positions of its fields and buttons), Qt coordinates in the content
// view.
constexpr int kMargin = 20;
constexpr int kFieldWidth = static_cast<int>(PelorinLoginViewController::kWidth) - 2 * kMargin;
constexpr int kFieldHeight = 35;
constexpr int kFieldSpacing = 8;
// The first row starts below the tabs, which end at 136 + 24 = 160, and leaves 22 pixels between
// them.
constexpr int kFirstFieldTop = 182;
constexpr int kButtonHeight = 38;
// The row of the error message (and the forgot-password link in the login mode).
constexpr int kErrorTopGap = 2;
constexpr int kErrorHeight = 34;
constexpr int kErrorBottomGap = 4;
constexpr int kForgotWidth = 110;
constexpr int kErrorLinkGap = 6;
constexpr int kTabWidth = 80;
constexpr int kTabHeight = 24;
constexpr int kTabTop = 136;
// The service row in the white band, above the tabs.
constexpr int kServiceTop = 34;

QString localized(const char* key) { return pa_localized(kLoginContext, key); }

// A style without a font leaves the tab's own font, and one without a colour gives black text.
void styleTab(QPushButton* tab, const PATextStyle& style) {
  if (style.font) tab->setFont(*style.font);
  QPalette palette = tab->palette();
  palette.setColor(QPalette::ButtonText, style.colour.value_or(Qt::black));
  tab->setPalette(palette);
}

}  // namespace

PelorinLoginViewController::PelorinLoginViewController(PelorinLoginViewControllerProtocol* delegate,
                                                       PelorinLoginViewMode mode)
    : delegate_(delegate), mode_(mode) {
  error_attrs_ = login_style::style(login_style::helvetica(5, 12), Qt::AlignLeft, kErrorColour);
  version_attrs_ = login_style::style(login_style::helvetica(2, 10), Qt::AlignLeft, kVersionColour);
  link_attrs_ = login_style::style(login_style::helvetica(0, 12), Qt::AlignRight, kLoginLinkColour);
  link_hover_attrs_ =
      login_style::style(login_style::helvetica(0, 12), Qt::AlignRight, kLoginLinkHoverColour);
  tab_light_attrs_ = login_style::style(login_style::sourceSansProBold(12), Qt::AlignCenter, kTabLightColour);
  tab_dark_attrs_ = login_style::style(login_style::sourceSansProBold(12), Qt::AlignCenter, kTabDarkColour);
  version_str_ = pa_format(QStringLiteral("v%@"), {pa_applicationVersion()});
  facebook_connect_ = false;

  VESK_TRACE(kLoginLog, "%s: loadview with mode: %d", description().toStdString(), static_cast<int>(mode_));
  // Creates all the widgets used from here on. The styles are set above because buildView already
  // puts one on the version label.
  buildView();

  // Awake from the layout: the register layout, collapsed below for the sign-in modes.
  running_ = false;
  close_button_->setHand_cursor(false);
  close_button_->setNormal_image(PAFunctions::imageNamed(QStringLiteral("login-icon-close")));
  close_button_->setHover_image(PAFunctions::imageNamed(QStringLiteral("login-icon-close-hover")));
  // Texts and visibility come first; this call also lays out the rows, but with the register
  // heights, which are corrected below for the other modes.
  configureForMode();
  version_->setText(version_str_);
  help_button_->setNormal_attrs(link_attrs_);
  help_button_->setHover_attrs(link_hover_attrs_);
  problem_button_->setNormal_attrs(link_attrs_);
  problem_button_->setHover_attrs(link_hover_attrs_);
  forgot_password_button_->setNormal_attrs(link_attrs_);
  forgot_password_button_->setHover_attrs(link_hover_attrs_);
  facebook_button_->setColor(kFacebookColour);
  action_button_->setColor(kActionColour);
  help_button_->setText(localized("Help"));

  if (mode_ != PelorinLoginViewModeRegister) {
    // The opening state is set at once, without an animation. Alpha, height and spacing are all 0,
    // so a later change to registering can bring the field in from nothing.
    fullname_alpha_ = 0;
    fullname_->hide();
    fullname_height_ = 0;
    or_bottom_dh_ = 0;
    setContent_height(kLoginContentHeight);
    email_address_->setFocus();
  } else {
    setContent_height(kRegisterContentHeight);
  }
  // Needed again after configureForMode, since the heights may have been set to 0 in between.
  applyLayout();
  setupButtonsForMode(mode_);
}

PelorinLoginViewController::~PelorinLoginViewController() {
  // The delayed focus call holds a plain pointer to the form and must not run after it is gone.
  platform::cancelDelayedCalls(this);
  // The Facebook controller has the form as its delegate, so it is released while the form's
  // members still exist.
  facebook_window_.reset();
}

PACentredTextFieldCell* PelorinLoginViewController::service() const { return service_chooser_->field(); }
PAHoverButton* PelorinLoginViewController::use_service_button() const {
  return service_chooser_->use_service_button();
}
QLabel* PelorinLoginViewController::service_note() const { return service_chooser_->note(); }

QString PelorinLoginViewController::description() const {
  return pelorin_description("PelorinLoginViewController", this);
}

// Makes each widget once and connects it. Those that stay in place get their position here; the
// rows that depend on the mode or the message are left to applyLayout.
void PelorinLoginViewController::buildView() {
  setFixedWidth(static_cast<int>(kWidth));
  login_view_ = new PelorinLoginView;
  login_view_->resize(static_cast<int>(kWidth), static_cast<int>(kRegisterContentHeight));
  QWidget* main = login_view_;

  close_button_ = new PAHoverButton(main);
  close_button_->setGeometry(static_cast<int>(kWidth) - 26, 10, 16, 16);
  help_button_ = new PAHoverButton(main);
  help_button_->setGeometry(10, 8, 60, 18);

  register_tab_ = new QPushButton(main);
  login_tab_ = new QPushButton(main);
  for (QPushButton* tab : {register_tab_, login_tab_}) {
    tab->setFlat(true);
    // A click on a tab leaves the keyboard focus in the field, and the mode change then decides
    // where it goes.
    tab->setFocusPolicy(Qt::NoFocus);
    tab->setCursor(Qt::PointingHandCursor);
  }
  // Each tab is centred over the notch that points at it.
  const auto tab_left = [](uint64_t selector) {
    // The tab's left edge is the tip of its notch less 40, half of the tab's width.
    return static_cast<int>(PelorinLoginView::notchTipX(kWidth, selector)) - kTabWidth / 2;
  };
  register_tab_->setGeometry(tab_left(0), kTabTop, kTabWidth, kTabHeight);
  login_tab_->setGeometry(tab_left(1), kTabTop, kTabWidth, kTabHeight);

  fullname_ = new PACentredTextFieldCell(main);
  fullname_->setPlaceholderText(localized("Full name"));
  email_address_ = new PACentredTextFieldCell(main);
  email_address_->setPlaceholderText(localized("Email"));
  password_ = new PACentredSecureCell(main);
  password_->setPlaceholderText(localized("Password"));
  // The filter sees the first click or key in a field and cancels the delayed focus call.
  for (QLineEdit* field : {static_cast<QLineEdit*>(fullname_), static_cast<QLineEdit*>(email_address_),
                           static_cast<QLineEdit*>(password_)})
    field->installEventFilter(this);

  service_chooser_ = new PelorinServiceChooser(main);
  service_chooser_->setGeometry(kMargin, kServiceTop, kFieldWidth, PelorinServiceChooser::kHeight);
  // A click into it also keeps the focus from moving to the first field a moment later.
  service_chooser_->field()->installEventFilter(this);

  error_message_ = new QLabel(main);
  // Wrapping is needed for heightForWidth in errorRowHeight, which gives the height of a message
  // that takes several lines.
  error_message_->setWordWrap(true);
  error_message_->hide();
  forgot_password_button_ = new PAHoverButton(main);
  forgot_password_button_->setText(localized("Forgot password?"));
  action_button_ = new PelorinLoginButton(main);
  facebook_button_ = new PelorinLoginButton(main);
  spinner_ = new PelorinLoginSpinner(main);

  setMain_view(login_view_);

  footer_ = new PelorinLoginFooterView;
  footer_->resize(static_cast<int>(kWidth), static_cast<int>(kFooterHeight));
  version_ = new QLabel(footer_);
  version_->setGeometry(kMargin, 8, 140, 14);
  version_->hide();
  problem_button_ = new PAHoverButton(footer_);
  problem_button_->setText(localized("Problem?"));
  problem_button_->setGeometry(static_cast<int>(kWidth) - kMargin - 80, 6, 80, 18);
  setFooter_view(footer_);
  login_text::applyStyle(version_, version_attrs_);

  connect(action_button_, &QAbstractButton::clicked, this, &PelorinLoginViewController::actionButtonClicked);
  connect(facebook_button_, &QAbstractButton::clicked, this, &PelorinLoginViewController::facebookClicked);
  connect(close_button_, &QAbstractButton::clicked, this, &PelorinLoginViewController::closeButtonClicked);
  connect(help_button_, &QAbstractButton::clicked, this, &PelorinLoginViewController::helpClicked);
  connect(problem_button_, &QAbstractButton::clicked, this, &PelorinLoginViewController::onProblemClick);
  connect(forgot_password_button_, &QAbstractButton::clicked, this,
          &PelorinLoginViewController::forgotPasswordClicked);
  connect(register_tab_, &QAbstractButton::clicked, this, &PelorinLoginViewController::registerTabClicked);
  connect(login_tab_, &QAbstractButton::clicked, this, &PelorinLoginViewController::loginTabClicked);
  // A new service takes the form out of use, and the program starts again a moment later.
  connect(service_chooser_, &PelorinServiceChooser::switchingService, this, [this] {
    enableFields(false);
    action_button_->setEnabled(false);
    facebook_button_->setEnabled(false);
  });
  connect(service_chooser_, &PelorinServiceChooser::restartDue, this, [this] {
    if (delegate_) delegate_->loginViewWantsCloseAndQuit(this);
  });
  // Return in a field presses the action button.
  for (QLineEdit* field : {static_cast<QLineEdit*>(fullname_), static_cast<QLineEdit*>(email_address_),
                           static_cast<QLineEdit*>(password_)}) {
    connect(field, &QLineEdit::returnPressed, this, &PelorinLoginViewController::actionButtonClicked);
  }
}

// Places the fields and buttons for the current full-name height and spacing.
void PelorinLoginViewController::applyLayout() {
  // The height can be a fraction during an animation and is rounded to whole pixels here.
  const int fullname_height = static_cast<int>(std::lround(fullname_height_));
  fullname_->setGeometry(kMargin, kFirstFieldTop, kFieldWidth, fullname_height);
  // With the full-name field collapsed (height and spacing 0) and a short message, email starts at
  // 182, password at 182 + 35 + 8 = 225, the message at 225 + 35 + 2 = 262, the action button at
  // 262 + 34 + 4 = 300 and Facebook at 300 + 38 + 8 = 346. When registering, all of them move down
  // by the field's height and spacing.
  int y = kFirstFieldTop + fullname_height + static_cast<int>(std::lround(or_bottom_dh_));
  email_address_->setGeometry(kMargin, y, kFieldWidth, kFieldHeight);
  y += kFieldHeight + kFieldSpacing;
  password_->setGeometry(kMargin, y, kFieldWidth, kFieldHeight);
  y += kFieldHeight + kErrorTopGap;
  // The message has room for two lines clear of the button below, and grows to show a longer one
  // whole.
  const int error_height = errorRowHeight();
  error_message_->setGeometry(kMargin, y, errorWidth(), error_height);
  forgot_password_button_->setGeometry(kMargin + kFieldWidth - kForgotWidth, y + 1, kForgotWidth, 18);
  y += error_height + kErrorBottomGap;
  action_button_->setGeometry(kMargin, y, kFieldWidth, kButtonHeight);
  // The spinner stands inside the action button, 10 from its left edge; (38 - 20) / 2 = 9 centres
  // it vertically.
  spinner_->setGeometry(kMargin + 10, y + 9, 20, 20);
  // It overlaps the button, so it must be above it in the stacking order to be seen.
  spinner_->raise();
  y += kButtonHeight + kFieldSpacing;
  facebook_button_->setGeometry(kMargin, y, kFieldWidth, kButtonHeight);
  // The field fades through an opacity effect only while it is not fully opaque (an effect makes
  // every paint of the field go through an extra picture).
  if (fullname_alpha_ < 1) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(fullname_->graphicsEffect());
    // One effect is made and then reused for the following steps of the animation.
    if (!effect) {
      effect = new QGraphicsOpacityEffect(fullname_);
      fullname_->setGraphicsEffect(effect);
    }
    effect->setOpacity(fullname_alpha_);
  } else if (fullname_->graphicsEffect()) {
    // The widget owns its effect, and setting null deletes it.
    fullname_->setGraphicsEffect(nullptr);
  }
}

// The message takes the row's whole width unless the forgot-password link shares it.
int PelorinLoginViewController::errorWidth() const {
  // isHidden tells whether the link itself was hidden. isVisible would also be false while the
  // whole form is not on screen yet, and the row would be measured wrongly before the first
  // showing.
  return forgot_password_button_->isHidden() ? kFieldWidth : kFieldWidth - kForgotWidth - kErrorLinkGap;
}

// At least 34, also without a message, so the buttons do not jump when a short one appears. A
// message that needs 51 pixels at the present width makes the row 51 high and moves the buttons
// down by 17.
int PelorinLoginViewController::errorRowHeight() const {
  if (error_message_->isHidden() || error_message_->text().isEmpty()) return kErrorHeight;
  return std::max(kErrorHeight, error_message_->heightForWidth(errorWidth()));
}

// The mode's own height already includes a message row of 34, so only what goes beyond it is
// added: a row of 51 makes the content 17 higher.
double PelorinLoginViewController::contentHeightFor(PelorinLoginViewMode mode) const {
  const double base = mode == PelorinLoginViewModeRegister ? kRegisterContentHeight : kLoginContentHeight;
  return base + (errorRowHeight() - kErrorHeight);
}

// The content as high as the mode and its message need (not while a mode change animates it:
// its end fits it).
void PelorinLoginViewController::fitContent() {
  // The rows are placed in any case, even while the height is being animated and is left alone.
  applyLayout();
  if (isAnimatingContent_height()) return;
  const double wanted = contentHeightFor(mode_);
  // An unchanged height is not set again.
  if (content_height() != wanted) setContent_height(wanted);
}

// Brings texts, visibility and enabled states in line with mode_. It does not collapse or open the
// full-name row; the constructor and setMode do that. It enables the fields, so it must not run
// during a request, which is why the tab handlers check running_.
void PelorinLoginViewController::configureForMode() {
  spinner_->stopAnimation();
  action_button_->setEnabled(true);
  email_address_->setEnabled(true);
  password_->setEnabled(true);
  const bool registering = mode_ == PelorinLoginViewModeRegister;
  switch (mode_) {
    case PelorinLoginViewModeRegister:
    case PelorinLoginViewModeLogin:
    case PelorinLoginViewModeLoginWithError:
      fullname_->setEnabled(registering);
      fullname_->setVisible(registering);
      // Mode 2 keeps the error text on screen.
      if (mode_ != PelorinLoginViewModeLoginWithError) {
        error_message_->setText(QString());
        error_message_->hide();
      }
      login_view_->setSelector(registering ? 0 : 1);
      // The link shares the message's row, so its visibility must be settled before applyLayout
      // measures that row.
      forgot_password_button_->setVisible(!registering);
      applyLayout();
      break;
    // An unknown mode leaves the rows and the message as they are; the tabs and buttons below then
    // treat it as a login.
    default:
      VESK_WARN(kLoginLog, "%s: unknown login view mode", description().toStdString());
      break;
  }
  tabButtonsForMode(mode_);
  setupButtonsForMode(mode_);
}

// Anything but registering counts as signing in. Selector 0 is the register tab's notch and 1 the
// login tab's, as in buildView.
void PelorinLoginViewController::setupButtonsForMode(PelorinLoginViewMode mode) {
  if (mode != PelorinLoginViewModeRegister) {
    login_view_->setSelector(1);
    action_button_->setText(localized("LOGIN"));
    facebook_button_->setText(localized("SIGN IN WITH FACEBOOK"));
  } else {
    action_button_->setText(localized("SIGN UP"));
    facebook_button_->setText(localized("SIGN UP WITH FACEBOOK"));
    login_view_->setSelector(0);
  }
  tabButtonsForMode(mode);
}

void PelorinLoginViewController::tabButtonsForMode(PelorinLoginViewMode mode) {
  register_tab_->setText(localized("REGISTER"));
  login_tab_->setText(localized("LOGIN"));
  // The dark style marks the tab that is in use.
  const bool registering = mode == PelorinLoginViewModeRegister;
  styleTab(register_tab_, registering ? tab_dark_attrs_ : tab_light_attrs_);
  styleTab(login_tab_, registering ? tab_light_attrs_ : tab_dark_attrs_);
}

// Three cases: leaving registration collapses the full-name row, entering it opens the row, and a
// change between the two login modes only fits the height to the message. configureForMode runs
// first, so the full-name field is already hidden when the rows begin to close up.
void PelorinLoginViewController::setMode(PelorinLoginViewMode mode) {
  const PelorinLoginViewMode old = mode_;
  mode_ = mode;
  configureForMode();
  const bool was_register = old == PelorinLoginViewModeRegister;
  const bool is_register = mode == PelorinLoginViewModeRegister;
  if (was_register && !is_register) {
    animateLayout(0, 0, 0, contentHeightFor(mode), false);
  } else if (!was_register && is_register) {
    // Opening starts from a closed row, also when a collapse was still under way. The field must
    // be shown here, as a hidden one would not be seen fading in.
    fullname_height_ = 0;
    or_bottom_dh_ = 0;
    fullname_->show();
    applyLayout();
    animateLayout(kFullnameHeight, kOrBottomSpacing, 1, contentHeightFor(mode), true);
  } else {
    fitContent();
  }
}

// Moves the full-name height, the spacing under it, the field's alpha and the content height
// together over the content animation's time; the end sets them exactly, shows or hides the field
// and focuses the first field of the mode.
void PelorinLoginViewController::animateLayout(double fullname_height, double or_bottom_dh, double alpha,
                                               double content_height, bool show_fullname) {
  // A mode change can come while the last one is still moving. Deleting the old animation stops
  // its updates, and the new one starts from the values reached so far.
  delete layout_animation_;
  layout_animation_ = new QVariantAnimation(this);
  const double from_height = fullname_height_;
  const double from_spacing = or_bottom_dh_;
  const double from_alpha = fullname_alpha_;
  layout_animation_->setStartValue(0.0);
  layout_animation_->setEndValue(1.0);
  layout_animation_->setDuration(static_cast<int>(kContentAnimationDuration.count()));
  // Each value moves in a straight line from its start to its end: alpha going from 1 to 0 is 1 +
  // (0 - 1) * 0.25 = 0.75 after a quarter of the way. The starting values are copied into the
  // callback, because the members change with each step.
  connect(layout_animation_, &QVariantAnimation::valueChanged, this, [=, this](const QVariant& value) {
    const double t = value.toDouble();
    fullname_height_ = from_height + (fullname_height - from_height) * t;
    or_bottom_dh_ = from_spacing + (or_bottom_dh - from_spacing) * t;
    fullname_alpha_ = from_alpha + (alpha - from_alpha) * t;
    applyLayout();
  });
  // The end step may run after a newer mode change has deleted this animation; the guarded pointer
  // is then null and stop() is left out.
  QPointer<QVariantAnimation> animation = layout_animation_;
  auto done = [=, this] {
    // Stopped before the final values are set, so that a late step cannot overwrite them.
    if (animation) animation->stop();
    fullname_height_ = fullname_height;
    or_bottom_dh_ = or_bottom_dh;
    fullname_alpha_ = alpha;
    fullname_->setVisible(show_fullname);
    fitContent();
    if (show_fullname) {
      fullname_->setFocus();
    } else {
      email_address_->setFocus();
    }
  };
  // Started before the content animation, so that the end step, however soon it comes, finds it
  // running and can stop it.
  layout_animation_->start();
  animateContent_height(content_height, done);
}

void PelorinLoginViewController::viewActive() {
  // Repeated calls leave only the last one waiting.
  focus_call_.cancel();
  focus_call_ = platform::postToMainAfter(
      kFocusDelay, [this] { setFocus(); }, this);
}

bool PelorinLoginViewController::eventFilter(QObject* watched, QEvent* event) {
  // The panel can take clicks and keys before its opening has ended: a field the user clicked or
  // typed into keeps the focus instead of losing it to the first field a moment later.
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) focus_call_.cancel();
  // The event is passed on and not swallowed, so the click or key still reaches the field.
  return PAViewController::eventFilter(watched, event);
}

void PelorinLoginViewController::showEvent(QShowEvent* event) {
  PAViewController::showEvent(event);
  // The window that holds the form is looked up each time it is shown. The form's own close button
  // is hidden only in a framed notification window; in any other window it is needed.
  const auto* panel = qobject_cast<const PANotificationWindow*>(window());
  close_button_->setVisible(!panel || !panel->framed());
}

// Gives the focus to the first field the mode shows, which is the full name when registering and
// the email otherwise.
void PelorinLoginViewController::setFocus() {
  if (mode_ != PelorinLoginViewModeRegister) {
    email_address_->setFocus();
  } else {
    fullname_->setFocus();
  }
}

// The one place where running_ changes after construction, so that the service chooser and the
// action button follow it. The fields, the spinner and the Facebook button are left to the caller.
void PelorinLoginViewController::setRunning(bool running) {
  running_ = running;
  service_chooser_->setSignInRunning(running);
  action_button_->setEnabled(!running);
}

// Also ends the spinner, so callers need not. The message must be set and shown before fitContent,
// because a hidden or empty label counts as a plain row and the form would not grow for a long
// text.
void PelorinLoginViewController::showError(const QString& message) {
  spinner_->stopAnimation();
  login_text::applyStyle(error_message_, error_attrs_);
  // Under the password field: the first line stays there when a second is needed.
  error_message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  error_message_->setText(message);
  version_->show();
  error_message_->show();
  fitContent();
}

// The text stays in the label; hiding it is enough for errorRowHeight to go back to 34 and for the
// form to shrink.
void PelorinLoginViewController::hideError() {
  version_->hide();
  error_message_->hide();
  fitContent();
}

void PelorinLoginViewController::enableFields(bool enabled) {
  fullname_->setEnabled(enabled);
  email_address_->setEnabled(enabled);
  password_->setEnabled(enabled);
}

// Runs after actionButtonClicked has locked the form, so each failing branch must unlock it before
// it returns false. The trimmed email is written back, so what the user sees is what is sent. The
// password only has to be non-empty and is not trimmed.
bool PelorinLoginViewController::loginInputsGood() {
  const QString email = email_address_->text().trimmed();
  email_address_->setText(email);
  if (!pelorin_isEmail(email)) {
    showError(localized("Please enter a valid email address."));
    setRunning(false);
    enableFields(true);
    // The fields are enabled first, because a disabled widget cannot take the focus.
    email_address_->setFocus();
    return false;
  }
  if (password_->text().isEmpty()) {
    showError(localized("Please enter your password."));
    setRunning(false);
    enableFields(true);
    password_->setFocus();
    return false;
  }
  return true;
}

// Checks the name and leaves email and password to loginInputsGood. "Al" is refused and "Ann"
// passes; with a short name the other fields are not looked at yet.
bool PelorinLoginViewController::registerInputsGood() {
  email_address_->setText(email_address_->text().trimmed());
  if (fullname_->text().size() > 2) return loginInputsGood();
  showError(localized("Please enter a name with at least 3 characters"));
  enableFields(true);
  setRunning(false);
  fullname_->setFocus();
  return false;
}

void PelorinLoginViewController::actionButtonClicked() {
  // Return in a field comes here without going through the button, so disabling the button would
  // not be enough to stop a second request.
  if (running_) return;
  facebook_connect_ = false;
  hideError();
  // The form is locked before the checks, and a failed check unlocks it itself. When the checks
  // pass it stays locked until refuseSignIn or requestDone.
  setRunning(true);
  spinner_->startAnimation();
  action_button_->setEnabled(false);
  enableFields(false);

  const Road road = mode_ != PelorinLoginViewModeRegister ? Road::Email : Road::Register;
  // Any mode but registering takes the email road, so the login mode with an error signs in like
  // the plain one.
  if (road == Road::Email ? !loginInputsGood() : !registerInputsGood()) return;
  hideError();
  // The values are copied now, since the probe answers through a callback and what is sent must be
  // what was checked.
  const QString email = email_address_->text();
  const QString password = password_->text();
  const QString fullname = fullname_->text();
  // Nothing goes to a service whose certificate is not the one the user trusted.
  PAServiceProbe::checkBeforeSignIn(
      this, [this, road, email, password, fullname](const std::optional<PAServiceProbe::Refusal>& refusal) {
        if (refusal) {
          refuseSignIn(*refusal);
        } else {
          sendRequest(road, email, password, fullname);
        }
      });
}

void PelorinLoginViewController::sendRequest(Road road, const QString& email, const QString& password,
                                             const QString& fullname) {
  // The answer can come after the form is gone and is then dropped. Road, email and password
  // travel with the handler, so requestDone does not have to read the fields or mode_.
  QPointer<PelorinLoginViewController> guard(this);
  auto handler = PelorinResultHandler::fromFunction(
      description(), QString::fromLatin1(road == Road::Email ? "loginCallback:" : "registerCallback:"),
      [guard, road, email, password](const PelorinStateResult& result) {
        if (guard) guard->requestDone(road, email, password, result);
      });
  if (road == Road::Email) {
    PelorinStateManager::sharedInstance()->login(email, password, std::move(handler));
  } else {
    PelorinStateManager::sharedInstance()->registerFullname(fullname, email, password, std::move(handler));
  }
}

// Shared by all three roads, so it frees the Facebook button as well as the fields and the action
// button. The short line goes into the form, and the longer explanation into an alert.
void PelorinLoginViewController::refuseSignIn(const PAServiceProbe::Refusal& refusal) {
  setRunning(false);
  spinner_->stopAnimation();
  action_button_->setEnabled(true);
  facebook_button_->setEnabled(true);
  enableFields(true);
  showError(refusal.line);
  showAlert(refusal.title, refusal.informative);
}

void PelorinLoginViewController::requestDone(Road road, const QString& email, const QString& password,
                                             const PelorinStateResult& result) {
  setRunning(false);
  spinner_->stopAnimation();
  // The order matters on success: the account is stored first, the form is made usable, and the
  // delegate is told last.
  if (result.success()) {
    VESK_INFO(
        kLoginLog,
        road == Road::Email ? "%s: Successfully logged in as: %s" : "%s: Successfully registered as: %s",
        description().toStdString(), email.toStdString());
    onSuccessfulLogin(road, email, password);
    // Usable again, as after a failure: after a registration the owner keeps the form.
    action_button_->setEnabled(true);
    enableFields(true);
    tellDone(road);
    return;
  }
  const int status = result.status();
  if (status == kStatusAlreadyLoggedIn) {
    // Already signed in: done as well, but nothing is stored and the fields stay disabled.
    tellDone(road);
    return;
  }
  // The waiting time is read from the state manager right away, while it still belongs to this
  // answer.
  showError(_errorFromStatus(status, PelorinStateManager::sharedInstance()->signInRetryAfter()));
  action_button_->setEnabled(true);
  enableFields(true);
  // Only a login gets the extra alert about the confirmation mail; a registration with this status
  // shows the line in the form alone.
  if (road == Road::Email && status == kStatusNotConfirmed) {
    showAlert(
        localized("Email not confirmed"),
        localized("Please check your email inbox for an email from us asking to confirm your email address. "
                  "This email may be in your spam folder."));
  }
}

// The delegate may drop the form: nothing may follow this call.
void PelorinLoginViewController::tellDone(Road road) {
  if (!delegate_) return;
  // Facebook is not the email road, so it is reported like a registration.
  if (road == Road::Email) {
    delegate_->loginViewDoneLogin(this);
  } else {
    delegate_->loginViewDoneRegister(this);
  }
}

// The Facebook road stores just its flag and leaves the fields alone. The other two store the
// password in the keychain under the email, clear both fields and remember the email.
void PelorinLoginViewController::onSuccessfulLogin(Road road, const QString& email, const QString& password) {
  auto prefs = PAUserPrefs::sharedInstance();
  if (road == Road::Facebook) {
    prefs->setPref(QStringLiteral("1"), PAPrefKeys::facebook_connect);
    return;
  }
  // The keyring is written in the background; the form goes on at once.
  auto keychain = PelorinKeychain::sharedInstance();
  // The answer may come after this method has returned, so the email and the password are captured
  // as copies, and nothing of the form is used inside.
  keychain->credentialsForAccountInKeychain(email, [keychain, email, password](bool present) {
    if (present) {
      // An account already in the keychain is updated and a new one added. The result is ignored:
      // a failed write does not undo the sign-in.
      keychain->updatePassword(password, email, [](bool) {});
    } else {
      keychain->addPassword(password, email, [](bool) {});
    }
  });
  password_->clear();
  email_address_->clear();
  prefs->setPref(email, PAPrefKeys::user_email);
  // Replaces the "1" left by an earlier Facebook sign-in, so the flag tells which road was used
  // last.
  prefs->setPref(QStringLiteral("0"), PAPrefKeys::facebook_connect);
}

// Asks the probe first, which may have its own line for a refused sign-in; a null string, and not
// merely an empty one, means it has none. A status without a case is shown with its number, such
// as "Unknown login error: -7".
QString PelorinLoginViewController::_errorFromStatus(int status, uint32_t retry_after) {
  if (QString refused = PAServiceProbe::refusedSignInLine(status, retry_after); !refused.isNull())
    return refused;
  switch (status) {
    case kStatusWrongPassword:
      return localized("Login/Password don't match.");
    case kStatusHandleTaken:
      return localized("This handle has already been taken.");
    case kStatusEmailRegistered:
      return localized("Email already registered.");
    case kStatusUpdate:
      return localized("Please update Pelorin.");
    case kStatusBadFullname:
      return localized("Fullname not valid.");
    case kStatusBadPassword:
      return localized("Password not valid.");
    case kStatusBadHandle:
      return localized("Handle not valid");
    case kStatusBadEmail:
      return localized("Email not valid.");
    case kStatusNotConfirmed:
      return localized("Your email has not been confirmed.");
    case kStatusServerDown:
      return localized("Our Server is down. Thanks for being patient.");
    default:
      return pa_format(QStringLiteral("%@: %d"), {localized("Unknown login error"), status});
  }
}

// ---- Facebook -----------------------------------------------------------------------------------

void PelorinLoginViewController::facebookClicked() {
  facebook_button_->setEnabled(false);
  action_button_->setEnabled(false);
  facebook_connect_ = true;
  const PelorinLoginServices services = PelorinLoginServices::shared();
  // Assigning a new controller destroys the one from an earlier attempt, which closes its web
  // sign-in. A null web sign-in is allowed here: showWindow then reports a failure, and the
  // buttons come back through the error call below.
  facebook_window_ = std::make_unique<PelorinFacebookWindowController>(
      this, services.make_web_login ? services.make_web_login() : nullptr);
  facebook_window_->showWindow();
}

void PelorinLoginViewController::facebookWindow(PelorinFacebookWindowControllerInterface*,
                                                const PelorinFacebookError&) {
  facebook_button_->setEnabled(true);
  // The action button stays off if an email or registration request is still running.
  action_button_->setEnabled(!running_);
  showAlert(localized("Unable to login with Facebook."),
            localized("Ensure that you give Pelorin permission to use your Facebook account."));
}

void PelorinLoginViewController::facebookWindow(PelorinFacebookWindowControllerInterface*,
                                                const QString& token) {
  // The window controller is not released here, because this call comes from inside it; it stays
  // until the next attempt or the form's end.
  gotFacebookAccess(token);
}

void PelorinLoginViewController::facebookWindowCancelled(PelorinFacebookWindowControllerInterface*) {
  facebook_button_->setEnabled(true);
  action_button_->setEnabled(!running_);
}

// The token passes the same probe as a password before it is sent. A refusal frees the form
// through refuseSignIn.
void PelorinLoginViewController::gotFacebookAccess(const QString& token) {
  spinner_->startAnimation();
  PAServiceProbe::checkBeforeSignIn(this, [this,
                                           token](const std::optional<PAServiceProbe::Refusal>& refusal) {
    if (refusal) {
      refuseSignIn(*refusal);
      return;
    }
    // As in sendRequest, the answer may outlive the form.
    QPointer<PelorinLoginViewController> guard(this);
    PelorinStateManager::sharedInstance()->facebookConnect(
        token, QString(),
        PelorinResultHandler::fromFunction(description(), QStringLiteral("facebookLoginRegisterCallback:"),
                                           [guard](const PelorinStateResult& result) {
                                             if (guard) guard->facebookLoginRegisterCallback(result);
                                           }));
  });
}

// Frees the buttons for both outcomes before the result is looked at; the fields were not locked
// on this road.
void PelorinLoginViewController::facebookLoginRegisterCallback(const PelorinStateResult& result) {
  spinner_->stopAnimation();
  facebook_button_->setEnabled(true);
  action_button_->setEnabled(!running_);
  if (result.success()) {
    onSuccessfulLogin(Road::Facebook, QString(), QString());
    tellDone(Road::Facebook);
    return;
  }
  // Here the status means that the address already has an account of its own, so the user is
  // pointed to the email road instead of getting the registration text for it.
  if (result.status() == kStatusEmailRegistered) {
    showError(localized("Login with your email address."));
    return;
  }
  showError(_errorFromStatus(result.status(), PelorinStateManager::sharedInstance()->signInRetryAfter()));
}

// ---- Other buttons ------------------------------------------------------------------------------

void PelorinLoginViewController::closeButtonClicked() {
  if (!delegate_) return;
  if (running_) {
    delegate_->loginViewWantsClose(this);
  } else {
    delegate_->loginViewWantsCloseAndQuit(this);
  }
}

void PelorinLoginViewController::onProblemClick() {
  if (delegate_) delegate_->loginViewWantsReportProblem(this);
}

void PelorinLoginViewController::loginTabClicked() {
  // Changing the mode during a request would enable the fields again, so the tabs do nothing then.
  // A click on the tab in use is ignored too, and sends no metric.
  if (mode_ == PelorinLoginViewModeLogin || mode_ == PelorinLoginViewModeLoginWithError || running_) return;
  hideError();
  setMode(PelorinLoginViewModeLogin);
  PelorinMetricsManager::sendMetric(PelorinMetricLoginViewToggleLogin);
}

void PelorinLoginViewController::registerTabClicked() {
  if (running_ || mode_ == PelorinLoginViewModeRegister) return;
  // The old message is hidden before the mode change, so that the new height is worked out for a
  // plain row.
  hideError();
  setMode(PelorinLoginViewModeRegister);
  PelorinMetricsManager::sendMetric(PelorinMetricLoginViewToggleRegister);
}

// An empty address is how the site functions say that no host is set; it is logged and nothing
// opens.
void PelorinLoginViewController::openPage(const QUrl& url) {
  if (url.isEmpty()) {
    VESK_WARN(kLoginLog, "%s: no web site is set: the page does not open", description().toStdString());
    return;
  }
  PelorinLoginServices::shared().workspace->openUrl(url);
}

// The form asks to be closed even when there was no page to open.
void PelorinLoginViewController::helpClicked() {
  openPage(PelorinLoginSites::helpPage());
  closeLoginView();
}

void PelorinLoginViewController::forgotPasswordClicked() {
  openPage(PelorinLoginSites::forgotPasswordPage());
  closeLoginView();
}

void PelorinLoginViewController::closeLoginView() {
  if (delegate_) delegate_->loginViewWantsClose(this);
}

// Lets the owner bring the form back with a message. The mode is set first because it resets the
// controls. When that starts an animation, showError leaves the height to it, and its end makes
// room for the message.
void PelorinLoginViewController::showWithError(const QString& message, const QString& username,
                                               const QString& password) {
  setMode(PelorinLoginViewModeLoginWithError);
  setRunning(false);
  spinner_->stopAnimation();
  // The fields are filled in only when both values are given; otherwise they keep what they hold.
  if (!username.isEmpty() && !password.isEmpty()) {
    email_address_->setText(username);
    password_->setText(password);
  }
  showError(message);
  email_address_->setFocus();
}

// A modal alert opened without a nested event loop; it deletes itself when answered.
void PelorinLoginViewController::showAlert(const QString& title, const QString& informative) {
  // The alert has no parent, so it does not vanish when the form is dropped while it is open;
  // WA_DeleteOnClose then frees it.
  auto* alert = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton);
  alert->setObjectName(QStringLiteral("PelorinLoginAlert"));
  alert->setInformativeText(informative);
  alert->addButton(localized("OK"), QMessageBox::AcceptRole);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::ApplicationModal);
  pa_prepareAlert(alert);
  // open() returns at once, so callers go on while the alert is still on screen and must not wait
  // for an answer.
  alert->open();
}
