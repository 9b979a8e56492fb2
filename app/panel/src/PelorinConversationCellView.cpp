/*
 * Shows one transfer as a bubble with its file list, progress bar, time, information line and
 * buttons. The transaction is reduced to PelorinBubbleFacts, forFacts turns those into a
 * PelorinBubbleLook, and applyLook puts that look on the widgets. The height functions work
 * without a cell and share the measured message height with it through the element.
 * setupCellForElement must run first; after it, onTransactionModeChangeIsNew redraws for a status
 * and updateProgress moves the bar, while button clicks go to the delegate.
 */
#include "PelorinPanel/PelorinConversationCellView.h"

#include "PelorinApp/PAFonts.h"
#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PALocalized.h"
#include "PelorinApp/PelorinDownloadDestinationManager.h"
#include "PelorinPanel/PelorinConversationElement.h"
#include "PelorinPanel/PelorinConversationFileCellView.h"
#include "PelorinPanel/PelorinConversationProgressBar.h"
#include "PelorinPanel/PelorinPanelTextView.h"

#include <Vorn/PelorinNumber.h>
#include <Vorn/PelorinPeerTransaction.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinTime.h>
#include <Vorn/PelorinUser.h>

#include <platform/desktop/Workspace.h>

#include <vesk/log.h>

#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

#include <cfloat>
#include <cmath>

namespace {

constexpr char kConversationCellComponent[] = "OSX.ConversationCellView";

// Layout (Qt coordinates in a 320-point row; the bubble column is the same on both sides). A row
// without a message is kBaseHeight (86) high whether or not its information line shows, so the
// top margin, the bubble (44), the bar (12), the time (14) and the information line (10) add up
// to 86 and the information line ends on the row's bottom edge.
constexpr int kTop = 6;
// The bubble spans 40 to 280 of the 320 points, which leaves 40 on each side. A left row has its
// avatar at 8 to 32 and its buttons at 286 to 310; a right row has its buttons at 10 to 34 and its
// avatar at 288 to 312.
constexpr int kBubbleX = 40;
constexpr int kBubbleWidth = 240;
constexpr int kAvatarSize = 24;
constexpr int kAvatarLeftX = 8;
constexpr int kAvatarRightX = 288;
constexpr int kButtonLeftX = 286;
constexpr int kButtonRightX = 10;
constexpr QSize kButtonSize(24, 22);
// The top button starts at 6 and is 22 high, so it ends at 28 and the second one follows two
// points below.
constexpr int kBottomButtonY = 30;
constexpr QRect kFileIconFrame(10, 12, 20, 20);
constexpr QRect kFileNameFrame(36, 12, 176, 20);
constexpr QRect kListIconFrame(218, 17, 10, 10);
constexpr QRect kMessageIconFrame(10, 44, 12, 12);
constexpr int kMessageX = 30;
constexpr int kMessageY = 42;
constexpr int kBarHeight = 12;
constexpr int kTimeHeight = 14;
constexpr int kTextInset = 4;
constexpr QSize kIconImageSize(16, 16);

const QColor kAvatarBorder(208, 208, 208);
const QColor kFileName(60, 60, 60);
const QColor kFileNameHover(102, 174, 211);
const QColor kSmallText(160, 160, 160);
const QColor kConversationCellMessageColour(60, 60, 60);
constexpr double kFileNamePointSize = 12;
constexpr double kConversationCellMessagePointSize = 12;
constexpr double kSmallPointSize = 10;
constexpr double kInformationPointSize = 9.5;

// A picture with an opacity (the file icon, the list arrow, the message icon).
class ImageView : public QWidget {
 public:
  // Hover and clicks must reach the bubble under the picture, since the bubble is what reports
  // them.
  explicit ImageView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  void setImage(const QImage& image) {
    image_ = image;
    update();
  }
  double alpha() const { return alpha_; }
  void setAlpha(double alpha) {
    alpha_ = alpha;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (image_.isNull() || alpha_ <= 0) return;
    QPainter painter(this);
    painter.setOpacity(alpha_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), image_);
  }

 private:
  QImage image_;
  double alpha_ = 1;
};

// The cast is unchecked. It holds for file_icon_, file_list_icon_ and message_icon_, which the
// constructor creates as ImageView; another widget must not be passed.
ImageView* imageView(QWidget* widget) { return static_cast<ImageView*>(widget); }

}  // namespace

PelorinConversationServices PelorinConversationServices::application(platform::Workspace* workspace) {
  PelorinConversationServices services;
  services.workspace = workspace;
  services.download_folder = [] {
    return PelorinDownloadDestinationManager::sharedInstance()->download_destination();
  };
  services.ensure_download_destination = [] {
    return PelorinDownloadDestinationManager::sharedInstance()->ensureDownloadDestination();
  };
  // The manager is looked up at each call, not when the services are put together, so building
  // them does not touch it.
  const auto manager = [] { return PelorinPeerTransactionManager::sharedInstance(); };
  services.accept = [manager](const auto& t) { return manager()->acceptTransaction(t); };
  services.reject = [manager](const auto& t) { manager()->rejectTransaction(t); };
  services.pause = [manager](const auto& t) { manager()->pauseTransaction(t); };
  services.resume = [manager](const auto& t) { manager()->resumeTransaction(t); };
  services.cancel = [manager](const auto& t) { manager()->cancelTransaction(t); };
  return services;
}

uint32_t PelorinConversationCellView::selfId() { return PelorinStateManager::sharedInstance()->self_id(); }

// ---- The status table ---------------------------------------------------------------------------

PelorinBubbleFacts PelorinBubbleFacts::of(const PelorinPeerTransaction& transaction, uint32_t self_id) {
  PelorinBubbleFacts facts;
  facts.status = transaction.status();
  facts.receivable = transaction.receivable();
  facts.from_device = transaction.from_device();
  facts.to_device = transaction.to_device();
  // An own identifier of 0 matches nobody. Without that test a transfer whose sender identifier is
  // also 0 would count as sent by the user.
  facts.sender_is_self = self_id != 0 && transaction.sender_id() == self_id;
  facts.recipient_is_self = self_id != 0 && transaction.recipient_id() == self_id;
  return facts;
}

namespace {

using Look = PelorinBubbleLook;

Look makeLook(Look::Buttons buttons, Look::Bar bar, Look::Info info, QString text = {},
              Look::Time time = Look::Time::RelativeDate) {
  Look look;
  look.buttons = buttons;
  look.bar = bar;
  look.info = info;
  look.info_text = std::move(text);
  look.time = time;
  return look;
}

// Only the cancel button, no bar, and a line of text.
Look cancelOnly(QString text) {
  return makeLook(Look::Buttons::Cancel, Look::Bar::Hidden, Look::Info::Text, std::move(text));
}

// The status button as a fixed mark with its tooltip, no bar; no text unless one is given.
Look fixedMark(const QString& image, QString tooltip, QString text = {}) {
  // This has to be decided before the text is moved into the look, because a moved-from string can
  // no longer tell whether there was one.
  const Look::Info info = text.isEmpty() ? Look::Info::Hidden : Look::Info::Text;
  Look look = makeLook(Look::Buttons::Fixed, Look::Bar::Hidden, info, std::move(text));
  look.fixed_image = image;
  look.fixed_tooltip = std::move(tooltip);
  return look;
}

}  // namespace

// Chooses the look from the facts alone and touches no widget, so the same facts give the same
// look apart from the language of the texts. A status without a case comes back marked unknown,
// and the caller then leaves the buttons, the bar and the information line as they are.
PelorinBubbleLook PelorinBubbleLook::forFacts(const PelorinBubbleFacts& facts) {
  using B = Buttons;
  switch (facts.status) {
    case PelorinTransactionStatusNew:
    case PelorinTransactionStatusConnecting:
      return makeLook(B::Running, Bar::Indeterminate, Info::DataTransferred);
    case PelorinTransactionStatusOnOtherDevice:
      return cancelOnly(pa_localized("Transfer on another device..."));
    case PelorinTransactionStatusWaitingAccept:
      // A receivable transfer is tested first and gets the accept and decline buttons. Otherwise
      // only cancelling is offered, and the text depends on whether the recipient is the user, who
      // then has to accept elsewhere, or another person.
      if (facts.receivable) return makeLook(B::AcceptDecline, Bar::Unchanged, Info::Size);
      return cancelOnly(facts.recipient_is_self ? pa_localized("Accept on another device.")
                                                : pa_localized("Waiting for user to accept..."));
    case PelorinTransactionStatusWaitingData:
      return makeLook(B::Running, Bar::Determinate, Info::Text,
                      pa_localized("Waiting for user to be online..."));
    case PelorinTransactionStatusTransferring:
      return makeLook(B::Running, Bar::Determinate, Info::DataTransferred, QString(), Time::Remaining);
    case PelorinTransactionStatusCloudBuffered:
    case PelorinTransactionStatusGhostUploaded:
      if (facts.sender_is_self) return cancelOnly(pa_localized("Uploaded. Waiting to be downloaded..."));
      return {};
    case PelorinTransactionStatusFinished:
      // The extra line appears only when neither from_device nor to_device is set; with either one
      // set the mark and its tooltip stand alone.
      return fixedMark(
          QStringLiteral("conversation-icon-finished"), pa_localized("Finished"),
          !facts.from_device && !facts.to_device ? pa_localized("Finished on another device.") : QString());
    case PelorinTransactionStatusFailed:
      return fixedMark(QStringLiteral("conversation-icon-error"), pa_localized("Failed"));
    case PelorinTransactionStatusCanceled:
    case PelorinTransactionStatusRejected:
      return fixedMark(QStringLiteral("conversation-icon-canceled"), pa_localized("Canceled"));
    case PelorinTransactionStatusPaused:
      return makeLook(B::Paused, Bar::Determinate, Info::Text, pa_localized("Transfer paused"), Time::Empty);
    default: {
      PelorinBubbleLook look;
      look.unknown = true;
      return look;
    }
  }
}

// ---- Heights --------------------------------------------------------------------------------------

QFont PelorinConversationCellView::messageFont() {
  return PAFonts::font(QString::fromLatin1(PAFonts::kHelvetica), kConversationCellMessagePointSize);
}

double PelorinConversationCellView::heightOfMessage(const QString& message) {
  // An empty message takes no room, not even the padding, so its row keeps the base height.
  if (message.isEmpty()) return 0;
  const QFontMetricsF metrics(messageFont());
  // The practically unlimited height leaves the width as the only limit, so the rectangle grows
  // with the wrapped lines. Rounding up keeps the last line from being cut: a used height of 29.3
  // counts as 30 before the padding is added.
  const QRectF used =
      metrics.boundingRect(QRectF(0, 0, kMessageWidth, FLT_MAX), Qt::TextWordWrap | Qt::AlignTop, message);
  return std::ceil(used.height()) + kMessagePadding;
}

// Both height functions add kInformationHeight when this says yes, so they must go on asking the
// same question or an estimate and its measurement would drift apart. The status has to be one of
// those listed and neither device flag may be set.
bool PelorinConversationCellView::hasInformationField(const PelorinConversationElement& element) {
  const auto& transaction = element.transaction();
  if (!transaction) return false;
  switch (transaction->status()) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 12:
    case 14:
      return !transaction->from_device() && !transaction->to_device();
    default:
      return false;
  }
}

double PelorinConversationCellView::heightOfCellForElement(PelorinConversationElement& element) {
  const auto& transaction = element.transaction();
  if (element.spacer() || !transaction) return kSpacerHeight;
  // Wrapping the text is the costly part, so its height is measured once and kept in the element,
  // where setupCellForElement finds it too. The file list and the information line are added
  // afresh on each call, because the open list and the status change during a transfer's life.
  if (!element.message_height) element.message_height = heightOfMessage(transaction->message());
  double height = *element.message_height + kBaseHeight;
  if (element.showing_files()) height += heightOfFilesTable(transaction->files().size());
  if (hasInformationField(element)) height += kInformationHeight;
  return height;
}

double PelorinConversationCellView::estimatedHeightOfCellForElement(
    const PelorinConversationElement& element) {
  const auto& transaction = element.transaction();
  if (element.spacer() || !transaction) return kSpacerHeight;
  // With the message height already stored, the exact function has nothing to write into the
  // element, so casting the const away changes nothing here.
  if (element.message_height) return heightOfCellForElement(const_cast<PelorinConversationElement&>(element));
  // One line of message, until the row is measured.
  double height =
      kBaseHeight +
      (transaction->message().isEmpty() ? 0 : QFontMetricsF(messageFont()).height() + kMessagePadding);
  if (element.showing_files()) height += heightOfFilesTable(transaction->files().size());
  if (hasInformationField(element)) height += kInformationHeight;
  return height;
}

// The first figure is the size times the progress. A size of 1000 at a progress of 0.25 formats
// 250 and 1000, joined by a slash.
QString PelorinConversationCellView::dataTransferredForTransaction(int64_t size, double progress) {
  return pa_format(QStringLiteral("%@/%@"), {pelorin_fileSize(static_cast<double>(size) * progress),
                                             pelorin_fileSize(static_cast<double>(size))});
}

// ---- The cell -------------------------------------------------------------------------------------

PelorinConversationCellView::PelorinConversationCellView(bool on_left, PelorinConversationServices services,
                                                         QWidget* parent)
    : QWidget(parent), on_left_(on_left), services_(std::move(services)) {
  // What lies inside the bubble is created as its child and so placed in its coordinates, and
  // moves with it. The time, the information line, the bar, the file list and the buttons are
  // children of the cell and are placed by layoutViews.
  bubble_view_ = new PelorinConversationBubbleView(this);
  bubble_view_->setObjectName(QStringLiteral("bubble"));
  file_icon_ = new ImageView(bubble_view_);
  file_name_ = new PelorinPanelTextView(bubble_view_);
  file_list_icon_ = new ImageView(bubble_view_);
  // The list arrow starts invisible and fades in while the pointer is over the bubble. Whether it
  // is there at all is a separate matter, settled by hide and show in setupCellForElement.
  imageView(file_list_icon_)->setAlpha(0);
  message_icon_ = new ImageView(bubble_view_);
  imageView(message_icon_)
      ->setImage(PAFunctions::imageNamed(QStringLiteral("conversation-icon-message"), QSizeF(12, 12)));
  message_ = new PelorinPanelTextView(bubble_view_);
  message_->setStyle(PAFunctions::textStyleWithFont(messageFont(), PAParagraphStyle{Qt::AlignLeft, true},
                                                    kConversationCellMessageColour, std::nullopt));
  const Qt::Alignment side = on_left ? Qt::AlignLeft : Qt::AlignRight;
  const QFont small = PAFonts::font(QString::fromLatin1(PAFonts::kHelvetica), kSmallPointSize);
  time_indicator_ = new PelorinPanelTextView(this);
  time_indicator_->setStyle(
      PAFunctions::textStyleWithFont(small, PAParagraphStyle{side}, kSmallText, std::nullopt));
  information_ = new PelorinPanelTextView(this);
  information_->setStyle(PAFunctions::textStyleWithFont(
      PAFonts::font(QString::fromLatin1(PAFonts::kHelvetica), kInformationPointSize), PAParagraphStyle{side},
      kSmallText, std::nullopt));
  progress_ = new PelorinConversationProgressBar(this);
  table_container_ = new PelorinFileListScrollView(this);
  table_container_->hide();
  connect(table_container_, &PelorinFileListScrollView::rowClicked, this,
          &PelorinConversationCellView::fileTableClicked);
  top_button_ = new PAHoverButton(this);
  top_button_->setObjectName(QStringLiteral("top_button"));
  bottom_button_ = new PAHoverButton(this);
  bottom_button_->setObjectName(QStringLiteral("bottom_button"));
  transaction_status_button_ = new PAHoverButton(this);
  transaction_status_button_->setObjectName(QStringLiteral("status_button"));
  // The delegate is read at the moment of the click, so the one from the latest setup is asked. It
  // receives the button rather than the cell and has to find the row from it.
  connect(top_button_, &QAbstractButton::clicked, this, [this] {
    if (delegate_) delegate_->conversationCellViewTopButtonClicked(top_button_);
  });
  connect(bottom_button_, &QAbstractButton::clicked, this, [this] {
    if (delegate_) delegate_->conversationCellViewBottomButtonClicked(bottom_button_);
  });
  connect(transaction_status_button_, &QAbstractButton::clicked, this, [this] {
    if (delegate_) delegate_->conversationCellViewWantsCancel(transaction_status_button_);
  });
  // Nothing is known of a status yet, so the buttons and the bar stay hidden until applyLook
  // chooses among them.
  top_button_->hide();
  bottom_button_->hide();
  transaction_status_button_->hide();
  progress_->hide();
}

PelorinConversationCellView::~PelorinConversationCellView() {
  // The animations are children of the cell and are deleted only when its base class is destroyed.
  // They are stopped here, while the members that their handlers use still exist.
  if (progress_animation_) progress_animation_->stop();
  if (list_icon_animation_) list_icon_animation_->stop();
}

QString PelorinConversationCellView::description() const {
  return QString::asprintf("<PelorinConversationCellView: %p>", static_cast<const void*>(this));
}

// A cell without an element or a transaction counts as having no files, so callers need no test of
// their own.
int PelorinConversationCellView::fileCount() const {
  return element_ && element_->transaction() ? static_cast<int>(element_->transaction()->files().size()) : 0;
}

bool PelorinConversationCellView::singleFinishedHere() const {
  const auto& transaction = element_ ? element_->transaction() : nullptr;
  return transaction && fileCount() == 1 && transaction->to_device() &&
         transaction->status() == PelorinTransactionStatusFinished;
}

// The rows are made by buildFileTable, which a single-file transfer does not call, so for such a
// cell this returns null whatever the index.
PelorinConversationFileCellView* PelorinConversationCellView::fileRow(int row) const {
  if (row < 0 || row >= static_cast<int>(file_rows_.size())) return nullptr;
  return file_rows_[static_cast<size_t>(row)];
}

// Needs an element with a transaction, since both are used without a test; a spacer does not
// belong here. A cell is set up once, because buildFileTable appends its rows to those already
// there. The texts and heights are settled first, then the open list is restored, then the status
// is drawn, and layoutViews comes last because it needs all the heights.
void PelorinConversationCellView::setupCellForElement(std::shared_ptr<PelorinConversationElement> element,
                                                      PelorinConversationCellViewProtocol* delegate) {
  element_ = std::move(element);
  delegate_ = delegate;
  bubble_view_->setDelegate(this);
  showing_files_ = element_->showing_files();
  table_height_ = 0;
  const auto& transaction = element_->transaction();
  const QStringList files = transaction->files();
  const QFont name_font =
      PAFonts::font(QString::fromLatin1(PAFonts::kHelvetica), kFileNamePointSize, QFont::Light);
  // Eliding in the middle keeps both the beginning of a long name and its extension readable.
  const PAParagraphStyle name_paragraph{Qt::AlignLeft, false, Qt::ElideMiddle};
  file_name_attrs_ = PAFunctions::textStyleWithFont(name_font, name_paragraph, kFileName, std::nullopt);
  file_name_hover_attrs_ =
      PAFunctions::textStyleWithFont(name_font, name_paragraph, kFileNameHover, std::nullopt);
  file_name_->setStyle(file_name_attrs_);
  if (files.size() == 1) {
    file_name_->setText(files[0]);
    // A tool tip can read its text as markup. The escape makes a name with angle brackets show
    // them instead of being taken for tags.
    bubble_view_->setToolTip(files[0].toHtmlEscaped());
    imageView(file_icon_)->setImage(pelorin_workspaceIcon(files[0], transaction->directory(), 20));
    file_list_icon_->hide();
  } else {
    // Any count other than one comes here, so a transfer of three reads as the number 3 and the
    // word for files, and an empty one as 0.
    file_name_->setText(
        pa_format(QStringLiteral("%ld %@"), {static_cast<long long>(files.size()), pa_localized("files")}));
    imageView(file_icon_)->setImage(pelorin_workspaceIcon(QString(), true, 20));
    file_list_icon_->show();
    imageView(file_list_icon_)
        ->setImage(PAFunctions::imageNamed(QStringLiteral("conversation-icon-show-files"), QSizeF(10, 10)));
    buildFileTable();
  }
  const QString text = transaction->message();
  if (!text.isEmpty()) {
    message_icon_->show();
    message_->show();
    message_->setText(text);
    // A height measured for the row is used again, and a new one is stored in the element, so the
    // bubble and the row are sized from the same number.
    message_height_ = element_->message_height.value_or(heightOfMessage(text));
    element_->message_height = message_height_;
    bubble_height_ = message_height_ + kBubbleBaseHeight;
  } else {
    message_icon_->hide();
    message_->hide();
    message_height_ = 0;
    bubble_height_ = kBubbleBaseHeight;
  }
  const auto sender = transaction->sender();
  updateAvatarWithImage(sender ? sender->avatar() : QImage());
  // The open state lives in the element, so a cell made anew for the same element opens its list
  // again.
  if (showing_files_) showFiles();
  // False draws the present status directly. True could start a run of the bar for a transfer that
  // had finished long before this cell was made.
  onTransactionModeChangeIsNew(false);
  layoutViews();
}

void PelorinConversationCellView::buildFileTable() {
  const auto& transaction = element_->transaction();
  const QStringList files = transaction->files();
  // This is the status at the time the rows are made; fileTableClicked tests it again when a click
  // arrives.
  const bool clickable =
      transaction->to_device() && transaction->status() == PelorinTransactionStatusFinished;
  for (int i = 0; i < files.size(); ++i) {
    // Row i starts at i times the row height inside the container, which is the parent and deletes
    // the row. file_rows_ only points at it.
    auto* row = new PelorinConversationFileCellView(
        QRect(0, static_cast<int>(i * kFileRowHeight), kBubbleWidth, static_cast<int>(kFileRowHeight)),
        on_left_, table_container_);
    row->setClickable(clickable);
    row->setFileName(files[i]);
    file_rows_.push_back(row);
  }
}

void PelorinConversationCellView::layoutViews() {
  const int w = width();
  // A right-hand bubble keeps its distance from the right edge. At a width of 320 both sides give
  // 40; at 400 a left bubble stays at 40 and a right one moves to 120.
  const int bubble_x = on_left_ ? kBubbleX : w - kBubbleX - kBubbleWidth;
  const int bubble_h = static_cast<int>(std::lround(bubble_height_));
  bubble_view_->setGeometry(bubble_x, kTop, kBubbleWidth, bubble_h);
  file_icon_->setGeometry(kFileIconFrame);
  file_name_->setGeometry(kFileNameFrame);
  file_list_icon_->setGeometry(kListIconFrame);
  message_icon_->setGeometry(kMessageIconFrame);
  message_->setGeometry(kMessageX, kMessageY, static_cast<int>(kMessageWidth),
                        static_cast<int>(std::ceil(message_height_)));
  // From here y runs down the column and each part starts where the one above ends. With a bubble
  // 44 high and a file list of 60, the list starts at 50, the bar at 110, the time at 122 and the
  // information line at 136. A closed list adds nothing, and the rest moves up.
  int y = kTop + bubble_h;
  const int table_h = static_cast<int>(std::lround(table_height_));
  table_container_->setGeometry(bubble_x, y, kBubbleWidth, table_h);
  table_container_->setVisible(table_h > 0);
  y += table_h;
  progress_->setGeometry(bubble_x, y, kBubbleWidth, kBarHeight);
  y += kBarHeight;
  time_indicator_->setGeometry(bubble_x + kTextInset, y, kBubbleWidth - 2 * kTextInset, kTimeHeight);
  y += kTimeHeight;
  information_->setGeometry(bubble_x + kTextInset, y, kBubbleWidth - 2 * kTextInset, kInformationHeight);
  const int button_x = on_left_ ? kButtonLeftX : kButtonRightX;
  top_button_->setGeometry(QRect(QPoint(button_x, kTop), kButtonSize));
  bottom_button_->setGeometry(QRect(QPoint(button_x, kBottomButtonY), kButtonSize));
  transaction_status_button_->setGeometry(QRect(QPoint(button_x, kTop), kButtonSize));
  update();
}

void PelorinConversationCellView::resizeEvent(QResizeEvent*) { layoutViews(); }

void PelorinConversationCellView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (!avatar_.isNull()) {
    // At a width of 320 this is 288; in a wider row the avatar keeps its 32 points from the right
    // edge.
    const int x = on_left_ ? kAvatarLeftX : width() - (320 - kAvatarRightX);
    painter.drawImage(QRectF(x, kTop, kAvatarSize, kAvatarSize), avatar_);
  }
}

void PelorinConversationCellView::updateAvatarWithImage(const QImage& image) {
  // The round picture is made once here, so a repaint only has to draw it.
  avatar_ = PAFunctions::makeRoundAvatar(image, kAvatarSize, 0, kAvatarBorder, 0);
  update();
}

// ---- Status ---------------------------------------------------------------------------------------

void PelorinConversationCellView::onTransactionModeChangeIsNew(bool is_new) {
  // Redraws everything that depends on the status. With is_new, a transfer that has just finished
  // or been buffered first lets the bar run to its end, and the redraw waits for that.
  if (!element_ || !element_->transaction()) return;
  const auto& transaction = element_->transaction();
  const PelorinTransactionStatus status = transaction->status();
  // One read of the progress per redraw: each read while transferring feeds the time estimate.
  const float progress = transaction->progress();
  if (is_new && (status == PelorinTransactionStatusFinished || transaction->buffered()) &&
      progress_->doubleValue() < 1) {
    // The bar runs to the end first; the end of that run redraws.
    animateProgressTo(progress, true);
    // The old buttons and texts stay during the run. Its end calls this method again with is_new
    // false, which cannot start another run.
    return;
  }
  bubble_view_->setImportant(element_->important());
  time_indicator_->setText(PelorinTime::relativeDateOf(transaction->mtime(), false));
  const PelorinBubbleLook look = PelorinBubbleLook::forFacts(
      PelorinBubbleFacts::of(*transaction, PelorinConversationCellView::selfId()));
  if (look.unknown) {
    VESK_WARN(kConversationCellComponent, "%s: unknown transaction status: %s", description().toStdString(),
              transaction->status_text().toStdString());
  } else {
    applyLook(look, progress);
  }
  // A single file can be clicked only once it is finished and to_device is set, since the click
  // reveals it. With several files the click opens or closes the list, which is allowed in any
  // status.
  const bool clickable =
      fileCount() == 1 ? (transaction->to_device() && status == PelorinTransactionStatusFinished) : true;
  bubble_view_->setClickable(clickable);
}

void PelorinConversationCellView::applyLook(const PelorinBubbleLook& look, float progress) {
  using B = PelorinBubbleLook::Buttons;
  const auto& transaction = element_->transaction();
  // The buttons must come before the bar. Their helpers also show or hide the bar as a side
  // effect, and the switch on look.bar then has the last word; a look that leaves the bar
  // unchanged keeps what the buttons left.
  switch (look.buttons) {
    case B::Running:
      showRunningButtons();
      break;
    case B::Paused:
      showPausedButtons();
      break;
    case B::AcceptDecline:
      configureAcceptRejectButtons();
      top_button_->show();
      bottom_button_->show();
      transaction_status_button_->hide();
      break;
    case B::Cancel:
      setTransactionStatusButtonToCancel();
      break;
    case B::Fixed:
      setTransactionStatusButtonToStaticImage(look.fixed_image);
      transaction_status_button_->setToolTip(look.fixed_tooltip);
      break;
    case B::Unchanged:
      break;
  }
  switch (look.bar) {
    case PelorinBubbleLook::Bar::Indeterminate:
      if (!progress_->isIndeterminate()) progress_->setIndeterminate(true);
      progress_->show();
      break;
    case PelorinBubbleLook::Bar::Determinate:
      if (progress_->isIndeterminate()) progress_->setIndeterminate(false);
      // The bar is set at once here. Gliding to a new value is the work of animateProgressTo.
      progress_->setDoubleValue(progress);
      progress_->show();
      break;
    case PelorinBubbleLook::Bar::Hidden:
      progress_->hide();
      break;
    case PelorinBubbleLook::Bar::Unchanged:
      break;
  }
  switch (look.time) {
    case PelorinBubbleLook::Time::Remaining:
      time_indicator_->setText(
          PelorinTime::timeRemainingText(transaction->pace(), transaction->time_remaining()));
      break;
    case PelorinBubbleLook::Time::Empty:
      time_indicator_->setText(QString());
      break;
    case PelorinBubbleLook::Time::RelativeDate:
      // The date was already written by onTransactionModeChangeIsNew before this call, so there is
      // nothing to do; the other two cases overwrite it.
      break;
  }
  switch (look.info) {
    case PelorinBubbleLook::Info::DataTransferred:
      // Uses the progress handed in rather than reading it again, so the text and the bar agree
      // and the time estimate is not fed twice.
      information_->setText(dataTransferredForTransaction(transaction->size(), progress));
      information_->show();
      break;
    case PelorinBubbleLook::Info::Size:
      information_->setText(pelorin_fileSize(static_cast<double>(transaction->size())));
      information_->show();
      break;
    case PelorinBubbleLook::Info::Text:
      information_->setText(look.info_text);
      information_->show();
      break;
    case PelorinBubbleLook::Info::Hidden:
      information_->hide();
      break;
    case PelorinBubbleLook::Info::Unchanged:
      break;
  }
}

void PelorinConversationCellView::setButtonImages(PAHoverButton* button, const QString& name) {
  button->setNormal_image(PAFunctions::imageNamed(name, kIconImageSize));
  // Each icon needs a second picture under the same name with -hover added.
  button->setHover_image(PAFunctions::imageNamed(name + QStringLiteral("-hover"), kIconImageSize));
}

void PelorinConversationCellView::showRunningButtons() {
  setButtonImages(top_button_, QStringLiteral("conversation-icon-pause"));
  setButtonImages(bottom_button_, QStringLiteral("conversation-icon-reject"));
  // The accept form's tooltips must not stay on the pause and cancel buttons.
  top_button_->setToolTip(pa_localized("Pause"));
  bottom_button_->setToolTip(pa_localized("Cancel"));
  top_button_->show();
  bottom_button_->show();
  progress_->show();
  transaction_status_button_->setEnabled(false);
  transaction_status_button_->hide();
}

void PelorinConversationCellView::showPausedButtons() {
  // A paused transfer has the running layout, so only the picture and the tooltip of the top
  // button are replaced afterwards. The bottom button still cancels.
  showRunningButtons();
  setButtonImages(top_button_, QStringLiteral("conversation-icon-resume"));
  top_button_->setToolTip(pa_localized("Resume"));
}

void PelorinConversationCellView::configureAcceptRejectButtons() {
  top_button_->setHand_cursor(true);
  bottom_button_->setHand_cursor(true);
  setButtonImages(top_button_, QStringLiteral("conversation-icon-accept"));
  top_button_->setToolTip(pa_localized("Accept"));
  setButtonImages(bottom_button_, QStringLiteral("conversation-icon-reject"));
  bottom_button_->setToolTip(pa_localized("Decline"));
}

void PelorinConversationCellView::showStatusButtonAlone(bool clickable) {
  top_button_->hide();
  bottom_button_->hide();
  progress_->hide();
  // The status button is wired to cancelling for good. Disabling it is what keeps a click on a
  // finished, failed or canceled mark from asking for a cancel.
  transaction_status_button_->setEnabled(clickable);
  transaction_status_button_->show();
  transaction_status_button_->setHand_cursor(clickable);
}

void PelorinConversationCellView::setTransactionStatusButtonToCancel() {
  showStatusButtonAlone(true);
  setButtonImages(transaction_status_button_, QStringLiteral("conversation-icon-reject"));
  transaction_status_button_->setToolTip(pa_localized("Cancel"));
}

void PelorinConversationCellView::setTransactionStatusButtonToStaticImage(const QString& name) {
  showStatusButtonAlone(false);
  const QImage image = PAFunctions::imageNamed(name, kIconImageSize);
  transaction_status_button_->setNormal_image(image);
  // The same picture serves for both states, so the mark does not react to the pointer.
  transaction_status_button_->setHover_image(image);
}

// ---- Progress -------------------------------------------------------------------------------------

void PelorinConversationCellView::updateProgress() {
  // A plain progress step, not a finishing one: the whole cell is redrawn at its end only if the
  // progress has reached exactly 1.
  if (!element_ || !element_->transaction()) return;
  animateProgressTo(element_->transaction()->progress(), false);
}

void PelorinConversationCellView::animateProgressTo(float progress, bool finishing) {
  const auto& transaction = element_->transaction();
  // A run stopped before its end does not emit finished, so its handler cannot put the bar back to
  // an older target. The new run starts from what the bar shows: stopped at 0.4 with 0.55 asked
  // for, it goes from 0.4 to 0.55.
  if (progress_animation_) progress_animation_->stop();
  auto* animation = new QVariantAnimation(this);
  progress_animation_ = animation;
  animation->setDuration(kProgressMilliseconds);
  animation->setStartValue(progress_->doubleValue());
  animation->setEndValue(static_cast<double>(progress));
  connect(animation, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { progress_->setDoubleValue(value.toDouble()); });
  // The texts jump to the new values at once while the bar is still on its way to them.
  time_indicator_->setText(
      PelorinTime::timeRemainingText(transaction->pace(), transaction->time_remaining()));
  information_->setText(dataTransferredForTransaction(transaction->size(), progress));
  connect(animation, &QVariantAnimation::finished, this, [this, animation, progress, finishing] {
    // The animation is still emitting its signal here, so it must not be deleted directly.
    animation->deleteLater();
    progress_->setDoubleValue(progress);
    // A finishing run (finished or uploaded) always redraws at its end, whatever the progress reads.
    if (finishing || progress == 1.0f) onTransactionModeChangeIsNew(false);
  });
  animation->start();
}

// ---- File list ------------------------------------------------------------------------------------

void PelorinConversationCellView::showFiles() {
  // Changes only how the cell looks; showing_files_ is kept by setupCellForElement and the click.
  // The height of the row itself comes from heightOfCellForElement, which reads the element's own
  // flag.
  imageView(file_list_icon_)
      ->setImage(PAFunctions::imageNamed(QStringLiteral("conversation-icon-hide-files"), QSizeF(10, 10)));
  bubble_view_->setShowing_list(true);
  // The same function sizes the list in the row's height, so the opened list fits the room the row
  // makes for it.
  table_height_ = heightOfFilesTable(fileCount());
  layoutViews();
}

void PelorinConversationCellView::hideFiles() {
  imageView(file_list_icon_)
      ->setImage(PAFunctions::imageNamed(QStringLiteral("conversation-icon-show-files"), QSizeF(10, 10)));
  bubble_view_->setShowing_list(false);
  table_height_ = 0;
  layoutViews();
}

void PelorinConversationCellView::bubbleViewGotClick(PelorinConversationBubbleView*) {
  const auto& transaction = element_ ? element_->transaction() : nullptr;
  if (!transaction) return;
  // One finished file is revealed, and two or more toggle the list. A single file in another
  // state, or no file at all, does nothing.
  if (singleFinishedHere()) {
    showFileInFinder(transaction->files().value(0));
  } else if (fileCount() >= 2) {
    if (showing_files_) {
      if (delegate_) delegate_->conversationCellViewWantsHideFiles(this);
    } else {
      if (delegate_) delegate_->conversationCellViewWantsShowFiles(this);
    }
    // The flag flips after the delegate has been asked, so during the call it still has the old
    // value. The cell must also still exist when the call returns.
    showing_files_ = !showing_files_;
  }
}

void PelorinConversationCellView::bubbleViewGotHover(PelorinConversationBubbleView*) {
  // The name changes colour only when a click would reveal the file, so the colour announces what
  // the click does.
  if (singleFinishedHere()) file_name_->setStyle(file_name_hover_attrs_);
  fadeListIcon(1);
}

void PelorinConversationCellView::bubbleViewGotUnHover(PelorinConversationBubbleView*) {
  if (singleFinishedHere()) file_name_->setStyle(file_name_attrs_);
  fadeListIcon(0);
}

void PelorinConversationCellView::fadeListIcon(double to) {
  if (list_icon_animation_) list_icon_animation_->stop();
  auto* animation = new QVariantAnimation(this);
  list_icon_animation_ = animation;
  animation->setDuration(kListIconMilliseconds);
  // Starting from the present opacity lets a pointer that leaves early fade the arrow back from
  // where it stands, without a jump.
  animation->setStartValue(imageView(file_list_icon_)->alpha());
  animation->setEndValue(to);
  connect(animation, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { imageView(file_list_icon_)->setAlpha(value.toDouble()); });
  connect(animation, &QVariantAnimation::finished, this, [this, animation, to] {
    imageView(file_list_icon_)->setAlpha(to);
    animation->deleteLater();
  });
  animation->start();
}

void PelorinConversationCellView::fileTableClicked(int row) {
  const auto& transaction = element_ ? element_->transaction() : nullptr;
  // The same conditions that made the rows clickable are tested again, because the rows keep what
  // was true when they were built.
  if (!transaction || !transaction->to_device() || fileCount() < 2 ||
      transaction->status() != PelorinTransactionStatusFinished) {
    return;
  }
  // The name comes from the transfer's list, never from the drawn (elided) text.
  const QStringList files = transaction->files();
  if (row < 0 || row >= files.size()) return;
  showFileInFinder(files[row]);
}

// ---- Reveal ---------------------------------------------------------------------------------------

bool PelorinConversationCellView::pathExists(const QString& path) { return QFileInfo::exists(path); }

bool PelorinConversationCellView::showFileInFinder(const QString& name) {
  // One plain component of the download folder: no separator, no NUL, not "", "." or "..".
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
      name.contains(QLatin1Char('/')) || name.contains(QChar(0))) {
    return false;
  }
  // A folder service that is not set counts the same as one without an answer.
  const QString folder = services_.download_folder ? services_.download_folder() : QString();
  // An empty path would make QDir mean the current directory, so the search ends here.
  if (folder.isEmpty()) return false;
  const QString path = QDir(folder).filePath(name);
  if (!pathExists(path)) return false;
  // A link inside the folder may point anywhere: what is revealed must lie inside it.
  const QString canonical_folder = QFileInfo(folder).canonicalFilePath();
  const QString canonical = QFileInfo(path).canonicalFilePath();
  // Both paths are compared with their links resolved. The added slash matters: with a folder
  // /a/Down, a file in /a/Down2 would otherwise pass as lying inside it. A path that cannot be
  // resolved comes back empty and fails as well.
  if (canonical_folder.isEmpty() || !canonical.startsWith(canonical_folder + QLatin1Char('/'))) return false;
  // The delegate hears of the click only after the name has passed the tests; a refused name
  // returns false without telling anyone.
  if (delegate_) delegate_->conversationCellBubbleViewGotClicked(this);
  // Shown in the file manager (or its folder opened), never opened itself.
  if (services_.workspace) services_.workspace->revealFile(QFileInfo(path).absoluteFilePath());
  // True means that the name passed, which also holds when no workspace is there to show it.
  return true;
}
