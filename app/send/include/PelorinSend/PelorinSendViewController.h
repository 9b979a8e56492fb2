#pragma once

#include "PelorinSend/PAUserSearchViewProtocol.h"
#include "PelorinSend/PelorinSendFilesViewController.h"
#include "PelorinSend/PelorinSendNoteViewController.h"
#include "PelorinSend/PelorinSendUserLinkView.h"
#include "PelorinSend/PelorinSendViewProtocol.h"
#include "PelorinSend/PelorinTokenField.h"

#include <PelorinApp/PAViewController.h>

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PAUserSearchViewController;
class PelorinSendButtonCell;
class QPushButton;
class QVariantAnimation;

// The account's limits the composer applies before a send, and where it reports a refusal. The
// default reads the framework and shows the quota windows.
struct PelorinSendLimits {
  // The send-to-self budget: the quota's remaining count, or nothing when there is no quota.
  std::optional<uint64_t> self_budget;
  // 0: no limit.
  uint64_t transfer_size_limit = 0;
  // Whether an address is one of the signed-in user's own.
  std::function<bool(const QString&)> is_own_email;

  static PelorinSendLimits fromFramework();
};

// What a send comes to: sent to the recipients, or refused by one of the two limits.
struct PelorinSendPlan {
  enum class Outcome { Send, SendToSelfLimit, TransferSizeLimit };
  Outcome outcome = Outcome::Send;
  QList<PelorinRecipient> recipients;
};

// The panel page on which the user composes a transfer or a web link: the send-or-link switch, the
// recipient area with the optional note under it, the file list, and the cancel and send buttons.
// It checks the input, applies the send-to-self quota and the transfer size limit, and hands the
// request to the send coordinator. Main thread only.
class PelorinSendViewController : public PAViewController,
                                  public PelorinSendUserLinkProtocol,
                                  public PAUserSearchViewProtocol,
                                  public PelorinSendNoteViewProtocol,
                                  public PelorinSendFilesViewProtocol {
  Q_OBJECT

 public:
  static constexpr double kInitialSearchHeight = 45.0;
  static constexpr double kInitialFilesHeight = 197.0;
  static constexpr double kNoteHeight = 30.0;
  static constexpr double kButtonsHeight = 44.0;
  static constexpr double kCancelFilesHeight = 50.0;
  static constexpr double kCancelNoteHeight = 20.0;
  static constexpr int kHeightAnimation = 150;
  static constexpr std::chrono::milliseconds kFocusDelay{200};
  static constexpr std::chrono::milliseconds kLoadFilesDelay{400};

  struct Services {
    std::function<PelorinSendLimits()> limits = &PelorinSendLimits::fromFramework;
    std::function<void()> showSendToSelfLimit;
    std::function<void()> showTransferSizeLimit;
    std::shared_ptr<platform::ThumbnailProvider> thumbnails = platform::makeDesktopThumbnailProvider();
    static Services defaults();
  };

  // The coordinator is not owned and outlives the composer; the recipient area is owned.
  PelorinSendViewController(PelorinSendViewProtocol* delegate,
                            std::unique_ptr<PAUserSearchViewController> search, bool for_link,
                            Services services = Services::defaults());
  ~PelorinSendViewController() override;

  // The check of the send button: files, and in send mode recipients that are all results or
  // e-mail addresses.
  static bool inputsGood(bool has_files, bool link_mode, const QList<PelorinTokenObject>& recipients);
  // The send decision: the recipients' destinations without duplicates, unless a send to the
  // user's own account, devices or addresses meets a spent budget, or the counted size reaches
  // the transfer size limit.
  static PelorinSendPlan planSend(const QList<PelorinTokenObject>& recipients,
                                  const PelorinSendLimits& limits, uint64_t file_size);

  void filesUpdated();
  void gotDroppedFiles(const QStringList& files);
  void sendButtonClicked();
  void cancelButtonClicked();

  bool for_link() const { return for_link_; }
  PAUserSearchViewController* search_controller() const { return search_.get(); }
  PelorinSendNoteViewController* note_controller() const { return note_; }
  PelorinSendFilesViewController* files_controller() const { return files_; }
  PelorinSendUserLinkView* user_link_view() const { return user_link_view_; }
  PelorinSendButtonCell* send_button() const { return send_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }
  QWidget* note_view() const { return note_view_; }
  QWidget* files_view() const { return files_view_; }
  double search_height() const { return heights_.search; }
  double note_height() const { return heights_.note; }
  double files_height() const { return heights_.files; }
  const QString& note() const { return note_text_; }

  // PAViewController
  void aboutToChangeView() override;
  PAPageKind pageKind() const override;

  // PelorinSendUserLinkProtocol
  void gotUserClick(PelorinSendUserLinkView* view) override;
  void gotLinkClick(PelorinSendUserLinkView* view) override;
  // PAUserSearchViewProtocol
  void searchView(PAUserSearchViewController* controller, double height) override;
  void searchViewInputsChanged(PAUserSearchViewController* controller) override;
  void searchViewWantsLoseFocus(PAUserSearchViewController* controller) override;
  bool searchViewGotEscapePressedShrink(PAUserSearchViewController* controller) override;
  void searchViewGotWantsSend(PAUserSearchViewController* controller) override;
  // PelorinSendNoteViewProtocol
  void noteViewWantsLoseFocus(PelorinSendNoteViewController* note) override;
  void noteViewGotFocus(PelorinSendNoteViewController* note) override;
  void noteView(PelorinSendNoteViewController* note, const QStringList& files) override;
  // PelorinSendFilesViewProtocol
  void fileList(PelorinSendFilesViewController* list, int64_t index) override;
  void fileList(PelorinSendFilesViewController* list, double height) override;
  void fileListGotAddFilesClicked(PelorinSendFilesViewController* list) override;
  void fileList(PelorinSendFilesViewController* list, const QStringList& files) override;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct Heights {
    double search = kInitialSearchHeight;
    double note = kNoteHeight;
    double files = kInitialFilesHeight;
    double note_alpha = 1;
  };

  bool checkInputs();
  void doSend();
  void setSendButtonState();
  void setButtonTitle(const QString& title);
  void recipientFocus();
  void noteFocus();
  double collapsedSearchHeight() const;
  void applyHeights(const Heights& heights);
  double contentFor(const Heights& heights) const;
  // Animates the areas to `to` (and the content height with them while it is set), then runs
  // `done`.
  void animateHeights(const Heights& to, bool keep_content, std::function<void()> done = {});

  PelorinSendViewProtocol* delegate_;
  std::unique_ptr<PAUserSearchViewController> search_;
  Services services_;
  bool for_link_;
  PelorinSendNoteViewController* note_ = nullptr;
  PelorinSendFilesViewController* files_ = nullptr;
  PelorinSendUserLinkView* user_link_view_ = nullptr;
  QWidget* search_view_ = nullptr;
  QWidget* note_view_ = nullptr;
  QWidget* files_view_ = nullptr;
  PelorinSendButtonCell* send_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QList<PelorinTokenObject> recipient_list_;
  QString note_text_;
  double last_search_height_ = kInitialSearchHeight;
  double last_files_height_ = kInitialFilesHeight;
  Heights heights_;
  // Where the running animation goes (heights_ once none runs), and the completions waiting for it.
  Heights target_;
  std::vector<std::function<void()>> pending_done_;
  QVariantAnimation* heights_animation_ = nullptr;
};
