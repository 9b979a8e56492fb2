#pragma once

#include "PelorinSend/PAFavouriteView.h"
#include "PelorinSend/PAFavouritesGeometry.h"

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <future>
#include <memory>
#include <optional>

class PAFavouritesSendViewController;
class PAFavouritesView;
class QAbstractAnimation;
class PelorinUser;

// What the overlay asks of the send coordinator on the main thread.
class PAFavouritesSendViewProtocol {
 public:
  virtual ~PAFavouritesSendViewProtocol() = default;
  // The point under the middle of the drop target (Qt's global coordinates).
  virtual QPointF favouritesViewWantsMidpoint(PAFavouritesSendViewController* overlay) = 0;
  virtual void favouritesViewWantsClose(PAFavouritesSendViewController* overlay) = 0;
};

// Where the overlay's drops go. Called on a background thread while the drop animates: it must not
// touch the coordinator that made it, which may be gone by then; the drop keeps the handler alive
// until it is served, so a drop is never lost.
class PAFavouritesDropHandler {
 public:
  virtual ~PAFavouritesDropHandler() = default;
  // favouritesView:gotDropOnUser:withFiles:
  virtual void favouritesView(QPointer<PAFavouritesSendViewController> overlay,
                              std::shared_ptr<PelorinUser> user, QStringList files) = 0;
  // favouritesView:gotDropLinkWithFiles:
  virtual void favouritesView(QPointer<PAFavouritesSendViewController> overlay, QStringList files) = 0;
};

// What the container tells the controller. Main thread.
class PAFavouritesViewProtocol {
 public:
  virtual ~PAFavouritesViewProtocol() = default;
  virtual void favouritesViewHadDragExit(PAFavouritesView* view) = 0;
  virtual void favouriteView(PAFavouriteView* view, std::shared_ptr<PelorinUser> user, QStringList files) = 0;
  virtual void linkViewGotDrop(PelorinLinkShortcutView* view, QStringList files) = 0;
};

// The container of the overlay's targets and keeper of the drag-lost countdown: 3 s after it is
// made or reset, or 2 s after a drag left a target without entering another, it tells its delegate
// the drag was lost. Main thread only.
class PAFavouritesView : public QWidget,
                         public PAFavouriteViewProtocol,
                         public PelorinLinkShortcutViewProtocol {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kTimeout{3000};
  static constexpr std::chrono::milliseconds kExitTimeout{2000};

  explicit PAFavouritesView(QWidget* parent = nullptr);
  ~PAFavouritesView() override;

  PAFavouritesViewProtocol* delegate() const { return delegate_; }
  void setDelegate(PAFavouritesViewProtocol* delegate) { delegate_ = delegate; }
  void resetTimeout();
  void dragLost();
  // Whether drawn over an opaque backdrop (no compositor runs).
  void setOpaqueBackdrop(bool opaque);

  void favouriteView(PAFavouriteView* view, const QStringList& files) override;
  void favouriteViewGotDragEnter(PAFavouriteView* view) override;
  void favouriteViewGotDragExit(PAFavouriteView* view) override;
  void linkView(PelorinLinkShortcutView* view, const QStringList& files) override;
  void linkViewGotDragEnter(PelorinLinkShortcutView* view) override;
  void linkViewGotDragExit(PelorinLinkShortcutView* view) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void schedule(std::chrono::milliseconds delay);

  PAFavouritesViewProtocol* delegate_ = nullptr;
  bool opaque_backdrop_ = false;
};

// The overlay's window: borderless, translucent, over every other window, movable by its
// background, shown without taking the keyboard focus (a drag is running). Main thread only.
class PAFavouritesWindow : public QWidget {
  Q_OBJECT

 public:
  explicit PAFavouritesWindow(const QRect& frame);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// The favourites overlay: while files are dragged over the drop target, a window hangs under it
// with up to five people (favourites first) on an arc and a "Link" target above their middle.
// Dropping on a person sends the files to that person at once, dropping on "Link" makes a link,
// neither opening the panel. The window closes itself when the drag leaves it or is lost. Where the
// window would not fit below the target it stands above it with the arc mirrored. Without a
// compositor the window draws a dark backdrop and does not fade. Main thread only, but for the
// drop handler, which runs on a background thread.
class PAFavouritesSendViewController : public QObject, public PAFavouritesViewProtocol {
  Q_OBJECT

 public:
  static constexpr int kShowFade = 100;
  static constexpr int kFlyOut = 300;
  static constexpr int kFlyBack = 200;
  static constexpr int kHideFade = 100;
  static constexpr int kDropGrow = 200;
  static constexpr double kFavouriteDropSide = 250;
  static constexpr double kLinkDropSide = 175;
  static constexpr int kMaxPeople = 5;

  // The people to offer; by default the framework's favourites and recent contacts.
  using PeopleSource = std::function<QList<std::shared_ptr<PelorinUser>>()>;
  static QList<std::shared_ptr<PelorinUser>> frameworkPeople();

  PAFavouritesSendViewController(PAFavouritesSendViewProtocol* delegate,
                                 std::shared_ptr<PAFavouritesDropHandler> drops,
                                 PeopleSource people = &frameworkPeople);
  ~PAFavouritesSendViewController() override;

  void setDelegate(PAFavouritesSendViewProtocol* delegate) { delegate_ = delegate; }
  // Works out the people on a thread of its own (the framework's contact list takes a while with
  // many contacts), so that the next showFavourites finds them ready; it, or the overlay's end,
  // waits only for what is left of that work. Without it, showFavourites works them out itself.
  void preparePeople();
  bool peoplePrepared() const { return prepared_people_.valid(); }
  void showFavourites();
  void hideFavourites() { hideFavouritesExcluding(nullptr); }
  void hideFavouritesExcluding(QWidget* excluded);
  void resetTimeout();
  bool open() const { return open_; }
  void setOpen(bool open) { open_ = open; }

  // The window while it exists, its container and targets.
  QWidget* window() const { return window_; }
  PAFavouritesView* favourites_view() const { return favourites_view_; }
  const QList<QPointer<PAFavouriteView>>& favourite_views() const { return favourite_views_; }
  PelorinLinkShortcutView* link_view() const { return link_view_; }
  bool mirrored() const { return mirrored_; }

  // The people shown: the favourites, topped up to 5 from the contacts by recency that are neither
  // deleted nor ghosts, at most 5, sorted by full name.
  static QList<std::shared_ptr<PelorinUser>> favouritePeople(
      const QList<std::shared_ptr<PelorinUser>>& favourites,
      const QList<std::shared_ptr<PelorinUser>>& recent);
  // A borderless, translucent tool window over everything, not taking the focus.
  static PAFavouritesWindow* windowWithFrame(const QRect& frame);
  // Whether a compositor draws translucent windows (settable for tests).
  static void setCompositingOverride(std::optional<bool> compositing);

  // PAFavouritesViewProtocol
  void favouritesViewHadDragExit(PAFavouritesView* view) override;
  void favouriteView(PAFavouriteView* view, std::shared_ptr<PelorinUser> user, QStringList files) override;
  void linkViewGotDrop(PelorinLinkShortcutView* view, QStringList files) override;

 private:
  void addSubViewsForFavourites(const QList<std::shared_ptr<PelorinUser>>& people);
  QRect frameFor(const QRectF& frame) const;
  void finishHide();
  void growAndFade(QWidget* view, double side);
  bool compositing() const;

  PAFavouritesSendViewProtocol* delegate_;
  std::shared_ptr<PAFavouritesDropHandler> drops_;
  PeopleSource people_;
  // The people worked out by preparePeople, for the next showing only.
  std::future<QList<std::shared_ptr<PelorinUser>>> prepared_people_;
  QPointer<QWidget> window_;
  QPointer<PAFavouritesView> favourites_view_;
  QList<QPointer<PAFavouriteView>> favourite_views_;
  QPointer<PelorinLinkShortcutView> link_view_;
  QPointer<QAbstractAnimation> hide_animation_;
  QList<QPointer<QWidget>> dropped_views_;
  bool open_ = false;
  bool mirrored_ = false;
};
