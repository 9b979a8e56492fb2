/*
 * Runs the page that lists the transfers exchanged with one user, under a header with the name,
 * the online mark and the back and send buttons. elements_ is the model: it holds the transfers
 * between two spacers, and its positions are the table's row numbers, so model and table have to
 * change together. Notifications and cell buttons are mapped to a row, checked, and passed on to
 * the cell or to the service callbacks. A timer refreshes the visible rows in progress. Once
 * changing_ is set, progress and transfer updates are ignored, and leaving goes through a shrink
 * animation before the delegate is told.
 */
#include "PelorinPanel/PelorinConversationViewController.h"

#include "PelorinApp/PAAlert.h"
#include "PelorinApp/PAFonts.h"
#include "PelorinApp/PAFunctions.h"
#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PALocalized.h"
#include "PelorinApp/PAPanelViews.h"
#include "PelorinApp/PelorinConversationViewProtocol.h"
#include "PelorinApp/PelorinMetricsManager.h"
#include "PelorinPanel/PelorinConversationElement.h"
#include "PelorinPanel/PelorinPanelTextView.h"

#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinPeerTransaction.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include <platform/MainThread.h>

#include <vesk/log.h>

#include <QFontMetricsF>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

constexpr char kConversationComponent[] = "OSX.ConversationViewController";
const QColor kHeaderLine(230, 230, 230);
const QColor kNameColour(32, 32, 32);
constexpr double kNamePointSize = 12;
constexpr double kHeaderLineHeight = 2;
constexpr int kStatusSize = 8;
constexpr int kStatusGap = 6;
constexpr QRect kConversationBackButtonFrame(8, 12, 20, 20);
constexpr QRect kTransferButtonFrame(292, 12, 20, 20);
constexpr QSize kButtonImageSize(20, 20);

// The online mark of the header.
class StatusMark : public QWidget {
 public:
  explicit StatusMark(QWidget* parent) : QWidget(parent) {}
  // The header keeps this widget through a general widget pointer, so configurePersonView casts it
  // back to StatusMark to reach this setter. The picture is stretched to the widget's size when
  // painted.
  void setImage(const QImage& image) {
    image_ = image;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), image_);
  }

 private:
  QImage image_;
};

// The spacer at either end of the column.
class SpacerRow : public QWidget {
 public:
  SpacerRow() = default;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
};

}  // namespace

// ---- Header ---------------------------------------------------------------------------------------

PelorinConversationPersonView::PelorinConversationPersonView(QWidget* parent)
    : QWidget(parent), fullname_(new PelorinPanelTextView(this)), online_status_(new StatusMark(this)) {
  setCursor(Qt::PointingHandCursor);
  fullname_->setStyle(PAFunctions::textStyleWithFont(
      PAFonts::font(QString::fromLatin1(PAFonts::kHelvetica), kNamePointSize),
      PAParagraphStyle{Qt::AlignCenter, false, Qt::ElideRight}, kNameColour, std::nullopt));
}

// The width comes from configurePersonView, already rounded up and capped, so no measuring is done
// here.
void PelorinConversationPersonView::setNameWidth(double width) {
  fullname_width_ = width;
  place();
}

// Centres the name and the mark as one block. In a header 320 wide with a 100-wide name and the
// mark shown, the block is 100 + 6 + 8 = 114, the name starts at (320 - 114) / 2 = 103 and the
// mark at 103 + 100 + 6 = 209.
void PelorinConversationPersonView::place() {
  const int name_width = static_cast<int>(std::ceil(fullname_width_));
  // isHidden reports an explicit hide. isVisible would also be false while the page itself is not
  // yet on screen, and the space for the mark would then be left out.
  const int total = name_width + (online_status_->isHidden() ? 0 : kStatusGap + kStatusSize);
  const int x = (width() - total) / 2;
  const int line = static_cast<int>(QFontMetricsF(*fullname_->style().font).height()) + 2;
  fullname_->setGeometry(x, (height() - line) / 2, name_width, line);
  online_status_->setGeometry(x + name_width + kStatusGap, (height() - kStatusSize) / 2, kStatusSize,
                              kStatusSize);
}

void PelorinConversationPersonView::resizeEvent(QResizeEvent*) { place(); }

void PelorinConversationPersonView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(PAFunctions::roundedTopBezierWithRect(QRectF(rect()), kCornerRadius), Qt::white);
  painter.fillRect(QRectF(0, height() - kHeaderLineHeight, width(), kHeaderLineHeight), kHeaderLine);
}

// The delegate is null until setDelegate is called. Qt's default double-click handler calls the
// press handler, which is why the empty override after this method is needed.
void PelorinConversationPersonView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && delegate_) delegate_->conversationPersonViewGotClick(this);
}

// A second click of a double click is not a click of its own.
void PelorinConversationPersonView::mouseDoubleClickEvent(QMouseEvent*) {}

// ---- Page -----------------------------------------------------------------------------------------

PelorinConversationViewController::PelorinConversationViewController(
    PelorinConversationViewProtocol* delegate, std::shared_ptr<PelorinUser> user,
    PelorinConversationServices services, QWidget* parent)
    : PAViewController(parent), delegate_(delegate), user_(std::move(user)), services_(std::move(services)) {
  setFixedWidth(kWidth);
  // The model has to exist before the table gets its data source and before the first height is
  // worked out, because both read elements_.
  fillModel();

  // What loading the view does.
  VESK_TRACE(
      kConversationComponent, "%s: loadview for: %s", description().toStdString(),
      (user_ && !user_->fullname().isEmpty() ? user_->fullname() : QStringLiteral("<none>")).toStdString());
  auto* header = new PAHeaderView;
  header->resize(kWidth, PelorinConversationPersonView::kHeight);
  person_view_ = new PelorinConversationPersonView(header);
  person_view_->setGeometry(0, 0, kWidth, PelorinConversationPersonView::kHeight);
  back_button_ = new PAHoverButton(header);
  back_button_->setObjectName(QStringLiteral("back_button"));
  back_button_->setGeometry(kConversationBackButtonFrame);
  back_button_->setNormal_image(PAFunctions::imageNamed(QStringLiteral("icon-back"), kButtonImageSize));
  back_button_->setHover_image(PAFunctions::imageNamed(QStringLiteral("icon-back-hover"), kButtonImageSize));
  back_button_->setToolTip(pa_localized("Back"));
  connect(back_button_, &QAbstractButton::clicked, this,
          &PelorinConversationViewController::backButtonClicked);
  transfer_button_ = new PAHoverButton(header);
  transfer_button_->setObjectName(QStringLiteral("transfer_button"));
  transfer_button_->setGeometry(kTransferButtonFrame);
  transfer_button_->setNormal_image(
      PAFunctions::imageNamed(QStringLiteral("icon-transfer"), kButtonImageSize));
  transfer_button_->setHover_image(
      PAFunctions::imageNamed(QStringLiteral("icon-transfer-hover"), kButtonImageSize));
  transfer_button_->setToolTip(pa_localized("Send a file"));
  connect(transfer_button_, &QAbstractButton::clicked, this,
          &PelorinConversationViewController::transferButtonClicked);
  setHeader_view(header);
  // The user may already be deleted when the page opens; a deletion during its life arrives
  // through userDeleted.
  if (user_ && user_->deleted()) disableTransferButton();

  auto* main = new PAMainView;
  main->resize(kWidth, 0);
  setMain_view(main);
  table_view_ = new PelorinTableView(main);
  configurePersonView();
  // The content starts at height 0, so resizeContentView finds a difference and animates the page
  // open.
  setContent_height(0);
  table_view_->setDataSource(this);
  resizeContentView();
  // The last row is the lower spacer, so the list opens at its bottom end with the margin under
  // the last transfer in view.
  table_view_->scrollRowToVisible(static_cast<int>(elements_.size()) - 1);
  updateListOfRowsWithProgress();
}

// The observers, the delayed calls and the timer all hold callbacks that use this object, so each
// is shut off before the members go. The table is a widget that can outlive this body, so it must
// lose its pointer to the data source as well.
PelorinConversationViewController::~PelorinConversationViewController() {
  observers_.clear();
  platform::cancelDelayedCalls(this);
  setUpdatorRunning(false);
  table_view_->setDataSource(nullptr);
}

QString PelorinConversationViewController::description() const {
  return QString::asprintf("<PelorinConversationViewController: %p>", static_cast<const void*>(this));
}

// Rebuilds the model from the manager's list, walked from its end, with the important transfers
// moved behind the others. If the manager gives A, B, C and only B is important, the walk meets C,
// B, A and the rows become spacer, C, A, B, spacer. Without a user the model stays empty and has
// no spacers, so code that counts rows must allow for both shapes.
void PelorinConversationViewController::fillModel() {
  self_id_ = PelorinConversationCellView::selfId();
  elements_.clear();
  if (!user_) return;
  const auto transfers = PelorinPeerTransactionManager::sharedInstance()->transactionsInvolvingUser(*user_);
  QList<std::shared_ptr<PelorinConversationElement>> important;
  for (auto it = transfers.rbegin(); it != transfers.rend(); ++it) {
    auto element = PelorinConversationElement::initWithTransaction(*it, self_id_);
    (element->important() ? important : elements_).append(element);
  }
  elements_.append(important);
  // An element without a transaction stands for a spacer, and the same element serves both ends.
  // Loops over elements_ therefore have to test transaction() before using it.
  const auto spacer = PelorinConversationElement::initWithTransaction(nullptr, self_id_);
  elements_.append(spacer);
  elements_.prepend(spacer);
}

// ---- Table ----------------------------------------------------------------------------------------

int PelorinConversationViewController::rowCount(const PelorinTableView&) const {
  return static_cast<int>(elements_.size());
}

double PelorinConversationViewController::rowHeight(const PelorinTableView&, int row) const {
  // A row outside the model measures 0 instead of reading past the list.
  if (row < 0 || row >= elements_.size()) return 0;
  return PelorinConversationCellView::heightOfCellForElement(*elements_[row]);
}

std::optional<double> PelorinConversationViewController::estimatedRowHeight(const PelorinTableView&,
                                                                            int row) const {
  if (row < 0 || row >= elements_.size()) return 0.0;
  return PelorinConversationCellView::estimatedHeightOfCellForElement(*elements_[row]);
}

// Builds the widget for a row on demand. There is no range check, so the row must lie within the
// current model. The cell is given its width and height before setup, and this controller becomes
// the delegate that receives its button calls.
QWidget* PelorinConversationViewController::createRow(PelorinTableView&, int row) {
  const auto& element = elements_[row];
  // A spacer is a plain widget and not a conversation cell, which makes cellForRow return null for
  // it.
  if (element->spacer()) return new SpacerRow;
  auto* cell = new PelorinConversationCellView(element->on_left(), services_);
  cell->resize(table_view_->viewport()->width(), static_cast<int>(rowHeight(*table_view_, row)));
  cell->setupCellForElement(element, this);
  return cell;
}

// Returns null for a spacer and for a row that has no widget at the moment, so callers have to
// test the result.
PelorinConversationCellView* PelorinConversationViewController::cellForRow(int row) const {
  return qobject_cast<PelorinConversationCellView*>(table_view_->rowWidget(row));
}

double PelorinConversationViewController::tableHeight() {
  // The two spacers are not transfers. An empty model gives -2 here; the size is signed, so the
  // estimate stays below the limit, the loop adds nothing and the height is 0.
  const auto transfers = static_cast<double>(elements_.size() - 2);
  // Four rows or more fill the panel without measuring any of them.
  if (transfers * kRowEstimate >= kMaxTableHeight) return kMaxTableHeight;
  double sum = 0;
  for (const auto& element : elements_) sum += PelorinConversationCellView::heightOfCellForElement(*element);
  return std::min(sum, kMaxTableHeight);
}

// The table takes its new size at once, while the page around it moves there by animation. If the
// height is already the current one, no new animation is started.
void PelorinConversationViewController::resizeContentView() {
  const double height = tableHeight();
  table_view_->setGeometry(0, 0, kWidth, static_cast<int>(height));
  if (content_height() && *content_height() == height) return;
  animateContent_height(height);
}

// Fills the header from the user's present state. It runs at opening and again after each status
// or deletion notice for this user, so it has to set both the shown and the hidden state of the
// mark.
void PelorinConversationViewController::configurePersonView() {
  person_view_->setDelegate(this);
  if (!user_) return;
  QString name = user_->fullname();
  // The suffix becomes part of the name before it is measured, so it counts towards the width.
  if (user_->deleted()) name = pa_format(QStringLiteral("%@ (%@)"), {name, pa_localized("deleted")});
  person_view_->fullname()->setText(name);
  const QFontMetricsF metrics(*person_view_->fullname()->style().font);
  auto* status = static_cast<StatusMark*>(person_view_->online_status());
  if (user_->ghost() || user_->deleted()) {
    status->hide();
  } else {
    status->show();
    const bool online = user_->status();
    status->setImage(PAFunctions::imageNamed(
        online ? QStringLiteral("icon-status-online") : QStringLiteral("conversation-icon-status-offline"),
        QSizeF(kStatusSize, kStatusSize), devicePixelRatioF()));
    status->setToolTip(online ? pa_localized("Online") : pa_localized("Offline"));
  }
  // This comes last because it lays out the header, and the layout reads whether the mark is
  // hidden. Called earlier, it would centre the name for the previous state. Rounding up keeps a
  // fraction of a point from cutting the text short.
  person_view_->setNameWidth(
      std::min(std::ceil(metrics.horizontalAdvance(name)), PelorinConversationPersonView::kMaximumNameWidth));
}

void PelorinConversationViewController::disableTransferButton() {
  transfer_button_->setEnabled(false);
  transfer_button_->setToolTip(pa_localized("User no longer on Pelorin"));
}

// ---- Progress -------------------------------------------------------------------------------------

void PelorinConversationViewController::updateListOfRowsWithProgress() {
  // The list holds row positions and not transfers, so it has to be rebuilt after the model is
  // refilled or a row is inserted.
  rows_with_progress_.clear();
  for (qsizetype i = 0; i < elements_.size(); ++i) {
    const auto& transaction = elements_[i]->transaction();
    if (transaction && transaction->status() == PelorinTransactionStatusTransferring)
      rows_with_progress_.push_back(uint64_t(i));
  }
  // The timer runs only while some transfer is under way and the page is not being left.
  setUpdatorRunning(!rows_with_progress_.empty() && !changing_);
}

void PelorinConversationViewController::setUpdatorRunning(bool running) {
  if (running) {
    // A timer that is already running is kept, so repeated calls do not keep pushing its next tick
    // back.
    if (!progress_timer_.isActive()) {
      progress_timer_ = platform::clock()->repeating(kProgressInterval, [this] { updateProgress(); });
    }
  } else {
    progress_timer_.stop();
    progress_timer_ = {};
  }
}

void PelorinConversationViewController::updateProgress() {
  if (changing_) return;
  for (uint64_t row : rows_with_progress_) {
    // A stored position may lie beyond the model if that has become shorter since the list was
    // built.
    if (row >= static_cast<uint64_t>(elements_.size())) continue;
    // Rows out of sight have no cell, and none is made for them.
    if (auto* cell = cellForRow(static_cast<int>(row))) cell->updateProgress();
  }
}

// ---- Panel hooks ----------------------------------------------------------------------------------

void PelorinConversationViewController::observe(const char* name,
                                                std::function<void(const platform::Notification&)> handler) {
  // The returned registration is kept in observers_, and clearing that list is how the page stops
  // listening.
  observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name),
                                                                                 std::move(handler)));
}

void PelorinConversationViewController::viewActive() {
  PAViewController::viewActive();
  // The constructor has just built the model and the table when the page first becomes active, so
  // the first call skips this work. Later calls start again from the manager's current list.
  if (!initing_) {
    fillModel();
    table_view_->reloadData();
    updateListOfRowsWithProgress();
  }
  initing_ = false;
  // Old registrations are dropped before new ones are made; otherwise a second activation would
  // run each handler twice.
  observers_.clear();
  observe(PELORIN_USER_AVATAR_NOTIFICATION, [this](const auto& n) { avatarReceivedCallback(n); });
  observe(PELORIN_USER_STATUS_NOTIFICATION, [this](const auto& n) { userUpdated(n); });
  observe(PELORIN_USER_DELETED_NOTIFICATION, [this](const auto& n) { userDeleted(n); });
  observe(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, [this](const auto& n) { transactionAdded(n); });
  observe(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION, [this](const auto& n) { transactionUpdated(n); });
  if (user_) PelorinPeerTransactionManager::sharedInstance()->markTransactionsWithUserRead(*user_);
}

// Silences the page before it is replaced: no notifications, no progress ticks and no pending
// scroll. changing_ also turns away a transfer update or tick that still gets through.
void PelorinConversationViewController::aboutToChangeView() {
  observers_.clear();
  changing_ = true;
  setUpdatorRunning(false);
  platform::cancelDelayedCalls(this);
}

// ---- Notifications --------------------------------------------------------------------------------

void PelorinConversationViewController::avatarReceivedCallback(const platform::Notification& notification) {
  // The same id reader is used for user notifications as for transfers; here the id is compared
  // with the user's.
  if (!user_ || pelorin_notificationTransactionId(notification) != user_->id_()) return;
  const auto user = PelorinUserManager::sharedInstance()->userWithId(user_->id_());
  if (!user) return;
  const QImage avatar = user->avatar();
  for (int row = 0; row < elements_.size(); ++row) {
    const auto& transaction = elements_[row]->transaction();
    // Only rows sent by this user show the new picture; rows sent from this side keep theirs.
    if (!transaction || transaction->sender_id() != user->id_()) continue;
    if (auto* cell = cellForRow(row)) cell->updateAvatarWithImage(avatar);
  }
}

void PelorinConversationViewController::userUpdated(const platform::Notification& notification) {
  if (user_ && pelorin_notificationTransactionId(notification) == user_->id_()) configurePersonView();
}

void PelorinConversationViewController::userDeleted(const platform::Notification& notification) {
  if (!user_ || pelorin_notificationTransactionId(notification) != user_->id_()) return;
  configurePersonView();
  disableTransferButton();
}

// Adds a transfer with this user to the end of the list. Transfers with other users, ids the
// manager does not know and anything that arrives while the page is being left are ignored.
void PelorinConversationViewController::transactionAdded(const platform::Notification& notification) {
  if (changing_ || !user_) return;
  const auto transaction = PelorinPeerTransactionManager::sharedInstance()->transactionWithId(
      pelorin_notificationTransactionId(notification));
  if (!transaction || transaction->other_user_id() != user_->id_()) return;
  // The model built at opening may hold it already: the manager stores a transfer before it
  // announces it.
  const bool listed = std::any_of(elements_.begin(), elements_.end(), [&](const auto& element) {
    return element->transaction() && element->transaction()->id_() == transaction->id_();
  });
  if (listed) return;
  table_view_->beginUpdates();
  // The new row goes in front of the lower spacer. With three transfers there are five elements,
  // so it becomes row 4 and the spacer moves to row 5. The model changes between beginUpdates and
  // insertRows, so that the table's row count and rowCount agree when the update ends.
  const int row = static_cast<int>(elements_.size()) - 1;
  elements_.insert(row, PelorinConversationElement::initWithTransaction(transaction, self_id_));
  table_view_->insertRows(row, 1, PelorinTableView::RowAnimation::SlideDown);
  table_view_->endUpdates();
  resizeContentView();
  scrollLastRowAfterDelay();
  updateListOfRowsWithProgress();
}

void PelorinConversationViewController::scrollLastRowAfterDelay() {
  // The last row is looked up when the call runs, not when it is queued, so rows added in between
  // are counted. Passing this as the owner lets cancelDelayedCalls remove the call.
  platform::postToMainAfter(
      kScrollDelay, [this] { table_view_->scrollRowToVisible(table_view_->numberOfRows() - 1); }, this);
}

// Finds the row of a changed transfer by id and brings its cell and height up to date. A transfer
// that is not in the model is ignored.
void PelorinConversationViewController::transactionUpdated(const platform::Notification& notification) {
  if (changing_ || !user_) return;
  const auto transaction = PelorinPeerTransactionManager::sharedInstance()->transactionWithId(
      pelorin_notificationTransactionId(notification));
  if (!transaction || transaction->other_user_id() != user_->id_()) return;
  const auto it = std::find_if(elements_.begin(), elements_.end(), [&](const auto& element) {
    return element->transaction() && element->transaction()->id_() == transaction->id_();
  });
  if (it == elements_.end()) return;
  const int row = static_cast<int>(it - elements_.begin());
  auto* cell = cellForRow(row);
  if (!cell) {
    // Out of sight: the row is measured again when it comes into view.
    table_view_->noteHeightOfRowChanged(row);
    return;
  }
  cell->onTransactionModeChangeIsNew(true);
  table_view_->noteHeightOfRowChanged(row);
  updateListOfRowsWithProgress();
  // The element after the last transfer is the spacer, so with five elements the last transfer is
  // row 3 and 3 + 2 = 5. In that case the spacer is scrolled to, which keeps the bottom margin in
  // view.
  if (row + 2 == elements_.size()) {
    table_view_->scrollRowToVisible(static_cast<int>(elements_.size()) - 1);
  } else {
    table_view_->scrollRowToVisible(row);
  }
}

// ---- Buttons --------------------------------------------------------------------------------------

int PelorinConversationViewController::transferRowOf(QWidget* sender) const {
  // Maps a button to its transfer row and returns -1 for a spacer or an unknown widget. Callers
  // give up on a negative row before they index elements_.
  const int row = table_view_->rowForWidget(sender);
  // A button of a row on its way out has no row any more.
  if (row <= 0 || row >= elements_.size() - 1 || !elements_[row]->transaction()) return -1;
  return row;
}

// The meaning of the button follows the transfer's status at the time of the click: accept while
// it waits, resume while it is paused, and pause in every other status. The service callbacks are
// optional, and an empty one is skipped.
void PelorinConversationViewController::conversationCellViewTopButtonClicked(QWidget* sender) {
  const int row = transferRowOf(sender);
  if (row < 0) return;
  const auto& transaction = elements_[row]->transaction();
  switch (transaction->status()) {
    case PelorinTransactionStatusWaitingAccept: {
      // The destination is prepared before accepting, since the accepted transfer needs somewhere
      // to go. A refusal by the accept callback brings up the alert.
      if (services_.ensure_download_destination) services_.ensure_download_destination();
      if (services_.accept && !services_.accept(transaction)) showAcceptAlert();
      PelorinMetricsManager::sendMetric(PelorinMetricConversationAccept);
      break;
    }
    case PelorinTransactionStatusPaused:
      if (services_.resume) services_.resume(transaction);
      break;
    default:
      if (services_.pause) services_.pause(transaction);
      break;
  }
}

// Rejects a transfer that still waits for an answer. In any other status the click becomes a
// cancel, which looks up the row again and ignores transfers that are done.
void PelorinConversationViewController::conversationCellViewBottomButtonClicked(QWidget* sender) {
  const int row = transferRowOf(sender);
  if (row < 0) return;
  const auto& transaction = elements_[row]->transaction();
  if (transaction->status() == PelorinTransactionStatusWaitingAccept) {
    if (services_.reject) services_.reject(transaction);
    PelorinMetricsManager::sendMetric(PelorinMetricConversationReject);
  } else {
    conversationCellViewWantsCancel(sender);
  }
}

void PelorinConversationViewController::conversationCellViewWantsCancel(QWidget* sender) {
  const int row = transferRowOf(sender);
  if (row < 0) return;
  const auto& transaction = elements_[row]->transaction();
  if (transaction->done()) return;
  if (services_.cancel) services_.cancel(transaction);
  PelorinMetricsManager::sendMetric(PelorinMetricConversationCancel);
}

void PelorinConversationViewController::showAcceptAlert() {
  // Without a nested loop and without a parent: the panel may close, and this page go, while the
  // alert is up.
  auto* alert = new QMessageBox(QMessageBox::Warning, pa_localized("Unable to accept"),
                                pa_localized("Unable to accept"), QMessageBox::NoButton);
  alert->setInformativeText(pa_format(
      QStringLiteral("%@"),
      {pa_localized("Unable to accept the transaction. Please check you have sufficient free space")}));
  alert->addButton(pa_localized("OK"), QMessageBox::AcceptRole);
  alert->setTextFormat(Qt::PlainText);
  // The alert has no parent to delete it, so it deletes itself when it closes.
  alert->setAttribute(Qt::WA_DeleteOnClose);
  pa_prepareAlert(alert);
  alert_ = alert;
  alert->open();
}

void PelorinConversationViewController::conversationCellViewWantsShowFiles(
    PelorinConversationCellView* cell) {
  const int row = table_view_->rowForWidget(cell);
  if (row <= 0 || row >= elements_.size() - 1) return;
  // The flag is kept on the element because heights are measured from elements and createRow sets
  // up new cells from them. It has to change before the table is told to measure the row again.
  elements_[row]->setShowing_files(true);
  cell->showFiles();
  table_view_->noteHeightOfRowChanged(row);
  resizeContentView();
  // When the last transfer opens its files, the list scrolls to its end so that the added height
  // comes into view.
  if (row + 2 == elements_.size()) scrollLastRowAfterDelay();
}

void PelorinConversationViewController::conversationCellViewWantsHideFiles(
    PelorinConversationCellView* cell) {
  const int row = table_view_->rowForWidget(cell);
  if (row <= 0 || row >= elements_.size() - 1) return;
  elements_[row]->setShowing_files(false);
  cell->hideFiles();
  table_view_->noteHeightOfRowChanged(row);
  resizeContentView();
}

void PelorinConversationViewController::conversationCellBubbleViewGotClicked(PelorinConversationCellView*) {}

// ---- Back and send --------------------------------------------------------------------------------

void PelorinConversationViewController::shrinkThen(std::function<void()> then) {
  // Shrinks the page to nothing and then runs the given step. The step uses this page directly, so
  // the guard is tested just before it runs, in case the page has gone since the call was posted.
  animateContent_height(0, [this, then = std::move(then)] {
    // The delegate replaces and drops this page: not from inside the animation's end.
    platform::postToMain([guard = QPointer<PelorinConversationViewController>(this), then] {
      if (guard) then();
    });
  });
}

void PelorinConversationViewController::backButtonClicked() {
  shrinkThen([this] {
    if (delegate_) delegate_->conversationViewWantsBack(this);
  });
}

void PelorinConversationViewController::conversationPersonViewGotClick(PelorinConversationPersonView*) {
  backButtonClicked();
}

void PelorinConversationViewController::transferButtonClicked() {
  // The rows are hidden first, so they are not seen while the page shrinks.
  table_view_->hide();
  shrinkThen([this] {
    if (delegate_) delegate_->conversationView(this, user_);
    PelorinMetricsManager::sendMetric(PelorinMetricConversationSend);
  });
}
