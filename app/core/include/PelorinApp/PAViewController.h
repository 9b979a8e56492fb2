#pragma once

#include "platform/Clock.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class PAFooterView;
class PAHeaderView;
class PAMainView;
class PelorinUser;
class QVariantAnimation;
class QVBoxLayout;

// What a page is, for the few places that must tell pages apart without knowing their classes
// (app/core never includes a feature's header): Esc in the composer reports a metric, the
// controller asks whether a conversation or the offline page is shown.
enum class PAPageKind { Other, Main, Conversation, Send, NoConnection, NotLoggedIn, Login };

// Base of every page shown in the panel window: a widget stacking header_view, main_view and
// footer_view top to bottom with no margins. The page owns its three areas.
//
// The content height is the height of main_view. While it is set, main_view has exactly that
// height and the page (and so the panel window hosting it) follows; while it is clear, the areas
// take their own size hints. Pages set it at once or animate it on the animation driver, so the
// animation follows the platform clock.
//
// The panel window calls the three hooks; the base hooks do nothing and answer false. Main thread
// only.
class PAViewController : public QWidget {
  Q_OBJECT

 public:
  static constexpr platform::Duration kContentAnimationDuration{150};

  explicit PAViewController(QWidget* parent = nullptr);
  ~PAViewController() override;

  PAHeaderView* header_view() const { return header_view_; }
  PAMainView* main_view() const { return main_view_; }
  PAFooterView* footer_view() const { return footer_view_; }
  // Each setter replaces the area in place (the page takes ownership and deletes the old one);
  // nullptr leaves the area empty.
  void setHeader_view(PAHeaderView* view);
  void setMain_view(PAMainView* view);
  void setFooter_view(PAFooterView* view);

  // The content height, or nothing while it is clear.
  std::optional<double> content_height() const { return content_height_; }
  // Sets the height at once; a running content animation stops without its completion.
  void setContent_height(double height);
  // Clears the height: main_view takes its size hint again (a running animation stops).
  void clearContent_height();
  // Animates from the current height (main_view's height when clear) to `height` over
  // `duration`, sets the height exactly at the end and then runs `done`. A later set, clear or
  // animation stops this one without running its `done`.
  void animateContent_height(double height, std::function<void()> done = {},
                             platform::Duration duration = kContentAnimationDuration);
  bool isAnimatingContent_height() const;

  // Hooks called by the panel window on the main thread.
  // Asked when the panel loses the keyboard focus; true closes the panel.
  virtual bool closeOnFocusLost();
  // After the page is on screen (after the opening fade, or right after a change of page).
  virtual void viewActive();
  // Before the page is replaced or the panel starts closing.
  virtual void aboutToChangeView();

  virtual PAPageKind pageKind() const;
  // The user whose conversation the page shows; null for every page but the conversation.
  virtual std::shared_ptr<PelorinUser> conversationUser() const;

 signals:
  // The content height was set, cleared or moved by its animation.
  void contentHeightChanged();

 private:
  void replaceArea(QWidget* old_view, QWidget* view, int index);
  void applyContentHeight();
  void stopContentAnimation();

  QVBoxLayout* layout_ = nullptr;
  PAHeaderView* header_view_ = nullptr;
  PAMainView* main_view_ = nullptr;
  PAFooterView* footer_view_ = nullptr;
  std::optional<double> content_height_;
  QVariantAnimation* content_animation_ = nullptr;
};
