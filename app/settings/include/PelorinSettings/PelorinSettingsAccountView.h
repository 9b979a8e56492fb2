#pragma once

#include "PelorinSettings/PelorinSettingsAvatarView.h"
#include "PelorinSettings/PelorinSettingsServices.h"
#include "PelorinSettings/PelorinSettingsViewController.h"

#include <platform/NotificationCenter.h>

#include <QFileDialog>
#include <QImage>
#include <QPointer>

#include <cstdint>

class PAHoverButton;
class PelorinSettingsAccountView;
class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// What the account pane asks of the settings window, the pane first. Main thread.
class PelorinSettingsAccountProtocol {
 public:
  virtual ~PelorinSettingsAccountProtocol() = default;
  // The window sheets are shown on.
  virtual QWidget* getWindow(PelorinSettingsAccountView* pane) = 0;
  virtual void closeSettingsWindow(PelorinSettingsAccountView* pane) = 0;
};

// The account pane: the signed-in user's avatar, full name, handle and e-mail address, with
// changes of the avatar (file or drop), name, handle and password sent to the servers, and the
// account page of the web site opened signed in. Every change needs a live connection and is
// ignored without one. Main thread; the web-login token arrives on another thread and only hops
// back here.
class PelorinSettingsAccountView : public PelorinSettingsViewController,
                                   public PelorinSettingsAvatarProtocol {
  Q_OBJECT

 public:
  static constexpr uint64_t kAvatarSizeLimit = 2097152;

  // The delegate is not owned.
  PelorinSettingsAccountView(PelorinSettingsAccountProtocol* delegate, PelorinSettingsServices services,
                             QWidget* parent = nullptr);
  ~PelorinSettingsAccountView() override;

  QSizeF startSize() const override;
  void loadData() override;
  bool online() const;

  // The avatar view's questions.
  void settingsAvatarGotImage(const QImage& image, uint64_t size) override;
  uint64_t maxAvatarSize() override { return avatar_size_limit_; }

  // Actions.
  void changeAvatar();
  void saveAvatar();
  void saveFullname();
  void saveHandle();
  void changePassword();
  void cancelChangePassword();
  void confirmChangePassword();
  void webProfile();

  // Results of the framework (main thread).
  void changeAvatarCallback(const PelorinStateResult& result);
  void saveFullnameCallback(const PelorinStateResult& result);
  void saveHandleCallback(const PelorinStateResult& result);
  void changePasswordCallback(const PelorinStateResult& result);

  // The image file chosen in the avatar chooser.
  void avatarFileChosen(const QString& path);

  const QString& start_name() const { return start_name_; }
  const QString& start_handle() const { return start_handle_; }
  const QString& start_email() const { return start_email_; }
  uint64_t avatar_size_limit() const { return avatar_size_limit_; }

  PelorinSettingsAvatarView* avatar() const { return avatar_; }
  QLineEdit* name() const { return name_; }
  QLineEdit* handle() const { return handle_; }
  QLineEdit* email() const { return email_; }
  QPushButton* change_avatar() const { return change_avatar_; }
  QPushButton* save_avatar() const { return save_avatar_; }
  QPushButton* save_fullname() const { return save_fullname_; }
  QPushButton* save_handle() const { return save_handle_; }
  QPushButton* change_password() const { return change_password_; }
  QProgressBar* fullname_progress() const { return fullname_progress_; }
  // The name of the image each mark shows ("settings-icon-check" or "icon-error").
  QString fullname_check_image() const;
  QString handle_check_image() const;
  QLabel* avatar_error() const { return avatar_error_; }
  QLabel* handle_error() const { return handle_error_; }
  PAHoverButton* web_profile_link() const { return web_profile_link_; }
  QFileDialog* avatar_dialog() const { return avatar_dialog_; }
  // The change-password sheet and its controls.
  QDialog* change_password_panel() const { return change_password_panel_; }
  QLineEdit* old_password_field() const { return old_password_field_; }
  QLineEdit* change_password_field() const { return change_password_field_; }
  QPushButton* confirm_change_password() const { return confirm_change_password_; }
  QLabel* password_error() const { return password_error_; }

 private:
  void buildPasswordPanel();
  void showWebProfileLink();
  void nameEdited();
  void handleEdited();
  void gotAvatar(const platform::Notification& notification);
  void showMark(QLabel* mark, const char* image_name);
  void openWebProfile(const QString& token, const QString& email);

  PelorinSettingsAccountProtocol* delegate_;
  PelorinSettingsServices services_;
  QImage start_avatar_image_;
  QString start_name_;
  QString start_handle_;
  QString start_email_;
  uint64_t avatar_size_limit_ = kAvatarSizeLimit;
  platform::NotificationObserver avatar_observer_;

  PelorinSettingsAvatarView* avatar_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLineEdit* handle_ = nullptr;
  QLineEdit* email_ = nullptr;
  QPushButton* change_avatar_ = nullptr;
  QPushButton* save_avatar_ = nullptr;
  QPushButton* save_fullname_ = nullptr;
  QPushButton* save_handle_ = nullptr;
  QPushButton* change_password_ = nullptr;
  QProgressBar* avatar_progress_ = nullptr;
  QProgressBar* fullname_progress_ = nullptr;
  QProgressBar* handle_progress_ = nullptr;
  QLabel* fullname_check_ = nullptr;
  QLabel* handle_check_ = nullptr;
  QLabel* avatar_error_ = nullptr;
  QLabel* handle_error_ = nullptr;
  PAHoverButton* web_profile_link_ = nullptr;
  QPointer<QFileDialog> avatar_dialog_;
  QDialog* change_password_panel_ = nullptr;
  QLineEdit* old_password_field_ = nullptr;
  QLineEdit* change_password_field_ = nullptr;
  QPushButton* confirm_change_password_ = nullptr;
  QPushButton* cancel_change_password_ = nullptr;
  QProgressBar* change_password_progress_ = nullptr;
  QLabel* password_error_ = nullptr;
};

// The account page of the web site with the sign-in token and address appended, or an empty URL
// when the site is not set or either value is not percent-encoded text.
QUrl pelorin_webProfileUrl(const QUrl& service_host, const QString& token, const QString& email);
