#pragma once

#include "PelorinApp/PAViewController.h"
#include "PelorinPanel/PelorinLinkServices.h"
#include "PelorinPanel/PelorinLinkViewController.h"
#include "PelorinPanel/PelorinMainTransactionLinkView.h"
#include "PelorinPanel/PelorinTransactionViewController.h"
#include "PelorinPanel/PelorinUsageBar.h"

#include <platform/NotificationCenter.h>

#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

class PAHoverButton;
class PelorinMainViewProtocol;
class PelorinTooltipViewController;
class QAction;
class QMenu;
class QParallelAnimationGroup;

// The panel's page while a user is signed in and online: the tab header, the people list or the
// links list (both kept for the page's life, one on screen), the send button whose meaning follows
// the mode, the gear menu and the usage bar of the quota that matters in the mode. The framework's
// model notifications go to the list on screen. Main thread; the web-login token's completion runs
// on the framework's queue and only hands an address to the workspace on the main thread.
class PelorinMainViewController : public PAViewController,
                                  public PelorinMainTransactionLinkProtocol,
                                  public PelorinTransactionViewProtocol,
                                  public PelorinLinkViewProtocol,
                                  public PelorinUsageBarProtocol {
  Q_OBJECT

 public:
  static constexpr int kWidth = 320;
  static constexpr int kHeaderHeight = 40;
  static constexpr int kFooterHeight = 44;
  static constexpr int kPushMilliseconds = 150;
  // The pages of the service's web site the gear menu and the usage bar open.
  static constexpr char kFeedbackPage[] = "/?utm_source=app&utm_medium=mac";
  static constexpr char kHelpPage[] = "/knowledgebase?utm_source=app&utm_medium=mac";
  static constexpr char kWebProfilePage[] = "/account?utm_source=app&utm_medium=mac&utm_campaign=web_profile";
  static constexpr char kMoreStoragePage[] =
      "/account/referral?utm_source=app&utm_medium=mac&utm_campaign=get_more_storage";
  static constexpr char kQuotaPage[] = "/account?utm_source=app&utm_medium=mac&utm_campaign=quota";

  // `delegate` is not owned and must outlive the page; `services` reach the browser, the
  // clipboard and the web-login token (the program's own, or recording ones in tests).
  PelorinMainViewController(PelorinMainViewProtocol* delegate, bool for_people_view,
                            PelorinLinkServices services, QWidget* parent = nullptr);
  ~PelorinMainViewController() override;

  // "v" and the program's version, built once per process.
  static QString versionText();
  // "<PelorinMainViewController: 0x...>"
  QString description() const;

  bool closeOnFocusLost() override;
  void viewActive() override;
  void aboutToChangeView() override;
  PAPageKind pageKind() const override { return PAPageKind::Main; }

  void updateQuotaInformation();

  // Controls.
  void sendButtonClicked();
  void gearButtonClicked();
  void quitClicked();
  void logoutClicked();
  void onReportProblemClick();
  void onSettingsClick();
  void onFeedbackClick();
  void onHelpClick();
  void onWebProfileClick();
  void onGetMoreStorageClicked();

  // The tab header.
  void gotUserClick(PelorinMainTransactionLinkView* header) override;
  void gotLinkClick(PelorinMainTransactionLinkView* header) override;
  // The people list.
  void transactionsViewResizeToHeight(double height) override;
  void userGotClicked(std::shared_ptr<PelorinUser> user) override;
  // The links list.
  void copyLinkToPasteBoard(std::shared_ptr<PelorinLinkTransaction> link) override;
  void linksViewResizeToHeight(double height) override;
  // The usage bar.
  void mouseEnteredUsageBar(PelorinUsageBar* bar) override;
  void mouseExitedUsageBar(PelorinUsageBar* bar) override;
  void clickedUsageBar(PelorinUsageBar* bar) override;

  bool for_people_view() const { return for_people_view_; }
  bool peopleCurrent() const { return current_controller_ == transaction_controller_; }
  QWidget* current_controller() const { return current_controller_; }
  PelorinTransactionViewController* transaction_controller() const { return transaction_controller_; }
  PelorinLinkViewController* link_controller() const { return link_controller_; }
  PelorinMainTransactionLinkView* view_selector() const { return view_selector_; }
  PAHoverButton* send_button() const { return send_button_; }
  PAHoverButton* gear_button() const { return gear_button_; }
  QMenu* gear_menu() const { return gear_menu_; }
  QAction* version_item() const { return version_item_; }
  PelorinUsageBar* usage_bar() const { return usage_bar_; }
  QString usage_label() const { return usage_label_; }
  PelorinTooltipViewController* usage_tooltip() const { return usage_tooltip_; }
  bool isSwitching() const { return push_ != nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildFooter();
  void buildGearMenu();
  void setSendButtonForPeople(bool people);
  void switchTo(bool people);
  void placeLists();
  void openTokenPage(const char* page);
  void observe(const char* name, std::function<void(const platform::Notification&)> handler);
  void linkAdded(const platform::Notification& notification);
  void linkUpdated(const platform::Notification& notification);
  void transactionAdded(const platform::Notification& notification);
  void transactionUpdated(const platform::Notification& notification);
  void userUpdated(const platform::Notification& notification);
  // Runs `fn` on the next turn of the main loop unless the page is gone by then: the delegate's
  // answers may replace and drop this page.
  void thenOnMain(std::function<void()> fn);

  PelorinMainViewProtocol* delegate_;
  PelorinLinkServices services_;
  bool for_people_view_;
  PelorinMainTransactionLinkView* view_selector_ = nullptr;
  PAHoverButton* send_button_ = nullptr;
  PAHoverButton* gear_button_ = nullptr;
  QMenu* gear_menu_ = nullptr;
  QAction* version_item_ = nullptr;
  std::vector<QAction*> web_items_;
  PelorinUsageBar* usage_bar_ = nullptr;
  QString usage_label_;
  PelorinTransactionViewController* transaction_controller_ = nullptr;
  PelorinLinkViewController* link_controller_ = nullptr;
  QWidget* current_controller_ = nullptr;
  PelorinTooltipViewController* usage_tooltip_ = nullptr;
  QParallelAnimationGroup* push_ = nullptr;
  platform::NotificationObserver quota_observer_;
  std::vector<platform::NotificationObserver> observers_;
};
