#pragma once

#include "PelorinApp/PAFunctions.h"
#include "PelorinApp/PANotLoggedInViewControllerInterface.h"
#include "PelorinApp/PAPanelViews.h"
#include "PelorinLogin/PelorinLoginViews.h"

#include <QWidget>

class PAHoverButton;
class PelorinLoginSpinner;
class QLabel;

// The page's background: (248, 248, 248).
class PANotLoggedInView : public PAMainView {
  Q_OBJECT

 public:
  explicit PANotLoggedInView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The QUIT bar: its picture (a flat bar with its two bottom corners rounded, radius 3) and title,
// under the sign-in pages' shared overlay.
class PelorinNotLoggedInButtonCell : public PelorinHoverOverlayButton {
  Q_OBJECT

 public:
  static constexpr double kCornerRadius = 3;

  explicit PelorinNotLoggedInButtonCell(QWidget* parent = nullptr);
  void setTitleStyle(const PATextStyle& style);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PATextStyle title_style_;
};

// The page shown while the program signs in with stored credentials or waits for the connection:
// the mode's message over a turning spinner, a QUIT bar and a "Problem?" link that opens a mail
// to the support address (or, with no mail program, copies the address to the clipboard and says
// so in the link's tool tip). Main thread.
class PANotLoggedInViewController : public PANotLoggedInViewControllerInterface {
  Q_OBJECT

 public:
  static constexpr double kContentHeight = 200;
  static constexpr double kFooterHeight = 40;
  static constexpr double kWidth = 320;

  // The delegate is not owned: the controller that made the page owns it.
  PANotLoggedInViewController(PANotLoggedInViewMode mode, PANotLoggedInViewProtocol* delegate);
  ~PANotLoggedInViewController() override;

  PANotLoggedInViewMode mode() const { return mode_; }
  void setMode(PANotLoggedInViewMode mode) override;
  bool closeOnFocusLost() override { return true; }

  void bottomButtonClicked();
  void onProblemClick();

  // The widgets, for the panel's tests.
  QLabel* not_logged_message() const { return not_logged_message_; }
  PelorinNotLoggedInButtonCell* bottom_button() const { return bottom_button_; }
  PAHoverButton* problem_button() const { return problem_button_; }
  PelorinLoginSpinner* spinner() const { return spinner_; }

  QString description() const;
  static QString messageForMode(PANotLoggedInViewMode mode);

 private:
  void configureForMode(PANotLoggedInViewMode mode);

  PANotLoggedInViewProtocol* delegate_;
  PANotLoggedInViewMode mode_;
  PATextStyle message_attrs_;
  PATextStyle button_style_;
  PATextStyle link_attrs_;
  PATextStyle link_hover_attrs_;
  QLabel* not_logged_message_ = nullptr;
  PelorinNotLoggedInButtonCell* bottom_button_ = nullptr;
  PAHoverButton* problem_button_ = nullptr;
  PelorinLoginSpinner* spinner_ = nullptr;
};
