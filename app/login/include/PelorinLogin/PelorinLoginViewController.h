#pragma once

#include "PelorinApp/PAFunctions.h"
#include "PelorinApp/PAServiceProbe.h"
#include "PelorinApp/PelorinFacebookWindowControllerInterface.h"
#include "PelorinApp/PelorinLoginViewControllerInterface.h"

#include <platform/MainThread.h>

#include <QString>

#include <memory>
#include <optional>

class PACentredSecureCell;
class PACentredTextFieldCell;
class PAHoverButton;
class PelorinLoginButton;
class PelorinLoginFooterView;
class PelorinLoginSpinner;
class PelorinLoginView;
class PelorinServiceChooser;
class PelorinStateResult;
class QAbstractButton;
class QLabel;
class QPushButton;
class QVariantAnimation;

// The panel page on which the user signs in with an e-mail address and password, registers, or
// signs in through Facebook. It checks its inputs, queues the request on the framework, maps a
// failed result to a message, stores the credentials after a success (the password only in the
// keyring) and tells its delegate. Each request carries its own road (e-mail or Facebook) and the
// credentials it was made with, so two roads never mix. Its white band holds the service's choice
// (PelorinServiceChooser), and nothing is sent to a service whose certificate changed since it was
// trusted. Main thread.
class PelorinLoginViewController : public PelorinLoginViewControllerInterface,
                                   public PelorinFacebookWindowProtocol {
  Q_OBJECT

 public:
  static constexpr double kWidth = 320;
  static constexpr double kRegisterContentHeight = 450;
  static constexpr double kLoginContentHeight = 405;
  static constexpr double kFullnameHeight = 35;
  static constexpr double kOrBottomSpacing = 10;
  static constexpr double kFooterHeight = 30;

  // The delegate is not owned: the controller that made the form owns it.
  PelorinLoginViewController(PelorinLoginViewControllerProtocol* delegate, PelorinLoginViewMode mode);
  // Cancels the pending focus call and closes a Facebook window still open.
  ~PelorinLoginViewController() override;

  PelorinLoginViewMode mode() const { return mode_; }
  void setMode(PelorinLoginViewMode mode) override;
  void showWithError(const QString& message, const QString& username, const QString& password) override;
  bool running() const { return running_; }
  bool facebook_connect() const { return facebook_connect_; }
  PelorinFacebookWindowControllerInterface* facebook_window() const { return facebook_window_.get(); }

  // Panel hooks.
  void viewActive() override;
  bool closeOnFocusLost() override { return running_; }

  // Button actions.
  void actionButtonClicked();
  void closeButtonClicked();
  void onProblemClick();
  void loginTabClicked();
  void registerTabClicked();
  void helpClicked();
  void forgotPasswordClicked();
  void facebookClicked();

  // The Facebook window's answers.
  void facebookWindow(PelorinFacebookWindowControllerInterface* window,
                      const PelorinFacebookError& error) override;
  void facebookWindow(PelorinFacebookWindowControllerInterface* window, const QString& token) override;
  void facebookWindowCancelled(PelorinFacebookWindowControllerInterface* window) override;

  // The message for a failed request's status; `retry_after`: the seconds the service said to wait
  // before the next sign-in (0: it did not say).
  static QString _errorFromStatus(int status, uint32_t retry_after = 0);

  // The layout values the form sets (animated on mode changes).
  double fullname_height() const { return fullname_height_; }
  double or_bottom_dh() const { return or_bottom_dh_; }
  double fullname_alpha() const { return fullname_alpha_; }

  // The widgets, for the tests.
  PelorinLoginButton* action_button() const { return action_button_; }
  PelorinLoginButton* facebook_button() const { return facebook_button_; }
  PAHoverButton* close_button() const { return close_button_; }
  PAHoverButton* problem_button() const { return problem_button_; }
  PACentredTextFieldCell* fullname() const { return fullname_; }
  PACentredTextFieldCell* email_address() const { return email_address_; }
  PACentredSecureCell* password() const { return password_; }
  QLabel* error_message() const { return error_message_; }
  QLabel* version() const { return version_; }
  PelorinLoginSpinner* spinner() const { return spinner_; }
  PelorinLoginView* login_view() const { return login_view_; }
  PelorinServiceChooser* service_chooser() const { return service_chooser_; }
  PACentredTextFieldCell* service() const;
  PAHoverButton* use_service_button() const;
  QLabel* service_note() const;

  QString description() const;

 private:
  enum class Road { Email, Register, Facebook };

  void buildView();
  void configureForMode();
  int errorWidth() const;
  int errorRowHeight() const;
  double contentHeightFor(PelorinLoginViewMode mode) const;
  void fitContent();
  void setupButtonsForMode(PelorinLoginViewMode mode);
  void tabButtonsForMode(PelorinLoginViewMode mode);
  void setFocus();
  // A click or a key in one of the text fields: the user has chosen where to type.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The form's own close button only in the frameless panel: a framed window has the title bar's.
  void showEvent(QShowEvent* event) override;
  void setRunning(bool running);
  void showError(const QString& message);
  void hideError();
  bool loginInputsGood();
  bool registerInputsGood();
  void enableFields(bool enabled);
  // Sends the request once the service in use passed its certificate check.
  void sendRequest(Road road, const QString& email, const QString& password, const QString& fullname);
  // The check refused the service: nothing was sent.
  void refuseSignIn(const PAServiceProbe::Refusal& refusal);
  void requestDone(Road road, const QString& email, const QString& password,
                   const PelorinStateResult& result);
  void tellDone(Road road);
  void facebookLoginRegisterCallback(const PelorinStateResult& result);
  void onSuccessfulLogin(Road road, const QString& email, const QString& password);
  void gotFacebookAccess(const QString& token);
  void closeLoginView();
  void showAlert(const QString& title, const QString& informative);
  void openPage(const QUrl& url);
  void applyLayout();
  void animateLayout(double fullname_height, double or_bottom_dh, double alpha, double content_height,
                     bool show_fullname);

  PelorinLoginViewControllerProtocol* delegate_;
  PelorinLoginViewMode mode_;
  bool running_ = false;
  bool facebook_connect_ = false;
  std::unique_ptr<PelorinFacebookWindowControllerInterface> facebook_window_;

  PATextStyle error_attrs_;
  PATextStyle version_attrs_;
  PATextStyle link_attrs_;
  PATextStyle link_hover_attrs_;
  PATextStyle tab_light_attrs_;
  PATextStyle tab_dark_attrs_;
  QString version_str_;

  double fullname_height_ = kFullnameHeight;
  double or_bottom_dh_ = kOrBottomSpacing;
  double fullname_alpha_ = 1;
  QVariantAnimation* layout_animation_ = nullptr;
  // The first field's focus, a moment after the panel shows; given up once the user picks a field.
  platform::DelayedCall focus_call_;

  PelorinLoginView* login_view_ = nullptr;
  PelorinLoginFooterView* footer_ = nullptr;
  PelorinLoginButton* action_button_ = nullptr;
  PelorinLoginButton* facebook_button_ = nullptr;
  PAHoverButton* close_button_ = nullptr;
  PAHoverButton* help_button_ = nullptr;
  PAHoverButton* problem_button_ = nullptr;
  PAHoverButton* forgot_password_button_ = nullptr;
  QPushButton* register_tab_ = nullptr;
  QPushButton* login_tab_ = nullptr;
  PACentredTextFieldCell* fullname_ = nullptr;
  PACentredTextFieldCell* email_address_ = nullptr;
  PACentredSecureCell* password_ = nullptr;
  QLabel* error_message_ = nullptr;
  QLabel* version_ = nullptr;
  QLabel* or_label_ = nullptr;
  PelorinLoginSpinner* spinner_ = nullptr;
  PelorinServiceChooser* service_chooser_ = nullptr;
};
