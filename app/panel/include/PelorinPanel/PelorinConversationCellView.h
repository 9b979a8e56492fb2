#pragma once

#include "PelorinApp/PAFunctions.h"
#include "PelorinPanel/PelorinConversationBubbleView.h"

#include <Vorn/PelorinTransaction.h>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class PAHoverButton;
class PelorinConversationCellView;
class PelorinConversationElement;
class PelorinConversationFileCellView;
class PelorinConversationProgressBar;
class PelorinFileListScrollView;
class PelorinPeerTransaction;
class PelorinPanelTextView;
class QVariantAnimation;
namespace platform {
class Workspace;
}

// What a bubble cell asks of the conversation page. The three button actions get the button.
class PelorinConversationCellViewProtocol {
 public:
  virtual ~PelorinConversationCellViewProtocol() = default;
  virtual void conversationCellViewWantsShowFiles(PelorinConversationCellView* cell) = 0;
  virtual void conversationCellViewWantsHideFiles(PelorinConversationCellView* cell) = 0;
  virtual void conversationCellBubbleViewGotClicked(PelorinConversationCellView* cell) = 0;
  virtual void conversationCellViewTopButtonClicked(QWidget* sender) = 0;
  virtual void conversationCellViewBottomButtonClicked(QWidget* sender) = 0;
  virtual void conversationCellViewWantsCancel(QWidget* sender) = 0;
};

// What the conversation reaches outside the panel: the file manager, the download folder (the
// application's, checked and made usable before an accept) and the transfer actions (the peer
// manager's in the program).
struct PelorinConversationServices {
  using Action = std::function<void(const std::shared_ptr<PelorinPeerTransaction>&)>;
  platform::Workspace* workspace = nullptr;
  std::function<QString()> download_folder;
  std::function<bool()> ensure_download_destination;
  // False when the disk lacks the space for the transfer.
  std::function<bool(const std::shared_ptr<PelorinPeerTransaction>&)> accept;
  Action reject;
  Action pause;
  Action resume;
  Action cancel;
  // The application's download folder manager and the framework's peer manager.
  static PelorinConversationServices application(platform::Workspace* workspace);
};

// What the bubble shows for a status, from the facts of the transfer read once per redraw.
struct PelorinBubbleFacts {
  PelorinTransactionStatus status = PelorinTransactionStatusNew;
  bool receivable = false;
  bool from_device = false;
  bool to_device = false;
  bool sender_is_self = false;
  bool recipient_is_self = false;
  static PelorinBubbleFacts of(const PelorinPeerTransaction& transaction, uint32_t self_id);
};

struct PelorinBubbleLook {
  enum class Buttons { Unchanged, Running, Paused, AcceptDecline, Cancel, Fixed };
  enum class Bar { Unchanged, Hidden, Indeterminate, Determinate };
  enum class Time { RelativeDate, Remaining, Empty };
  enum class Info { Unchanged, Hidden, DataTransferred, Size, Text };
  Buttons buttons = Buttons::Unchanged;
  QString fixed_image;
  QString fixed_tooltip;
  Bar bar = Bar::Unchanged;
  Time time = Time::RelativeDate;
  Info info = Info::Unchanged;
  QString info_text;
  // A status the bubble does not know: logged.
  bool unknown = false;

  static PelorinBubbleLook forFacts(const PelorinBubbleFacts& facts);
};

// One transfer row of the conversation: the sender's round avatar, the bubble with the file icon
// and name (or the number of files), the message, the time and information texts, the thin
// progress bar and up to three buttons; a transfer of several files unfolds its file list under
// the bubble, and a finished single file received here is revealed in the file manager by a click
// on the bubble. Peer texts are painted as plain text. Main thread.
class PelorinConversationCellView : public QWidget, public PelorinConversationBubbleViewProtocol {
  Q_OBJECT

 public:
  static constexpr double kBaseHeight = 86;
  static constexpr double kInformationHeight = 10;
  static constexpr double kFileRowHeight = 35;
  static constexpr double kSpacerHeight = 10;
  static constexpr double kMessageWidth = 200;
  static constexpr double kMessagePadding = 7;
  static constexpr double kBubbleBaseHeight = 44;
  static constexpr int kProgressMilliseconds = 1500;
  static constexpr int kListIconMilliseconds = 100;

  explicit PelorinConversationCellView(bool on_left, PelorinConversationServices services,
                                       QWidget* parent = nullptr);
  ~PelorinConversationCellView() override;

  // Heights of rows, for the page.
  static double heightOfMessage(const QString& message);
  static double heightOfFilesTable(int64_t number_of_files) { return number_of_files * kFileRowHeight; }
  static bool hasInformationField(const PelorinConversationElement& element);
  // Measures the message once and keeps it in the element.
  static double heightOfCellForElement(PelorinConversationElement& element);
  // Without laying the message out: a stand-in until the row is seen.
  static double estimatedHeightOfCellForElement(const PelorinConversationElement& element);
  // The message's font, the same for measuring and painting.
  static QFont messageFont();

  void setupCellForElement(std::shared_ptr<PelorinConversationElement> element,
                           PelorinConversationCellViewProtocol* delegate);
  void onTransactionModeChangeIsNew(bool is_new);
  void updateProgress();
  void showFiles();
  void hideFiles();
  void updateAvatarWithImage(const QImage& image);
  static QString dataTransferredForTransaction(int64_t size, double progress);
  // Reveals the named file of the download folder; false when the name would leave the folder or
  // nothing is there.
  bool showFileInFinder(const QString& name);
  static bool pathExists(const QString& path);
  void fileTableClicked(int row);

  void bubbleViewGotClick(PelorinConversationBubbleView* bubble) override;
  void bubbleViewGotHover(PelorinConversationBubbleView* bubble) override;
  void bubbleViewGotUnHover(PelorinConversationBubbleView* bubble) override;

  const std::shared_ptr<PelorinConversationElement>& element() const { return element_; }
  bool showing_files() const { return showing_files_; }
  PelorinConversationBubbleView* bubble_view() const { return bubble_view_; }
  PelorinConversationProgressBar* progress() const { return progress_; }
  PAHoverButton* top_button() const { return top_button_; }
  PAHoverButton* bottom_button() const { return bottom_button_; }
  PAHoverButton* transaction_status_button() const { return transaction_status_button_; }
  PelorinPanelTextView* file_name() const { return file_name_; }
  PelorinPanelTextView* message() const { return message_; }
  PelorinPanelTextView* time_indicator() const { return time_indicator_; }
  PelorinPanelTextView* information() const { return information_; }
  PelorinFileListScrollView* table_container() const { return table_container_; }
  PelorinConversationFileCellView* fileRow(int row) const;
  double table_height() const { return table_height_; }
  // The signed-in user (0 when nobody is).
  static uint32_t selfId();
  const QImage& avatar() const { return avatar_; }
  // "<PelorinConversationCellView: 0x...>"
  QString description() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutViews();
  void applyLook(const PelorinBubbleLook& look, float progress);
  void showRunningButtons();
  void showPausedButtons();
  void configureAcceptRejectButtons();
  // Only the status button shows: the cancel button when clickable, else a fixed mark.
  void showStatusButtonAlone(bool clickable);
  void setTransactionStatusButtonToCancel();
  void setTransactionStatusButtonToStaticImage(const QString& name);
  void setButtonImages(PAHoverButton* button, const QString& name);
  void animateProgressTo(float progress, bool finishing);
  void fadeListIcon(double to);
  void buildFileTable();
  bool singleFinishedHere() const;
  int fileCount() const;

  bool on_left_;
  PelorinConversationServices services_;
  PelorinConversationCellViewProtocol* delegate_ = nullptr;
  std::shared_ptr<PelorinConversationElement> element_;
  bool showing_files_ = false;
  QImage avatar_;
  PATextStyle file_name_attrs_;
  PATextStyle file_name_hover_attrs_;
  PelorinConversationBubbleView* bubble_view_;
  QWidget* file_icon_;
  PelorinPanelTextView* file_name_;
  QWidget* file_list_icon_;
  QWidget* message_icon_;
  PelorinPanelTextView* message_;
  PelorinPanelTextView* time_indicator_;
  PelorinPanelTextView* information_;
  PelorinConversationProgressBar* progress_;
  PAHoverButton* top_button_;
  PAHoverButton* bottom_button_;
  PAHoverButton* transaction_status_button_;
  PelorinFileListScrollView* table_container_;
  std::vector<PelorinConversationFileCellView*> file_rows_;
  QPointer<QVariantAnimation> progress_animation_;
  QPointer<QVariantAnimation> list_icon_animation_;
  double bubble_height_ = kBubbleBaseHeight;
  double message_height_ = 0;
  double table_height_ = 0;
};
