/*
 * Runs a five-page tutorial window: a fixed page area above a bar with Back, a progress view and
 * Next. showWindow() opens it on page 1; the buttons turn the current page's screen_number() into
 * a neighbouring page, and showOnboardingController() swaps it in, with or without a slide. Each
 * page is told with aboutToAnimate() when it is about to leave and with finishedAnimate() once it
 * has arrived. Both the title bar and Next on page 5 end in close(), which tells the delegate
 * after a short delay. The object must be owned by a shared_ptr, as create() arranges.
 */
#include "PelorinOnboarding/PelorinOnboardingWindowController.h"

#include "PelorinOnboarding/PWOnboardingViews.h"

#include "PelorinApp/PALocalized.h"

#include <Vorn/PelorinColor.h>

#include <platform/MainThread.h>

#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace {

constexpr QSize kPageSize{560, 470};
constexpr QSize kButtonSize{110, 32};
constexpr int kBarHeight = 64;
constexpr int kBarMargin = 20;
constexpr unsigned kBackGray = 216;
constexpr unsigned kNextPaletteColour = 0;
constexpr std::chrono::milliseconds kShowDelay{100};
constexpr std::chrono::milliseconds kCloseNoticeDelay{200};
constexpr char kOnboardingContext[] = "PelorinOnboardingWindowController";

QString trOnboarding(const char* key) { return pa_localized(kOnboardingContext, key); }

// Gives the page's opacity effect, making a fully opaque one on first use. The page owns the
// effect, so later slides find and animate the same object.
QGraphicsOpacityEffect* opacityOf(QWidget* page) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(page->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(page);
    effect->setOpacity(1.0);
    page->setGraphicsEffect(effect);
  }
  return effect;
}

}  // namespace

std::shared_ptr<PelorinOnboardingWindowController> PelorinOnboardingWindowController::create(
    PelorinOnboardingServices services) {
  return std::shared_ptr<PelorinOnboardingWindowController>(
      new PelorinOnboardingWindowController(std::move(services)));
}

std::shared_ptr<PelorinOnboardingWindowInterface> PelorinOnboardingWindowController::makeOnboardingWindow(
    PelorinOnboardingWindowProtocol* delegate) {
  auto tutorial = create();
  tutorial->setDelegate(delegate);
  return tutorial;
}

PelorinOnboardingWindowController::PelorinOnboardingWindowController(PelorinOnboardingServices services)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      services_(std::move(services)) {
  setObjectName(QStringLiteral("PelorinOnboardingWindowController"));
  // The shared_ptr owns this window, so Qt must not delete it as well when it closes.
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  onboarding_view_ = new PWWhiteView(this);
  onboarding_view_->setFixedSize(kPageSize);
  layout->addWidget(onboarding_view_);

  auto* bar = new QWidget(this);
  bar->setFixedHeight(kBarHeight);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(kBarMargin, 0, kBarMargin, 0);
  back_button_ = new PWOnboardingButton(trOnboarding("Back"), bar);
  next_button_ = new PWOnboardingButton(trOnboarding("Next"), bar);
  back_button_->setFixedSize(kButtonSize);
  next_button_->setFixedSize(kButtonSize);
  // Page 1 hides Back: its place stays, so the dot row keeps its width and the dots stand still.
  QSizePolicy back_policy = back_button_->sizePolicy();
  back_policy.setRetainSizeWhenHidden(true);
  back_button_->setSizePolicy(back_policy);
  progress_view_ = new PWOnboardingProgressView(bar);
  progress_view_->setFixedHeight(kBarHeight);
  row->addWidget(back_button_);
  row->addWidget(progress_view_, 1);
  row->addWidget(next_button_);
  layout->addWidget(bar);
  // The page area and the bar stack without margins or spacing: 560 wide, 470 + 64 = 534 high.
  setFixedSize(kPageSize.width(), kPageSize.height() + kBarHeight);

  connect(back_button_, &QPushButton::clicked, this, [this] { backClicked(); });
  connect(next_button_, &QPushButton::clicked, this, [this] { nextClicked(); });
}

PelorinOnboardingWindowController::~PelorinOnboardingWindowController() {
  // The delayed opacity call from showWindow() captures a bare this, so it must not run once the
  // window is gone. The slide is stopped here too, before the pages it moves are destroyed.
  platform::cancelDelayedCalls(this);
  delegate_ = nullptr;
  if (slide_) slide_->stop();
}

// Makes the page a child of the page area, which then owns it. It starts hidden and becomes
// visible only when showOnboardingController() brings it in.
void PelorinOnboardingWindowController::adopt(PWOnboardingAbstractViewController* page) {
  page->setParent(onboarding_view_);
  page->setGeometry(onboarding_view_->rect());
  page->hide();
}

// Made on first request and then kept, as the other four pages are, so stepping back returns to
// the same page object with its state.
PWOnboardingViewController1* PelorinOnboardingWindowController::onboarding_1() {
  if (!onboarding_1_) adopt(onboarding_1_ = new PWOnboardingViewController1());
  return onboarding_1_;
}

PWOnboardingViewController2* PelorinOnboardingWindowController::onboarding_2() {
  if (!onboarding_2_) adopt(onboarding_2_ = new PWOnboardingViewController2(services_));
  return onboarding_2_;
}

PWOnboardingViewController3* PelorinOnboardingWindowController::onboarding_3() {
  if (!onboarding_3_) adopt(onboarding_3_ = new PWOnboardingViewController3(services_));
  return onboarding_3_;
}

PWOnboardingViewController4* PelorinOnboardingWindowController::onboarding_4() {
  if (!onboarding_4_) adopt(onboarding_4_ = new PWOnboardingViewController4(services_));
  return onboarding_4_;
}

PWOnboardingViewController5* PelorinOnboardingWindowController::onboarding_5() {
  if (!onboarding_5_) adopt(onboarding_5_ = new PWOnboardingViewController5(services_));
  return onboarding_5_;
}

// A number outside 1 to 5 gives nullptr, which showOnboardingController() ignores.
PWOnboardingAbstractViewController* PelorinOnboardingWindowController::pageNumber(unsigned number) {
  switch (number) {
    case 1:
      return onboarding_1();
    case 2:
      return onboarding_2();
    case 3:
      return onboarding_3();
    case 4:
      return onboarding_4();
    case 5:
      return onboarding_5();
    default:
      return nullptr;
  }
}

bool PelorinOnboardingWindowController::isSliding() const {
  return slide_ && slide_->state() == QAbstractAnimation::Running;
}

void PelorinOnboardingWindowController::showWindow() {
  closing_ = false;
  // The window is shown fully transparent and turns opaque 100 ms later, by which time the
  // colours, title and first page have been set.
  setWindowOpacity(0.0);
  show();
  raise();
  activateWindow();
  back_button_->setBackground_color(PelorinColor::colorWithGray(kBackGray));
  next_button_->setBackground_color(PelorinColor::colorFromPalette(kNextPaletteColour));
  setWindowTitle(trOnboarding("Pelorin"));
  showOnboardingController(onboarding_1(), false, false);
  platform::postToMainAfter(
      kShowDelay, [this] { setWindowOpacity(1.0); }, this);
}

// Makes page the current one; a null page or the one already current changes nothing. Ending a
// running slide early fires its finished handler at once, so the previous swap is completed, with
// its old page hidden, before current_onboarding_ changes.
void PelorinOnboardingWindowController::showOnboardingController(PWOnboardingAbstractViewController* page,
                                                                 bool animated, bool reverse) {
  if (!page || page == current_onboarding_) return;
  // A second step while a slide runs: the running one ends first, so only the page on screen
  // is told it arrived.
  if (isSliding()) slide_->setCurrentTime(slide_->totalDuration());

  PWOnboardingAbstractViewController* old = current_onboarding_;
  current_onboarding_ = page;
  progress_view_->setProgress_count(page->screen_number());
  back_button_->setVisible(page->screen_number() != 1);
  if (old) old->aboutToAnimate();

  const QRect bounds = onboarding_view_->rect();
  if (!animated || !old) {
    // A page that slid out earlier still lies a full width to one side, so it is put back in place
    // before it shows.
    page->setGeometry(bounds);
    opacityOf(page)->setOpacity(1.0);
    page->show();
    page->raise();
    if (old) old->hide();
    page->finishedAnimate();
    return;
  }

  // With a 560-wide area, going forward starts the new page at x = 560 and sends the old one to
  // -560; going back mirrors this, from -560 and to 560.
  const int x = reverse ? -bounds.width() : bounds.width();
  page->setGeometry(QRect(QPoint(x, 0), page->size()));
  opacityOf(page)->setOpacity(0.0);
  page->show();
  page->raise();

  auto* group = new QParallelAnimationGroup(this);
  // No start value is given, so each animation begins from the property's value when the group
  // starts. That is why the new page is moved aside and made transparent beforehand.
  auto add = [group](QObject* target, const char* property, const QVariant& to) {
    auto* animation = new QPropertyAnimation(target, property, group);
    animation->setDuration(static_cast<int>(kSlideDuration.count()));
    animation->setEndValue(to);
    group->addAnimation(animation);
  };
  add(old, "geometry", QRect(QPoint(-x, 0), page->size()));
  add(opacityOf(old), "opacity", 0.0);
  add(page, "geometry", bounds);
  add(opacityOf(page), "opacity", 1.0);
  // QPointer turns null if a page is deleted before the slide ends, and the handler then skips it.
  QPointer<PWOnboardingAbstractViewController> arrived(page);
  QPointer<PWOnboardingAbstractViewController> left(old);
  connect(group, &QAbstractAnimation::finished, this, [arrived, left] {
    if (left) {
      left->hide();
      // Restored only after the page is hidden, so the faded page does not flash up again.
      opacityOf(left)->setOpacity(1.0);
    }
    if (arrived) arrived->finishedAnimate();
  });
  slide_ = group;
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

void PelorinOnboardingWindowController::nextClicked() {
  // 0 stands for no current page, so Next would then lead to page 1. On page 5 there is nothing
  // further and Next closes the window.
  const unsigned number = current_onboarding_ ? current_onboarding_->screen_number() : 0;
  if (number >= 5) {
    close();
    return;
  }
  showOnboardingController(pageNumber(number + 1), true, false);
}

void PelorinOnboardingWindowController::backClicked() {
  const unsigned number = current_onboarding_ ? current_onboarding_->screen_number() : 0;
  // Page 1 has nothing before it, and the test also keeps the unsigned subtraction from wrapping
  // when number is 0.
  if (number <= 1) return;
  showOnboardingController(pageNumber(number - 1), true, true);
}

// Runs once per showing: closing_ blocks repeat calls until showWindow() clears it. A running
// slide is finished first, so the arriving page gets finishedAnimate() before the aboutToAnimate()
// that tells it to leave.
void PelorinOnboardingWindowController::close() {
  if (closing_) return;
  closing_ = true;
  if (isSliding()) slide_->setCurrentTime(slide_->totalDuration());
  if (current_onboarding_) current_onboarding_->aboutToAnimate();
  // The notice holds the tutorial until it has run, so the owner may drop it there.
  std::shared_ptr<PelorinOnboardingWindowController> self = shared_from_this();
  platform::postToMainAfter(
      kCloseNoticeDelay,
      [self] {
        // The delegate is read when the notice runs, 200 ms later, so the one set at that moment
        // is told.
        if (self->delegate_) self->delegate_->onboardingWindowDidClose(self.get());
      },
      this);
  // This sends a close event, but closing_ is already set, so closeEvent() accepts it without
  // calling close() again.
  QWidget::close();
}

// A close from the title bar arrives here first, so the same steps are started from here and the
// delegate is still told.
void PelorinOnboardingWindowController::closeEvent(QCloseEvent* event) {
  event->accept();
  if (!closing_) close();
}
