/*
 * Shows a small overlay window with one target per suggested person and one for making a link,
 * ready for dragged files. The controller builds the window, puts a reusable container view into
 * it and flies the targets out from a common start frame. The container keeps a countdown that
 * target enter and exit calls stop and restart; when it runs out, the controller asks its delegate
 * to close. A drop hides the other targets, grows and fades the one that was hit, and serves the
 * files on a pool thread. A hide ends in finishHide, which resets window_ and open_; until then a
 * new show is ignored.
 */
#include "PelorinSend/PAFavouritesSendViewController.h"

#include <PelorinApp/PelorinDropTarget.h>
#include <PelorinApp/PelorinMetricsManager.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>
#include <platform/MainThread.h>
#include <platform/desktop/DesktopCompositing.h>

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPauseAnimation>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSequentialAnimationGroup>
#include <QThreadPool>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>

namespace {

constexpr int32_t kCreateLinkMetric = 25;
constexpr int32_t kCreateTransactionMetric = 26;
// Without a compositor the window is opaque: a dark rounded backdrop.
const QColor kBackdrop(40, 40, 40);
constexpr double kBackdropRadius = 12;

// One value for the whole process, shared by all controllers. Left empty, it makes compositing()
// ask the platform instead.
std::optional<bool>& compositingOverride() {
  static std::optional<bool> value;
  return value;
}

// Serves a drop on Qt's shared pool. The pool hands the task to its thread under a lock of its own,
// which ThreadSanitizer cannot see; this mutex, let go once the task is made and taken first thing
// in the task, orders everything the task carries before its run where the tool sees it.
void serveDrop(std::function<void()> serve) {
  // Shared by all drops, and held only for an empty block, never while serve runs, so one drop
  // does not wait for another to finish.
  static std::mutex hand_over;
  std::function<void()> task = [serve = std::move(serve)] {
    { const std::lock_guard lock(hand_over); }
    serve();
  };
  { const std::lock_guard lock(hand_over); }
  // The pool queues the task when its threads are busy, so it may run after the overlay has gone.
  // The callers below therefore capture what they need by value, and the overlay only as a
  // QPointer.
  QThreadPool::globalInstance()->start(std::move(task));
}

// No start value is set, so Qt takes the geometry the view has when the animation starts. A hide
// that begins, or begins again, in mid-flight therefore continues from where the views are instead
// of jumping.
QPropertyAnimation* moveTo(QWidget* view, const QRect& frame, int duration, QObject* parent) {
  auto* animation = new QPropertyAnimation(view, "geometry", parent);
  animation->setDuration(duration);
  animation->setEndValue(frame);
  return animation;
}

}  // namespace

// The countdown starts with the view itself, so an overlay that no drag ever enters still asks to
// be closed.
PAFavouritesView::PAFavouritesView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  resize(PAFavouritesGeometry::kViewSize);
  schedule(kTimeout);
}

// The posted call captures a bare this, so it must be cancelled before the view goes.
PAFavouritesView::~PAFavouritesView() { platform::cancelDelayedCalls(this); }

// Cancels first, so at most one countdown is pending and the latest call decides its length: an
// exit replaces whatever was left of kTimeout with kExitTimeout.
void PAFavouritesView::schedule(std::chrono::milliseconds delay) {
  platform::cancelDelayedCalls(this);
  platform::postToMainAfter(
      delay, [this] { dragLost(); }, this);
}

void PAFavouritesView::resetTimeout() { schedule(kTimeout); }

// Reached when the countdown runs out, not directly from a drag leaving. finishHide clears the
// delegate, so a countdown that ends after the overlay is hidden does nothing.
void PAFavouritesView::dragLost() {
  if (delegate_) delegate_->favouritesViewHadDragExit(this);
}

void PAFavouritesView::setOpaqueBackdrop(bool opaque) {
  if (opaque == opaque_backdrop_) return;
  opaque_backdrop_ = opaque;
  update();
}

void PAFavouritesView::favouriteView(PAFavouriteView* view, const QStringList& files) {
  if (delegate_) delegate_->favouriteView(view, view->user(), files);
}

// While the drag rests on a target no countdown runs, so the overlay stays up until the exit
// starts one again.
void PAFavouritesView::favouriteViewGotDragEnter(PAFavouriteView*) { platform::cancelDelayedCalls(this); }

void PAFavouritesView::favouriteViewGotDragExit(PAFavouriteView*) { schedule(kExitTimeout); }

void PAFavouritesView::linkView(PelorinLinkShortcutView* view, const QStringList& files) {
  if (delegate_) delegate_->linkViewGotDrop(view, files);
}

void PAFavouritesView::linkViewGotDragEnter(PelorinLinkShortcutView*) { platform::cancelDelayedCalls(this); }

// If the drag moves on to another target, that target's enter cancels the countdown begun here.
void PAFavouritesView::linkViewGotDragExit(PelorinLinkShortcutView*) { schedule(kExitTimeout); }

// With a compositor nothing is painted, and the window's translucent background shows between the
// targets.
void PAFavouritesView::paintEvent(QPaintEvent*) {
  if (!opaque_backdrop_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kBackdrop);
  painter.drawRoundedRect(QRectF(rect()), kBackdropRadius, kBackdropRadius);
}

// The people source may run on a thread of its own (preparePeople) or on the caller's
// (showFavourites), so it must not touch widgets.
PAFavouritesSendViewController::PAFavouritesSendViewController(PAFavouritesSendViewProtocol* delegate,
                                                               std::shared_ptr<PAFavouritesDropHandler> drops,
                                                               PeopleSource people)
    : delegate_(delegate), drops_(std::move(drops)), people_(std::move(people)) {}

QList<std::shared_ptr<PelorinUser>> PAFavouritesSendViewController::frameworkPeople() {
  auto users = PelorinUserManager::sharedInstance();
  return favouritePeople(users->favorites(), users->time_ordered_swaggers());
}

// The hide is stopped first so that it does not go on driving views deleted next. The container is
// deleted on its own because after a finished hide it has no parent to delete it; while it is in
// the window, deleting it first takes it out of the window's children.
PAFavouritesSendViewController::~PAFavouritesSendViewController() {
  if (hide_animation_) hide_animation_->stop();
  delete favourites_view_.data();
  delete window_.data();
}

void PAFavouritesSendViewController::setCompositingOverride(std::optional<bool> compositing) {
  compositingOverride() = compositing;
}

bool PAFavouritesSendViewController::compositing() const {
  if (compositingOverride()) return *compositingOverride();
  return platform::desktopCompositing();
}

// Favourites come first, recent people fill the places left, and the result is sorted by name. If
// kMaxPeople were 6, 4 favourites would take the first 2 suitable recents, while 8 favourites
// would be cut to the first 6 and the recents not looked at.
QList<std::shared_ptr<PelorinUser>> PAFavouritesSendViewController::favouritePeople(
    const QList<std::shared_ptr<PelorinUser>>& favourites,
    const QList<std::shared_ptr<PelorinUser>>& recent) {
  QList<std::shared_ptr<PelorinUser>> people = favourites;
  // Looks at the list as it grows, so a recent person is skipped when already a favourite and also
  // when already added from the recents.
  const auto contains = [&people](const std::shared_ptr<PelorinUser>& user) {
    return std::any_of(people.begin(), people.end(), [&user](const std::shared_ptr<PelorinUser>& p) {
      return p && p->id_() == user->id_();
    });
  };
  if (people.size() <= kMaxPeople - 1) {
    for (const auto& user : recent) {
      if (people.size() > kMaxPeople - 1) break;
      if (!user || user->deleted() || user->ghost() || contains(user)) continue;
      people.append(user);
    }
  }
  if (people.size() > kMaxPeople) people = people.mid(0, kMaxPeople);
  // Sorted only after the cut, so the order of the incoming lists decides who is shown and the
  // name only decides where. Names equal but for case keep their earlier order.
  std::stable_sort(people.begin(), people.end(), [](const auto& a, const auto& b) {
    return QString::compare(a->fullname(), b->fullname(), Qt::CaseInsensitive) < 0;
  });
  return people;
}

// The flags and the show-without-activating attribute keep the window on top without taking the
// focus from the program the files are dragged from.
PAFavouritesWindow::PAFavouritesWindow(const QRect& frame)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::NoDropShadowWindowHint | Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setWindowTitle(QStringLiteral("Pelorin"));
  setGeometry(frame);
  // Starts invisible; showFavourites brings the opacity to 1, by a fade or at once.
  setWindowOpacity(0);
}

// The window has no title bar to drag, so the window system is asked to move it. windowHandle() is
// null until a native window exists.
void PAFavouritesWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
}

PAFavouritesWindow* PAFavouritesSendViewController::windowWithFrame(const QRect& frame) {
  return new PAFavouritesWindow(frame);
}

// Every target frame passes through here, so the fly-out and the fly-back use the same side.
// mirrored_ has to be set before the first call of a showing and left alone until the hide is
// done.
QRect PAFavouritesSendViewController::frameFor(const QRectF& frame) const {
  return (mirrored_ ? PAFavouritesGeometry::mirrored(frame) : frame).toRect();
}

// The future stays valid until showFavourites takes its result, so repeated calls before a showing
// start only one lookup.
void PAFavouritesSendViewController::preparePeople() {
  if (prepared_people_.valid() || !people_) return;
  // A thread of its own, whose start and end order its work with this thread's (an overlay going
  // before the people are ready waits for the rest of that work).
  prepared_people_ = std::async(std::launch::async, people_);
}

void PAFavouritesSendViewController::showFavourites() {
  if (window_ || open_) return;
  open_ = true;
  QList<std::shared_ptr<PelorinUser>> people;
  // get() waits if the lookup is still running, and leaves the future invalid so that the next
  // preparePeople starts a fresh one. Without a prepared lookup the source runs right here.
  if (prepared_people_.valid())
    people = prepared_people_.get();
  else if (people_)
    people = people_();

  const QPointF anchor = delegate_ ? delegate_->favouritesViewWantsMidpoint(this) : QPointF();
  QScreen* screen = QGuiApplication::screenAt(anchor.toPoint());
  // The anchor may lie outside every screen. With no screen at all, an area just the size of the
  // view stands in, so the placement still has a rectangle to work with.
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect available =
      screen ? screen->availableGeometry() : QRect(QPoint(), PAFavouritesGeometry::kViewSize);
  const PAFavouritesGeometry::Placement placement =
      PAFavouritesGeometry::windowPlacement(anchor, PelorinDropTarget::kSize, available);
  // Stored before addSubViewsForFavourites, whose frames depend on it.
  mirrored_ = placement.mirrored;

  if (!favourites_view_) favourites_view_ = new PAFavouritesView;
  favourites_view_->setDelegate(this);
  // finishHide only queues its targets for deletion, so some may still be here if a new showing
  // follows at once. Only direct children are listed, because each takes its own children with it
  // and a deeper list would then hold dangling pointers.
  for (QWidget* child : favourites_view_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
  // Each showing gives the drag the full time to reach a target.
  favourites_view_->resetTimeout();

  const bool translucent = compositing();
  window_ = windowWithFrame(QRect(placement.origin, PAFavouritesGeometry::kViewSize));
  favourites_view_->setParent(window_);
  favourites_view_->setGeometry(QRect(QPoint(), PAFavouritesGeometry::kViewSize));
  favourites_view_->setOpaqueBackdrop(!translucent);
  // setParent hides a widget, so the container has to be shown again after each move into a new
  // window.
  favourites_view_->show();
  window_->show();
  window_->raise();

  addSubViewsForFavourites(people);
  // Without a compositor there is no fade, and the opacity of 0 set by the window's constructor
  // must be lifted here.
  if (!translucent) {
    window_->setWindowOpacity(1);
    return;
  }
  // Owned by the window, so a fade still running goes away with it.
  auto* fade = new QPropertyAnimation(window_, "windowOpacity", window_);
  fade->setDuration(kShowFade);
  fade->setEndValue(1.0);
  QPointer<QWidget> window = window_;
  connect(fade, &QAbstractAnimation::finished, window_, [window] {
    if (window) window->setWindowOpacity(1);
  });
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void PAFavouritesSendViewController::addSubViewsForFavourites(
    const QList<std::shared_ptr<PelorinUser>>& people) {
  using namespace PAFavouritesGeometry;
  // Only the lists are emptied here; the views belong to the container.
  favourite_views_.clear();
  dropped_views_.clear();
  const QRect favourite_start = frameFor(startFrame(kFavouriteSize));
  for (const auto& user : people) {
    auto* view = new PAFavouriteView(favourite_start, favourites_view_, user, favourites_view_);
    view->show();
    favourite_views_.append(view);
  }
  link_view_ =
      new PelorinLinkShortcutView(frameFor(startFrame(kLinkSize)), favourites_view_, favourites_view_);
  link_view_->show();

  auto* group = new QParallelAnimationGroup(favourites_view_);
  const QRect link_frame = frameFor(linkPosition());
  auto* link_move = moveTo(link_view_, link_frame, kFlyOut, group);
  link_move->setEasingCurve(QEasingCurve::InOutQuad);
  group->addAnimation(link_move);
  QList<QRect> frames;
  const int count = static_cast<int>(favourite_views_.size());
  for (int i = 0; i < count; ++i) {
    frames.append(frameFor(favouritePosition(i, count)));
    auto* move = moveTo(favourite_views_[i], frames.last(), kFlyOut, group);
    move->setEasingCurve(QEasingCurve::InOutQuad);
    group->addAnimation(move);
  }
  QPointer<PAFavouritesSendViewController> self(this);
  // Sets the exact end frames once the flight is over. The frames are a copy matched to the views
  // by index, and both sizes are checked because a hide may have emptied favourite_views_ in the
  // meantime.
  connect(group, &QAbstractAnimation::finished, this, [self, link_frame, frames] {
    if (!self) return;
    if (self->link_view_) self->link_view_->setGeometry(link_frame);
    for (int i = 0; i < self->favourite_views_.size() && i < frames.size(); ++i) {
      if (self->favourite_views_[i]) self->favourite_views_[i]->setGeometry(frames[i]);
    }
  });
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

// Flies the targets back, fades the window and then calls finishHide. Exclusions add up over one
// showing: if a drop on A starts a hide and a drop on B follows before it ends, the sequence
// starts again with both A and B left out of the flight.
void PAFavouritesSendViewController::hideFavouritesExcluding(QWidget* excluded) {
  if (!window_ || !open_) return;
  if (excluded) dropped_views_.append(excluded);
  if (hide_animation_) {
    // A hide already running starts over with the new exclusion.
    QAbstractAnimation* running = hide_animation_;
    hide_animation_ = nullptr;
    // An animation stopped before its end does not emit finished, so the abandoned sequence does
    // not call finishHide.
    running->stop();
    running->deleteLater();
  }
  using namespace PAFavouritesGeometry;
  const auto is_dropped = [this](QWidget* view) {
    return std::any_of(dropped_views_.begin(), dropped_views_.end(),
                       [view](const QPointer<QWidget>& dropped) { return dropped == view; });
  };
  // Guarded pointers, because a view may be deleted before the flight back ends.
  QList<QPair<QPointer<QWidget>, QRect>> returning;
  if (link_view_ && !is_dropped(link_view_))
    returning.append({link_view_.data(), frameFor(startFrame(kLinkSize))});
  for (const auto& view : favourite_views_) {
    if (view && !is_dropped(view)) returning.append({view.data(), frameFor(startFrame(kFavouriteSize))});
  }

  auto* sequence = new QSequentialAnimationGroup(this);
  auto* back = new QParallelAnimationGroup(sequence);
  for (const auto& [view, frame] : returning) back->addAnimation(moveTo(view, frame, kFlyBack, back));
  // With nothing left to fly back, a pause of the same length keeps the window's fade from
  // starting early and cutting short the dropped target's own animation.
  if (back->animationCount() == 0) back->addAnimation(new QPauseAnimation(kFlyBack, back));
  sequence->addAnimation(back);
  connect(back, &QAbstractAnimation::finished, this, [returning] {
    for (const auto& [view, frame] : returning) {
      if (view) view->setGeometry(frame);
    }
  });
  if (compositing()) {
    auto* fade = new QPropertyAnimation(window_, "windowOpacity", sequence);
    fade->setDuration(kHideFade);
    fade->setEndValue(0.0);
    sequence->addAnimation(fade);
  } else {
    // Without a compositor the same time passes without a fade, so finishHide comes after kFlyBack
    // plus kHideFade in both cases.
    sequence->addPause(kHideFade);
  }
  QPointer<PAFavouritesSendViewController> self(this);
  connect(sequence, &QAbstractAnimation::finished, this, [self] {
    if (self) self->finishHide();
  });
  hide_animation_ = sequence;
  sequence->start(QAbstractAnimation::DeleteWhenStopped);
}

// Last step of a hide, reached only when the sequence runs to its end. It clears the state
// showFavourites tests, so from here on the overlay can be shown again.
void PAFavouritesSendViewController::finishHide() {
  hide_animation_ = nullptr;
  open_ = false;
  if (favourites_view_) {
    // Deleted later, not now, since this runs inside an animation's signal and the targets may
    // still have animations of their own.
    for (QWidget* child : favourites_view_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      child->deleteLater();
    favourites_view_->setDelegate(nullptr);
    // The container outlives the window (its countdown is the controller's).
    favourites_view_->hide();
    // Must come before the window is deleted, which would otherwise take the container with it.
    favourites_view_->setParent(nullptr);
  }
  favourite_views_.clear();
  dropped_views_.clear();
  link_view_ = nullptr;
  if (window_) {
    window_->hide();
    window_->deleteLater();
  }
  window_ = nullptr;
}

void PAFavouritesSendViewController::resetTimeout() {
  if (favourites_view_) favourites_view_->resetTimeout();
}

// The countdown does not close anything itself; the delegate decides and calls back to hide.
void PAFavouritesSendViewController::favouritesViewHadDragExit(PAFavouritesView*) {
  if (delegate_) delegate_->favouritesViewWantsClose(this);
}

// Window opacity works only on top-level windows, so a child view needs a graphics effect to fade;
// the view takes ownership of it. The view must have been excluded from the hide first, or two
// animations would drive its geometry at once.
void PAFavouritesSendViewController::growAndFade(QWidget* view, double side) {
  auto* opacity = new QGraphicsOpacityEffect(view);
  opacity->setOpacity(1);
  view->setGraphicsEffect(opacity);
  auto* group = new QParallelAnimationGroup(view);
  group->addAnimation(moveTo(view, PAFavouritesGeometry::grownFrame(QRectF(view->geometry()), side).toRect(),
                             kDropGrow, group));
  auto* fade = new QPropertyAnimation(opacity, "opacity", group);
  fade->setDuration(kDropGrow);
  fade->setEndValue(0.0);
  group->addAnimation(fade);
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

// The hide comes first so that the dropped view is left out of the flight back before it starts to
// grow. The task shares ownership of the handler, which therefore outlives the controller if need
// be; the overlay pointer is only passed on, to be checked and used on the main thread.
void PAFavouritesSendViewController::favouriteView(PAFavouriteView* view, std::shared_ptr<PelorinUser> user,
                                                   QStringList files) {
  PelorinMetricsManager::sendMetric(kCreateTransactionMetric);
  hideFavouritesExcluding(view);
  serveDrop([drops = drops_, overlay = QPointer<PAFavouritesSendViewController>(this), user = std::move(user),
             files = std::move(files)]() mutable {
    if (drops) drops->favouritesView(overlay, std::move(user), std::move(files));
  });
  growAndFade(view, kFavouriteDropSide);
}

// Same path as a drop on a person, but without a user, which picks the handler's overload that
// makes a link.
void PAFavouritesSendViewController::linkViewGotDrop(PelorinLinkShortcutView* view, QStringList files) {
  PelorinMetricsManager::sendMetric(kCreateLinkMetric);
  hideFavouritesExcluding(view);
  serveDrop([drops = drops_, overlay = QPointer<PAFavouritesSendViewController>(this),
             files = std::move(files)]() mutable {
    if (drops) drops->favouritesView(overlay, std::move(files));
  });
  growAndFade(view, kLinkDropSide);
}
