#pragma once

#include "PelorinApp/PAViewController.h"
#include "PelorinPanel/PelorinConversationCellView.h"
#include "PelorinPanel/PelorinTableView.h"

#include <platform/Clock.h>
#include <platform/NotificationCenter.h>

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class PAHoverButton;
class PelorinConversationElement;
class PelorinConversationPersonView;
class PelorinConversationViewProtocol;
class PelorinPanelTextView;
class PelorinUser;

// Told of a click on the conversation's header (the page).
class PelorinConversationPersonViewProtocol {
 public:
  virtual ~PelorinConversationPersonViewProtocol() = default;
  virtual void conversationPersonViewGotClick(PelorinConversationPersonView* view) = 0;
};

// The header of the conversation: the person's name (at most 250 wide) and online mark, on white
// with rounded top corners and a two-point line at the bottom. A single click goes back. Main
// thread.
class PelorinConversationPersonView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 44;
  static constexpr double kCornerRadius = 6;
  static constexpr double kMaximumNameWidth = 250;

  explicit PelorinConversationPersonView(QWidget* parent = nullptr);
  void setDelegate(PelorinConversationPersonViewProtocol* delegate) { delegate_ = delegate; }
  PelorinPanelTextView* fullname() const { return fullname_; }
  QWidget* online_status() const { return online_status_; }
  // Places the name (its width given) and the mark in the middle.
  void setNameWidth(double width);
  double fullname_width() const { return fullname_width_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  PelorinConversationPersonViewProtocol* delegate_ = nullptr;
  PelorinPanelTextView* fullname_;
  QWidget* online_status_;
  double fullname_width_ = 0;
};

// The conversation with one person: every transfer between the user and that person as a column of
// bubbles, done ones first then those under way, each group oldest first, between two spacer rows.
// Rows are measured lazily. Follows the framework's user and transfer notifications while shown,
// refreshes transferring rows every 1.5 s, and turns the bubbles' buttons into accept, reject,
// pause, resume and cancel. Main thread.
class PelorinConversationViewController : public PAViewController,
                                          private PelorinTableViewDataSource,
                                          public PelorinConversationCellViewProtocol,
                                          public PelorinConversationPersonViewProtocol {
  Q_OBJECT

 public:
  static constexpr double kMaxTableHeight = 290;
  static constexpr double kRowEstimate = 86;
  static constexpr int kWidth = 320;
  static constexpr platform::Duration kProgressInterval{1500};
  static constexpr std::chrono::milliseconds kScrollDelay{200};

  // `delegate` is not owned and must outlive the page.
  PelorinConversationViewController(PelorinConversationViewProtocol* delegate,
                                    std::shared_ptr<PelorinUser> user, PelorinConversationServices services,
                                    QWidget* parent = nullptr);
  ~PelorinConversationViewController() override;

  std::shared_ptr<PelorinUser> user() const { return user_; }
  std::shared_ptr<PelorinUser> conversationUser() const override { return user_; }
  PAPageKind pageKind() const override { return PAPageKind::Conversation; }
  bool closeOnFocusLost() override { return true; }
  void viewActive() override;
  void aboutToChangeView() override;

  void fillModel();
  double tableHeight();
  void resizeContentView();
  void configurePersonView();
  void updateListOfRowsWithProgress();
  void updateProgress();

  void backButtonClicked();
  void transferButtonClicked();
  void conversationPersonViewGotClick(PelorinConversationPersonView* view) override;
  void conversationCellViewWantsShowFiles(PelorinConversationCellView* cell) override;
  void conversationCellViewWantsHideFiles(PelorinConversationCellView* cell) override;
  void conversationCellBubbleViewGotClicked(PelorinConversationCellView* cell) override;
  void conversationCellViewTopButtonClicked(QWidget* sender) override;
  void conversationCellViewBottomButtonClicked(QWidget* sender) override;
  void conversationCellViewWantsCancel(QWidget* sender) override;

  const QList<std::shared_ptr<PelorinConversationElement>>& elements() const { return elements_; }
  const std::vector<uint64_t>& rows_with_progress() const { return rows_with_progress_; }
  bool progressTimerRunning() const { return progress_timer_.isActive(); }
  bool changing() const { return changing_; }
  bool initing() const { return initing_; }
  PelorinTableView* table_view() const { return table_view_; }
  PelorinConversationPersonView* person_view() const { return person_view_; }
  PAHoverButton* back_button() const { return back_button_; }
  PAHoverButton* transfer_button() const { return transfer_button_; }
  PelorinConversationCellView* cellForRow(int row) const;
  // The alert of a failed accept while it is up.
  QMessageBox* alert() const { return alert_; }
  // "<PelorinConversationViewController: 0x...>"
  QString description() const;

 private:
  int rowCount(const PelorinTableView& table) const override;
  double rowHeight(const PelorinTableView& table, int row) const override;
  std::optional<double> estimatedRowHeight(const PelorinTableView& table, int row) const override;
  QWidget* createRow(PelorinTableView& table, int row) override;

  void observe(const char* name, std::function<void(const platform::Notification&)> handler);
  void avatarReceivedCallback(const platform::Notification& notification);
  void userUpdated(const platform::Notification& notification);
  void userDeleted(const platform::Notification& notification);
  void transactionAdded(const platform::Notification& notification);
  void transactionUpdated(const platform::Notification& notification);
  void setUpdatorRunning(bool running);
  void scrollLastRowAfterDelay();
  void disableTransferButton();
  // The transfer row a button belongs to, or -1.
  int transferRowOf(QWidget* sender) const;
  void showAcceptAlert();
  void shrinkThen(std::function<void()> then);

  PelorinConversationViewProtocol* delegate_;
  std::shared_ptr<PelorinUser> user_;
  PelorinConversationServices services_;
  PelorinConversationPersonView* person_view_;
  PAHoverButton* back_button_;
  PAHoverButton* transfer_button_;
  PelorinTableView* table_view_;
  QList<std::shared_ptr<PelorinConversationElement>> elements_;
  std::vector<uint64_t> rows_with_progress_;
  platform::Timer progress_timer_;
  std::vector<platform::NotificationObserver> observers_;
  QPointer<QMessageBox> alert_;
  uint32_t self_id_ = 0;
  bool changing_ = false;
  bool initing_ = true;
};
