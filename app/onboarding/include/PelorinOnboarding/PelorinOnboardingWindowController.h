#pragma once

#include "PelorinApp/PelorinOnboardingWindow.h"
#include "PelorinOnboarding/PWOnboardingViewControllers.h"

#include <platform/Clock.h>

#include <QPointer>
#include <QWidget>

#include <memory>

class PWOnboardingButton;
class PWOnboardingProgressView;
class QParallelAnimationGroup;

// The five-page tutorial in a window of its own: one page at a time slides in from the side, a
// row of dots tells the page, Back and Next move between the pages, and Next on the last page
// closes the window and tells the owner 0.2 s later. Owners hold it by shared_ptr; the pending
// close notice holds it too. Pages are made on first use and kept. Main thread.
class PelorinOnboardingWindowController
    : public QWidget,
      public PelorinOnboardingWindowInterface,
      public std::enable_shared_from_this<PelorinOnboardingWindowController> {
  Q_OBJECT

 public:
  static constexpr platform::Duration kSlideDuration{500};

  static std::shared_ptr<PelorinOnboardingWindowController> create(
      PelorinOnboardingServices services = PelorinOnboardingServices::defaults());
  // The page factory's maker: a new tutorial telling `delegate`.
  static std::shared_ptr<PelorinOnboardingWindowInterface> makeOnboardingWindow(
      PelorinOnboardingWindowProtocol* delegate);
  ~PelorinOnboardingWindowController() override;

  // PelorinOnboardingWindowInterface
  void setDelegate(PelorinOnboardingWindowProtocol* delegate) override { delegate_ = delegate; }
  PelorinOnboardingWindowProtocol* delegate() const { return delegate_; }
  void showWindow() override;
  void close() override;

  void backClicked();
  void nextClicked();
  // Puts `page` on screen; nothing when it is already there. A slide still running ends first.
  void showOnboardingController(PWOnboardingAbstractViewController* page, bool animated, bool reverse);

  PWOnboardingViewController1* onboarding_1();
  PWOnboardingViewController2* onboarding_2();
  PWOnboardingViewController3* onboarding_3();
  PWOnboardingViewController4* onboarding_4();
  PWOnboardingViewController5* onboarding_5();
  PWOnboardingAbstractViewController* current_onboarding() const { return current_onboarding_; }
  bool isSliding() const;

  PWOnboardingButton* back_button() const { return back_button_; }
  PWOnboardingButton* next_button() const { return next_button_; }
  QWidget* onboarding_view() const { return onboarding_view_; }
  PWOnboardingProgressView* progress_view() const { return progress_view_; }

 protected:
  // The title bar's close button closes the tutorial the same way as its last Next.
  void closeEvent(QCloseEvent* event) override;

 private:
  explicit PelorinOnboardingWindowController(PelorinOnboardingServices services);
  PWOnboardingAbstractViewController* pageNumber(unsigned number);
  void adopt(PWOnboardingAbstractViewController* page);

  PelorinOnboardingServices services_;
  PelorinOnboardingWindowProtocol* delegate_ = nullptr;
  PWOnboardingViewController1* onboarding_1_ = nullptr;
  PWOnboardingViewController2* onboarding_2_ = nullptr;
  PWOnboardingViewController3* onboarding_3_ = nullptr;
  PWOnboardingViewController4* onboarding_4_ = nullptr;
  PWOnboardingViewController5* onboarding_5_ = nullptr;
  PWOnboardingAbstractViewController* current_onboarding_ = nullptr;
  PWOnboardingButton* back_button_ = nullptr;
  PWOnboardingButton* next_button_ = nullptr;
  QWidget* onboarding_view_ = nullptr;
  PWOnboardingProgressView* progress_view_ = nullptr;
  QPointer<QParallelAnimationGroup> slide_;
  bool closing_ = false;
};
