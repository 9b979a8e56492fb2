#pragma once

#include "PelorinApp/PelorinOnboardingWindow.h"
#include "PelorinSettings/PelorinSettingsServices.h"
#include "PelorinSettings/PelorinSettingsViewController.h"

#include <QFileDialog>
#include <QPointer>

#include <memory>

class PelorinSettingsGeneralView;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// What the general pane asks of the settings window, the pane first. Main thread.
class PelorinSettingsGeneralProtocol {
 public:
  virtual ~PelorinSettingsGeneralProtocol() = default;
  virtual bool pelorinInLoginItems(PelorinSettingsGeneralView* pane) = 0;
  virtual void setPelorinInLoginItems(PelorinSettingsGeneralView* pane, bool in_login_items) = 0;
  virtual bool stayAwake(PelorinSettingsGeneralView* pane) = 0;
  virtual void setStayAwake(PelorinSettingsGeneralView* pane, bool stay_awake) = 0;
  virtual void checkForUpdate(PelorinSettingsGeneralView* pane) = 0;
};

// The general pane: start at login, stay awake while transfers run, sounds, the download folder,
// this computer's device name, what the address book may be used for and its folder, the update
// check and the tutorial. Login item, stay awake and the update check go through the window; the
// address book through its settings in the application core (the preferences, then the change
// notice); the rest straight to its manager. Main thread.
class PelorinSettingsGeneralView : public PelorinSettingsViewController,
                                   public PelorinOnboardingWindowProtocol {
  Q_OBJECT

 public:
  // The delegate is not owned.
  PelorinSettingsGeneralView(PelorinSettingsGeneralProtocol* delegate, PelorinSettingsServices services,
                             QWidget* parent = nullptr);
  ~PelorinSettingsGeneralView() override;

  QSizeF startSize() const override;
  void loadData() override;

  bool sounds_enabled() const { return sounds_enabled_; }
  const QString& download_dir_str() const { return download_dir_str_; }

  QCheckBox* launch_at_startup() const { return launch_at_startup_; }
  QCheckBox* stay_awake() const { return stay_awake_; }
  QCheckBox* enable_sounds() const { return enable_sounds_; }
  QLineEdit* download_dir() const { return download_dir_; }
  QLineEdit* device_name_field() const { return device_name_field_; }
  // Why the service did not take the last name typed; hidden once it took one.
  QLabel* device_name_error() const { return device_name_error_; }
  QPushButton* check_for_updates_button() const { return check_for_updates_button_; }
  QPushButton* play_tutorial_button() const { return play_tutorial_button_; }
  // The answers in the order of PAAddressBookSettings::Consent: not asked yet, not used,
  // suggestions, suggestions and upload.
  QComboBox* address_book_consent() const { return address_book_consent_; }
  // The picked vCard folder; empty (with a placeholder) for the desktop's contacts folder.
  QLineEdit* address_book_folder() const { return address_book_folder_; }
  // The service in use, and the fingerprint of its certificate when the user trusted one.
  QLineEdit* service() const { return service_; }
  QLineEdit* service_fingerprint() const { return service_fingerprint_; }
  QPushButton* change_address_book_folder_button() const { return change_address_book_folder_button_; }
  // The folder choosers while they are open.
  QFileDialog* download_dir_dialog() const { return download_dir_dialog_; }
  QFileDialog* address_book_folder_dialog() const { return address_book_folder_dialog_; }
  const std::shared_ptr<PelorinOnboardingWindowInterface>& onboarding_controller() const {
    return onboarding_controller_;
  }

  void toggleLaunchAtStartup();
  void toggleStayAwake();
  void toggleEnableSounds();
  // Opens the folder chooser as a window-modal dialog; only writable folders can be chosen.
  void changeDownloadDir();
  void checkForUpdates();
  // Opens a new tutorial (the settings window closes first).
  void playTutorial();
  // Renames this device when the field holds a new, non-empty name.
  void deviceNameEditingFinished();
  // Stores the answer of the menu's entry `index` when it differs from the stored one.
  void addressBookConsentChosen(int index);
  // Opens the folder chooser for the vCard folder as a window-modal dialog.
  void changeAddressBookFolder();

  void onboardingWindowDidClose(PelorinOnboardingWindowInterface* window) override;

 signals:
  // The settings window closes itself before the tutorial shows.
  void wantsCloseSettingsWindow();

 private:
  void downloadDirChosen(const QString& path);
  void addressBookFolderChosen(const QString& path);

  PelorinSettingsGeneralProtocol* delegate_;
  PelorinSettingsServices services_;
  bool auto_launch_ = false;
  bool auto_stay_awake_ = false;
  bool sounds_enabled_ = false;
  QString download_dir_str_;

  QCheckBox* launch_at_startup_ = nullptr;
  QCheckBox* stay_awake_ = nullptr;
  QCheckBox* enable_sounds_ = nullptr;
  QLineEdit* download_dir_ = nullptr;
  QPushButton* change_download_dir_button_ = nullptr;
  QLineEdit* device_name_field_ = nullptr;
  QLabel* device_name_error_ = nullptr;
  QPushButton* check_for_updates_button_ = nullptr;
  QPushButton* play_tutorial_button_ = nullptr;
  QComboBox* address_book_consent_ = nullptr;
  QLineEdit* address_book_folder_ = nullptr;
  QLineEdit* service_ = nullptr;
  QLabel* service_fingerprint_label_ = nullptr;
  QLineEdit* service_fingerprint_ = nullptr;
  QPushButton* change_address_book_folder_button_ = nullptr;
  QPointer<QFileDialog> download_dir_dialog_;
  QPointer<QFileDialog> address_book_folder_dialog_;
  std::shared_ptr<PelorinOnboardingWindowInterface> onboarding_controller_;
};
