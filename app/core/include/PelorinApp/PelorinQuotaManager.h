#pragma once

#include <platform/NotificationCenter.h>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;

namespace platform {
class Workspace;
}

// The four limits of the account's plan that a quota window speaks of.
enum PelorinQuotaWindowKind : std::uint32_t {
  PelorinQuotaWindowGhostDownload = 0,
  PelorinQuotaWindowSendToSelf = 1,
  PelorinQuotaWindowTransferSize = 2,
  PelorinQuotaWindowLinkQuota = 3,
};

// What the user chose in a quota window.
class PelorinQuotaWindowProtocol {
 public:
  virtual ~PelorinQuotaWindowProtocol() = default;
  virtual void gotCancel() = 0;
  virtual void gotUpgrade() = 0;
  virtual void gotInvite() = 0;
};

// The quota window's content: white, with a one-pixel grey (237) line one point above the bottom.
class PelorinQuotaMainView : public QWidget {
 public:
  explicit PelorinQuotaMainView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The small floating window of a quota alert: a title, details, a close button ("Cancel" or
// "OK"), "Upgrade" and, when enabled, "Invite Friends". Each button first closes the window;
// closing only hides it. Main thread.
class PelorinQuotaWindowController : public QWidget {
  Q_OBJECT

 public:
  explicit PelorinQuotaWindowController(PelorinQuotaWindowProtocol* delegate);

  // Fills and shows the window centred on the screen, above other windows.
  void showWithTitleText(const QString& title, const QString& details, bool invite_enabled);
  void cancelClicked();
  void upgradeClicked();
  void inviteClicked();

  QLabel* title_label() const { return title_label_; }
  QLabel* details_label() const { return details_label_; }
  QPushButton* cancel_button() const { return cancel_button_; }
  QPushButton* invite_button() const { return invite_button_; }
  QPushButton* upgrade_button() const { return upgrade_button_; }
  PelorinQuotaWindowProtocol* delegate() const { return delegate_; }

 private:
  QLabel* title_label_;
  QLabel* details_label_;
  QPushButton* cancel_button_;
  QPushButton* invite_button_;
  QPushButton* upgrade_button_;
  PelorinQuotaWindowProtocol* delegate_;
};

// Turns a refusal of the account's plan into the quota window, and what the user clicks there
// into metrics and the service's account or referral page. Observes the framework's four
// refusals for the whole process; the send composer asks for two of the windows directly. One
// window, made at the first alert and reused: a later alert replaces the texts. Main thread.
class PelorinQuotaManager : public PelorinQuotaWindowProtocol {
 public:
  // A web-login token: the framework's completion (on its queue's thread) with success, the
  // percent-encoded token and the percent-encoded e-mail address.
  using TokenCompletion = std::function<void(bool success, const QString& token, const QString& email)>;

  // What the manager reads and calls; every field empty takes the framework's and the desktop's.
  struct Services {
    std::shared_ptr<platform::Workspace> workspace;
    std::function<void(TokenCompletion)> web_login_token;
    // The full name of a peer transfer's recipient; nothing when the transfer is unknown.
    std::function<std::optional<QString>(std::uint32_t id)> recipient_name;
    // The account's per-transfer size limit and link quota in bytes; nothing when unknown.
    std::function<std::optional<std::uint64_t>()> transfer_size_limit;
    std::function<std::optional<std::uint64_t>()> link_quota;
  };

  // Makes the process's manager (the controller calls it once at its start).
  static void start();
  static std::shared_ptr<PelorinQuotaManager> sharedInstance();
  // Replaces the process's manager (a test's); nullptr makes the next sharedInstance() a new one.
  static void setSharedInstance(std::shared_ptr<PelorinQuotaManager> manager);
  static void showWindowForSendToSelfLimit();
  static void showWindowForTransferSizeLimit();

  // Observes the four refusals.
  explicit PelorinQuotaManager(Services services = {});
  ~PelorinQuotaManager() override;
  PelorinQuotaManager(const PelorinQuotaManager&) = delete;
  PelorinQuotaManager& operator=(const PelorinQuotaManager&) = delete;

  // The window, made at first use.
  PelorinQuotaWindowController* quota_window();
  // The kind of the window shown last (0 before any).
  PelorinQuotaWindowKind current_window() const { return current_window_; }

  // The refusals (the framework's notifications; "id" names the ghost download's transfer).
  void _ghostDownloadLimited(std::uint32_t transfer_id);
  void _sendToSelfLimited();
  void _transferSizeLimited();
  void _linkQuotaExceeded();
  void _showWindowForSendToSelfLimit();
  void _showWindowForTransferSizeLimit();

  // PelorinQuotaWindowProtocol: the metric of the click for the window shown.
  void gotCancel() override;
  void gotUpgrade() override;
  void gotInvite() override;

  // Opens the page at `path_and_query` on the service's web site with a sign-in token.
  void openPageWithLoginToken(const QString& path_and_query);

  QString description() const;

 private:
  void _showWindowWithTitle(PelorinQuotaWindowKind kind, const QString& title, const QString& details,
                            bool invite_enabled);

  Services services_;
  std::unique_ptr<PelorinQuotaWindowController> quota_window_;
  PelorinQuotaWindowKind current_window_ = PelorinQuotaWindowGhostDownload;
  // The eight texts, looked up once.
  QString ghost_download_title_;
  QString ghost_download_details_;
  QString send_to_self_title_;
  QString send_to_self_details_;
  QString transfer_size_title_;
  QString transfer_size_details_;
  QString link_quota_title_;
  QString link_quota_details_;
  std::vector<platform::NotificationObserver> observers_;
};
