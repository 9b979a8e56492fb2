#include "PelorinSettings/PelorinSettingsWindow.h"

#include "PelorinApp/PALocalized.h"

#include <Vorn/PelorinNotifications.h>

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

constexpr int kWindowWidth = 480;
constexpr int kToolbarMargin = 4;
constexpr std::chrono::milliseconds kShowDelay{100};
constexpr std::chrono::milliseconds kDropDelay{200};
constexpr char kSettingsContext[] = "PelorinSettingsWindow";

QString trSettings(const char* key) { return pa_localized(kSettingsContext, key); }

// The window's frame around its contents: the title bar and borders the window manager put
// around it (none before it framed the window).
QMargins frameOf(const QWidget& window) {
  const QRect inner = window.geometry();
  const QRect outer = window.frameGeometry();
  return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
          outer.bottom() - inner.bottom()};
}

// `target` (the window's contents) moved up as far as its frame must for the window to end above
// the bottom of the screen's free area, never above that area's top.
QRect keptOnScreen(const QWidget& window, QRect target) {
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return target;
  const QRect area = screen->availableGeometry();
  const QMargins frame = frameOf(window);
  const int lowest_top = area.bottom() - frame.bottom() - target.height() + 1;
  target.moveTop(std::max(std::min(target.top(), lowest_top), area.top() + frame.top()));
  return target;
}

// The shared instance's slot: written on the main thread only; the generation read off it lets
// the signing-out thread name the window it saw without touching it.
struct SharedSlot {
  SharedSlot() = default;
  SharedSlot(const SharedSlot&) = delete;
  SharedSlot& operator=(const SharedSlot&) = delete;
  // A window still held when the process ends outlives the application object: widgets cannot
  // be destroyed then, and the process is going anyway.
  ~SharedSlot() {
    if (!QCoreApplication::instance()) (void)window.release();
  }
  std::unique_ptr<PelorinSettingsWindow> window;
  std::optional<PelorinSettingsServices> services;
};

SharedSlot& slot() {
  static SharedSlot shared;
  return shared;
}

std::atomic<uint64_t> g_next_generation{1};

}  // namespace

PelorinSettingsWindow* PelorinSettingsWindow::sharedInstance() {
  SharedSlot& shared = slot();
  if (!shared.window) {
    shared.window.reset(
        new PelorinSettingsWindow(shared.services ? *shared.services : PelorinSettingsServices::defaults()));
    // Widgets must go before the application object does.
    static const bool dropped_at_quit = [] {
      QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { dropSharedInstance(); });
      return true;
    }();
    (void)dropped_at_quit;
  }
  return shared.window.get();
}

bool PelorinSettingsWindow::hasSharedInstance() { return slot().window != nullptr; }

void PelorinSettingsWindow::setServices(PelorinSettingsServices services) {
  slot().services = std::move(services);
}

void PelorinSettingsWindow::dropSharedInstance() {
  // Moved out first: the destructor asks whether it is the shared one.
  std::unique_ptr<PelorinSettingsWindow> dropped = std::move(slot().window);
}

PelorinSettingsWindow::PelorinSettingsWindow(PelorinSettingsServices services)
    : generation_(g_next_generation.fetch_add(1)) {
  if (slot().window) {
    std::fputs("Use sharedInstance.\n", stderr);
    std::abort();
  }
  setObjectName(QStringLiteral("PelorinSettingsWindow"));
  setWindowTitle(trSettings("Preferences"));
  // Floating level: above the ordinary windows.
  setWindowFlag(Qt::WindowStaysOnTopHint);

  // The pane buttons are a row of our own under the title bar rather than a QToolBar: a QToolBar
  // reads the style's overflow chevron image as it is made, and the first image read in a process
  // loads every image-format plugin (about 1.5 MB) for a chevron the three buttons never need.
  toolbar_ = new QWidget(this);
  toolbar_->setObjectName(QStringLiteral("settings_toolbar"));
  toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
  auto* row = new QHBoxLayout(toolbar_);
  row->setContentsMargins(kToolbarMargin, kToolbarMargin, kToolbarMargin, kToolbarMargin);
  row->setSpacing(0);
  setMenuWidget(toolbar_);
  auto* group = new QActionGroup(this);
  group->setExclusive(true);
  auto add_item = [&](const char* title, const char* identifier) {
    auto* action = new QAction(trSettings(title), this);
    action->setObjectName(QString::fromLatin1(identifier));
    action->setCheckable(true);
    group->addAction(action);
    auto* button = new QToolButton(toolbar_);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    row->addWidget(button);
    return action;
  };
  account_button_ = add_item("Account", "account_toolbar_item");
  general_button_ = add_item("General", "general_toolbar_item");
  screenshot_button_ = add_item("Screenshots", "screenshots_toolbar_item");
  row->addStretch();
  connect(account_button_, &QAction::triggered, this, [this] { accountClicked(); });
  connect(general_button_, &QAction::triggered, this, [this] { generalClicked(); });
  connect(screenshot_button_, &QAction::triggered, this, [this] { screenshotsClicked(); });

  content_ = new QWidget(this);
  auto* layout = new QVBoxLayout(content_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setCentralWidget(content_);

  account_view_ = new PelorinSettingsAccountView(this, services, content_);
  general_view_ = new PelorinSettingsGeneralView(this, services, content_);
  screenshot_view_ = new PelorinSettingsScreenshotView(services, content_);
  for (PelorinSettingsViewController* pane : std::initializer_list<PelorinSettingsViewController*>{
           account_view_, general_view_, screenshot_view_}) {
    pane->hide();
    layout->addWidget(pane);
  }
  connect(general_view_, &PelorinSettingsGeneralView::wantsCloseSettingsWindow, this, [this] { close(); });

  resize(kWindowWidth, toolbar_->sizeHint().height());

  const uint64_t generation = generation_;
  will_logout_observer_ = platform::NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(PELORIN_WILL_LOGOUT_NOTIFICATION),
      [generation](const platform::Notification&) { willLogout(generation); });
}

PelorinSettingsWindow::~PelorinSettingsWindow() {
  will_logout_observer_.reset();
  platform::cancelDelayedCalls(this);
  if (slot().window.get() == this) slot().window.release();
}

void PelorinSettingsWindow::willLogout(uint64_t generation) {
  // The signing-out thread: nothing here touches the window.
  platform::postToMain([generation] {
    SharedSlot& shared = slot();
    if (!shared.window || shared.window->generation_ != generation) return;
    shared.window->close();
    platform::postToMainAfter(
        kDropDelay,
        [generation] {
          if (slot().window && slot().window->generation_ == generation) dropSharedInstance();
        },
        shared.window.get());
  });
}

void PelorinSettingsWindow::showWindow() {
  setWindowOpacity(0.0);
  show();
  raise();
  activateWindow();
  account_view_->loadData();
  account_button_->setEnabled(true);
  general_button_->setEnabled(true);
  screenshot_button_->setEnabled(true);
  general_button_->setChecked(true);
  changeToViewController(general_view_, false);
  platform::postToMainAfter(
      kShowDelay,
      [this] {
        if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
          // Centred at the pane's height: the window manager may not have given the window that
          // height yet, and a window centred at its first, lower height grows past the screen's
          // bottom.
          QRect frame = QRect(geometry().topLeft(),
                              QSize(width(), toolbar_->sizeHint().height() +
                                                 static_cast<int>(current_view_->startSize().height())))
                            .marginsAdded(frameOf(*this));
          frame.moveCenter(screen->availableGeometry().center());
          move(frame.topLeft());
        }
        setWindowOpacity(1.0);
      },
      this);
}

void PelorinSettingsWindow::close() { QMainWindow::close(); }

void PelorinSettingsWindow::closeEvent(QCloseEvent* event) {
  // Closing by the title bar is always allowed.
  event->accept();
}

void PelorinSettingsWindow::accountClicked() { changeToViewController(account_view_, true); }

void PelorinSettingsWindow::generalClicked() { changeToViewController(general_view_, true); }

void PelorinSettingsWindow::screenshotsClicked() { changeToViewController(screenshot_view_, true); }

void PelorinSettingsWindow::changeToViewController(PelorinSettingsViewController* pane, bool animate) {
  const int h = static_cast<int>(pane->startSize().height());
  if (current_view_ && current_view_ != pane) current_view_->hide();
  current_view_ = pane;
  // While the window grows the pane may be lower than its height (its bottom still hidden); it is
  // held at its height once the window has it.
  pane->setMinimumHeight(0);
  pane->setMaximumHeight(h);
  pane->show();
  pane->loadData();
  // The window holds the toolbar and the pane: it grows or shrinks downwards to the pane's height
  // (Qt's y grows downwards, so keeping the top edge means keeping y). The height is the pane's
  // own rather than the old height plus a difference, which a pane not laid out yet (0 high) or a
  // window the layout sized on its first show would put off.
  QRect target = geometry();
  target.setHeight(toolbar_->sizeHint().height() + h);
  // A window placed while it was still low (centred before the window manager had its height)
  // would otherwise grow past the screen's bottom.
  target = keptOnScreen(*this, target);
  if (!animate || !isVisible()) {
    setGeometry(target);
    pane->setFixedHeight(h);
    return;
  }
  auto* animation = new QPropertyAnimation(this, "geometry", this);
  animation->setDuration(static_cast<int>(kResizeDuration.count()));
  animation->setStartValue(geometry());
  animation->setEndValue(target);
  connect(animation, &QPropertyAnimation::finished, this, [this, target, pane, h] {
    setGeometry(target);
    if (pane == current_view_) pane->setFixedHeight(h);
  });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

QWidget* PelorinSettingsWindow::getWindow(PelorinSettingsAccountView*) { return this; }

void PelorinSettingsWindow::closeSettingsWindow(PelorinSettingsAccountView*) { close(); }

bool PelorinSettingsWindow::pelorinInLoginItems(PelorinSettingsGeneralView*) {
  return delegate_ && delegate_->pelorinInLoginItems(this);
}

void PelorinSettingsWindow::setPelorinInLoginItems(PelorinSettingsGeneralView*, bool in_login_items) {
  if (delegate_) delegate_->setPelorinInLoginItems(this, in_login_items);
}

bool PelorinSettingsWindow::stayAwake(PelorinSettingsGeneralView*) {
  return delegate_ && delegate_->stayAwake(this);
}

void PelorinSettingsWindow::setStayAwake(PelorinSettingsGeneralView*, bool stay_awake) {
  if (delegate_) delegate_->setStayAwake(this, stay_awake);
}

void PelorinSettingsWindow::checkForUpdate(PelorinSettingsGeneralView*) {
  if (delegate_) delegate_->checkForUpdate(this);
}
