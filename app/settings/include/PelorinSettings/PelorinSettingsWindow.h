#pragma once

#include "PelorinApp/PelorinSettingsWindowInterface.h"
#include "PelorinSettings/PelorinSettingsAccountView.h"
#include "PelorinSettings/PelorinSettingsGeneralView.h"
#include "PelorinSettings/PelorinSettingsScreenshotView.h"
#include "PelorinSettings/PelorinSettingsServices.h"

#include <platform/Clock.h>
#include <platform/MainThread.h>
#include <platform/NotificationCenter.h>

#include <QMainWindow>

#include <cstdint>

class QAction;

// The settings window: one shared window with a toolbar of three panes (account, general,
// screenshots) that resizes in height to the pane shown, keeping its top edge. It closes at the
// framework's will-logout notice and forgets its shared instance 0.2 s later, so the next use
// builds a fresh one. It answers the panes and passes the general pane's requests on to its
// delegate. Main thread; the will-logout notice arrives on the signing-out thread and only posts
// to the main thread.
class PelorinSettingsWindow : public QMainWindow,
                              public PelorinSettingsWindowInterface,
                              public PelorinSettingsAccountProtocol,
                              public PelorinSettingsGeneralProtocol {
  Q_OBJECT

 public:
  static constexpr platform::Duration kResizeDuration{200};

  // The shared window, made on first use (or first use after it was dropped) with the services
  // set last.
  static PelorinSettingsWindow* sharedInstance();
  // Whether a shared window exists now.
  static bool hasSharedInstance();
  // The services of windows made from now on (the program's, with its tutorial maker).
  static void setServices(PelorinSettingsServices services);
  // Destroys the shared window at once (the program at quit, tests).
  static void dropSharedInstance();

  ~PelorinSettingsWindow() override;

  // PelorinSettingsWindowInterface
  void setDelegate(PelorinSettingsProtocol* delegate) override { delegate_ = delegate; }
  PelorinSettingsProtocol* delegate() const { return delegate_; }
  void showWindow() override;
  void close() override;

  void accountClicked();
  void generalClicked();
  void screenshotsClicked();
  void changeToViewController(PelorinSettingsViewController* pane, bool animate);

  // PelorinSettingsAccountProtocol
  QWidget* getWindow(PelorinSettingsAccountView* pane) override;
  void closeSettingsWindow(PelorinSettingsAccountView* pane) override;
  // PelorinSettingsGeneralProtocol
  bool pelorinInLoginItems(PelorinSettingsGeneralView* pane) override;
  void setPelorinInLoginItems(PelorinSettingsGeneralView* pane, bool in_login_items) override;
  bool stayAwake(PelorinSettingsGeneralView* pane) override;
  void setStayAwake(PelorinSettingsGeneralView* pane, bool stay_awake) override;
  void checkForUpdate(PelorinSettingsGeneralView* pane) override;

  PelorinSettingsAccountView* account_view() const { return account_view_; }
  PelorinSettingsGeneralView* general_view() const { return general_view_; }
  PelorinSettingsScreenshotView* screenshot_view() const { return screenshot_view_; }
  PelorinSettingsViewController* current_view() const { return current_view_; }
  // The row of the three pane buttons at the top.
  QWidget* toolbar() const { return toolbar_; }
  QAction* account_button() const { return account_button_; }
  QAction* general_button() const { return general_button_; }
  QAction* screenshot_button() const { return screenshot_button_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  explicit PelorinSettingsWindow(PelorinSettingsServices services);
  static void willLogout(uint64_t generation);

  const uint64_t generation_;
  PelorinSettingsProtocol* delegate_ = nullptr;
  QWidget* toolbar_ = nullptr;
  QAction* account_button_ = nullptr;
  QAction* general_button_ = nullptr;
  QAction* screenshot_button_ = nullptr;
  QWidget* content_ = nullptr;
  PelorinSettingsAccountView* account_view_ = nullptr;
  PelorinSettingsGeneralView* general_view_ = nullptr;
  PelorinSettingsScreenshotView* screenshot_view_ = nullptr;
  PelorinSettingsViewController* current_view_ = nullptr;
  platform::NotificationObserver will_logout_observer_;
};
