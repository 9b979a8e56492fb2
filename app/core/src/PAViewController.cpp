/*
 * Stacks a header, a main view and a footer in a page that sizes itself to them, and controls the
 * height of the main view. Each area keeps its layout index, with an empty spacer standing in for
 * a missing view. The optional content_height_ is set directly, cleared or animated, and each path
 * ends in applyContentHeight and contentHeightChanged. Starting any of them first stops the
 * animation under way.
 */
#include "PelorinApp/PAViewController.h"

#include "PelorinApp/PAPanelViews.h"

#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {
constexpr int kHeaderIndex = 0;
constexpr int kMainIndex = 1;
constexpr int kFooterIndex = 2;
}  // namespace

PAViewController::PAViewController(QWidget* parent) : QWidget(parent) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  // The page is always the size its areas ask for, so the window hosting it follows.
  layout_->setSizeConstraint(QLayout::SetFixedSize);
  // Placeholders keep the three areas in their order while some are empty.
  for (int i = 0; i < 3; ++i) layout_->addSpacing(0);
}

PAViewController::~PAViewController() { stopContentAnimation(); }

// Takes one item out and puts one back, so the indexes of the other areas hold. Deleting the
// layout item does not delete its widget; the old view is deleted at the end, so callers must not
// keep using a view they have replaced.
void PAViewController::replaceArea(QWidget* old_view, QWidget* view, int index) {
  QLayoutItem* item = layout_->takeAt(index);
  delete item;
  if (view) {
    view->setParent(this);
    layout_->insertWidget(index, view);
    view->show();
  } else {
    layout_->insertSpacing(index, 0);
  }
  delete old_view;
}

void PAViewController::setHeader_view(PAHeaderView* view) {
  if (view == header_view_) return;
  PAHeaderView* old = header_view_;
  header_view_ = view;
  replaceArea(old, view, kHeaderIndex);
}

void PAViewController::setMain_view(PAMainView* view) {
  if (view == main_view_) return;
  PAMainView* old = main_view_;
  main_view_ = view;
  replaceArea(old, view, kMainIndex);
  // The new view has not been given the current height yet.
  applyContentHeight();
}

void PAViewController::setFooter_view(PAFooterView* view) {
  if (view == footer_view_) return;
  PAFooterView* old = footer_view_;
  footer_view_ = view;
  replaceArea(old, view, kFooterIndex);
}

void PAViewController::setContent_height(double height) {
  stopContentAnimation();
  content_height_ = height;
  applyContentHeight();
  emit contentHeightChanged();
}

void PAViewController::clearContent_height() {
  stopContentAnimation();
  content_height_.reset();
  applyContentHeight();
  emit contentHeightChanged();
}

void PAViewController::animateContent_height(double height, std::function<void()> done,
                                             platform::Duration duration) {
  stopContentAnimation();
  // With no height set, the animation starts from the height the main view has now, or from 0
  // without one.
  double const from = content_height_.value_or(main_view_ ? main_view_->height() : 0.0);
  auto* animation = new QVariantAnimation(this);
  // Set before start(), because an animation of zero duration can finish inside that call and the
  // finished handler compares against this pointer.
  content_animation_ = animation;
  animation->setStartValue(from);
  animation->setEndValue(height);
  animation->setDuration(static_cast<int>(duration.count()));
  connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    content_height_ = value.toDouble();
    applyContentHeight();
    emit contentHeightChanged();
  });
  connect(animation, &QVariantAnimation::finished, this, [this, animation, height, done = std::move(done)] {
    if (content_animation_ != animation) return;
    content_animation_ = nullptr;
    animation->deleteLater();
    content_height_ = height;
    applyContentHeight();
    emit contentHeightChanged();
    // Called last, with the animation already cleared, so it can start another one. An animation
    // that is stopped early never calls it.
    if (done) done();
  });
  animation->start();
}

bool PAViewController::isAnimatingContent_height() const { return content_animation_ != nullptr; }

void PAViewController::stopContentAnimation() {
  QVariantAnimation* animation = content_animation_;
  if (!animation) return;
  // Cleared before stop(), so that the finished handler would ignore this animation if it were
  // called.
  content_animation_ = nullptr;
  animation->stop();
  animation->deleteLater();
}

void PAViewController::applyContentHeight() {
  if (!main_view_) return;
  if (content_height_) {
    // Rounded and kept from going negative: 120.6 gives 121 and -3 gives 0.
    main_view_->setFixedHeight(qMax(0, qRound(*content_height_)));
  } else {
    // setFixedHeight set both limits, so both have to be lifted.
    main_view_->setMinimumHeight(0);
    main_view_->setMaximumHeight(QWIDGETSIZE_MAX);
  }
  // The hosting window follows through the layouts.
  updateGeometry();
}

// With false, PAWindowController does not ask for the panel to be closed when it loses the focus.
bool PAViewController::closeOnFocusLost() { return false; }
void PAViewController::viewActive() {}
void PAViewController::aboutToChangeView() {}
PAPageKind PAViewController::pageKind() const { return PAPageKind::Other; }
std::shared_ptr<PelorinUser> PAViewController::conversationUser() const { return nullptr; }
