/*
 * Stacks the mode switch, recipient search, note, file list and buttons in one panel, and hands
 * the finished request to a delegate. The delegate holds the file list, which is asked for anew
 * whenever it is needed. Changes of input lead to setSendButtonState, and changes of height to
 * animateHeights. checkInputs also stores note_text_ and recipient_list_, which doSend reads, so
 * it has to run first. heights_ is what is on screen and target_ is where the animation is
 * heading; new height requests start from target_ so that they keep earlier ones.
 */
#include "PelorinSend/PelorinSendViewController.h"

#include "PelorinSend/PAUserSearchViewController.h"
#include "PelorinSend/PelorinSearchBoxView.h"
#include "PelorinSend/PelorinSendButtonCell.h"

#include <PelorinApp/PALocalized.h>
#include <PelorinApp/PAPanelViews.h>
#include <PelorinApp/PelorinDropTarget.h>
#include <PelorinApp/PelorinMetricsManager.h>
#include <PelorinApp/PelorinQuotaManager.h>
#include <Vorn/PelorinAccountManager.h>
#include <Vorn/PelorinAccountUsageQuota.h>
#include <Vorn/PelorinDevice.h>
#include <Vorn/PelorinExternalAccountsManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinString.h>
#include <Vorn/PelorinUser.h>
#include <platform/MainThread.h>

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <vector>

namespace {

// The send button's room in the bar of buttons.
constexpr int kSendButtonMargin = 6;
constexpr int kSendButtonRightMargin = 10;

constexpr int32_t kCancelMetric = 15;
constexpr int32_t kSendCreateTransactionMetric = 16;
constexpr int32_t kSendCreateLinkMetric = 17;

// Puts `view` into `container`, filling it.
void pin(QWidget* container, QWidget* view) {
  auto* layout = new QVBoxLayout(container);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view);
}

// Users and devices are compared by id, so two objects for one user count as the same. Null
// pointers and empty recipients match nothing, not even each other. Text must be equal to the
// letter, case included.
bool sameRecipient(const PelorinRecipient& a, const PelorinRecipient& b) {
  // Equal indexes are what make the std::get calls below valid; on another alternative they would
  // throw.
  if (a.index() != b.index()) return false;
  if (const auto* user = std::get_if<std::shared_ptr<PelorinUser>>(&a))
    return *user && std::get<std::shared_ptr<PelorinUser>>(b) &&
           (*user)->id_() == std::get<std::shared_ptr<PelorinUser>>(b)->id_();
  if (const auto* device = std::get_if<std::shared_ptr<PelorinDevice>>(&a))
    return *device && std::get<std::shared_ptr<PelorinDevice>>(b) &&
           (*device)->id_() == std::get<std::shared_ptr<PelorinDevice>>(b)->id_();
  if (const auto* text = std::get_if<QString>(&a)) return *text == std::get<QString>(b);
  return false;
}

}  // namespace

PelorinSendLimits PelorinSendLimits::fromFramework() {
  PelorinSendLimits limits;
  auto account = PelorinAccountManager::sharedInstance();
  // Without a quota self_budget is not assigned here, and planSend reads an unset budget as no
  // limit. A quota whose remaining amount is unknown counts as 0, which is spent.
  if (auto quota = account->send_to_self_quota(); quota && quota->quota())
    limits.self_budget = quota->remaining().value_or(0);
  limits.transfer_size_limit = account->transfer_size_limit();
  limits.is_own_email = [](const QString& address) {
    return PelorinExternalAccountsManager::sharedInstance()->userEmail(address);
  };
  return limits;
}

PelorinSendViewController::Services PelorinSendViewController::Services::defaults() {
  Services services;
  services.showSendToSelfLimit = [] {
    PelorinQuotaManager::showWindowForSendToSelfLimit();
    if (auto state = PelorinStateManager::sharedInstance()) state->sendMetricSendToSelfLimit();
  };
  services.showTransferSizeLimit = [] { PelorinQuotaManager::showWindowForTransferSizeLimit(); };
  return services;
}

// A link needs only files. A send also needs at least one recipient, and each recipient typed as
// text must be an email address; rows picked from the search pass unchecked.
bool PelorinSendViewController::inputsGood(bool has_files, bool link_mode,
                                           const QList<PelorinTokenObject>& recipients) {
  if (!has_files) return false;
  if (link_mode) return true;
  if (recipients.isEmpty()) return false;
  for (const PelorinTokenObject& object : recipients) {
    if (const auto* text = std::get_if<QString>(&object); text && !pelorin_isEmail(*text)) return false;
  }
  return true;
}

// Turns the chosen recipients into a list without duplicates, or into the limit that stops the
// send. One recipient that is the sender's own stops the whole send once the budget is spent. The
// self limit is tested before the size, so it wins when both apply.
PelorinSendPlan PelorinSendViewController::planSend(const QList<PelorinTokenObject>& recipients,
                                                    const PelorinSendLimits& limits, uint64_t file_size) {
  // Only a budget of exactly 0 is spent; an unset one never is.
  const bool spent = limits.self_budget && *limits.self_budget == 0;
  const auto own = [&limits](const QString& address) {
    return limits.is_own_email && limits.is_own_email(address);
  };
  // Gathered here and copied into the plan's list in place at the end: a QList appended one
  // variant at a time moves a temporary, whose other alternatives g++ 12 at -O3 takes for reads of
  // uninitialized memory (-Wmaybe-uninitialized, a warning as error in the Release build).
  std::vector<PelorinRecipient> destinations;
  // A linear search keeps the first occurrence, so recipients stay in the order they were entered.
  const auto add = [&destinations](const PelorinRecipient& recipient) {
    for (const PelorinRecipient& known : destinations) {
      if (sameRecipient(known, recipient)) return;
    }
    destinations.push_back(recipient);
  };
  for (const PelorinTokenObject& object : recipients) {
    if (const auto* row = std::get_if<PelorinSearchRowModel>(&object)) {
      const PelorinRecipient& destination = row->destination();
      // A row leads back to the sender in three ways: an own email address, a device, whichever it
      // is, or a user marked as self.
      bool to_self = false;
      if (const auto* text = std::get_if<QString>(&destination)) to_self = own(*text);
      if (std::holds_alternative<std::shared_ptr<PelorinDevice>>(destination)) to_self = true;
      if (const auto* user = std::get_if<std::shared_ptr<PelorinUser>>(&destination))
        to_self = *user && (*user)->is_self();
      if (to_self && spent) return {PelorinSendPlan::Outcome::SendToSelfLimit, {}};
      // A row without a destination is left out and does not stop the others.
      if (!std::holds_alternative<std::monostate>(destination)) add(destination);
    } else if (const auto* text = std::get_if<QString>(&object)) {
      if (spent && own(*text)) return {PelorinSendPlan::Outcome::SendToSelfLimit, {}};
      add(*text);
    }
  }
  // A limit of 0 means none. Reaching the limit is already too much: with a limit of 100, a size
  // of 100 is refused and 99 passes.
  if (limits.transfer_size_limit != 0 && file_size >= limits.transfer_size_limit)
    return {PelorinSendPlan::Outcome::TransferSizeLimit, {}};
  PelorinSendPlan plan;
  plan.recipients = QList<PelorinRecipient>(destinations.cbegin(), destinations.cend());
  return plan;
}

// The search object is owned through search_, while the widgets belong to Qt's parent tree. The
// delegate may be null, so its uses are guarded.
PelorinSendViewController::PelorinSendViewController(PelorinSendViewProtocol* delegate,
                                                     std::unique_ptr<PAUserSearchViewController> search,
                                                     bool for_link, Services services)
    : delegate_(delegate), search_(std::move(search)), services_(std::move(services)), for_link_(for_link) {
  search_->setDelegate(this);
  note_ = new PelorinSendNoteViewController(this);
  files_ = new PelorinSendFilesViewController(this, services_.thumbnails);

  auto* main = new PAMainView;
  auto* layout = new QVBoxLayout(main);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  user_link_view_ = new PelorinSendUserLinkView(main);
  user_link_view_->setFixedHeight(PelorinSendUserLinkView::kHeight);
  search_view_ = new QWidget(main);
  note_view_ = new QWidget(main);
  files_view_ = new QWidget(main);
  pin(search_view_, search_->view());
  pin(note_view_, note_);
  pin(files_view_, files_);
  auto* buttons = new QWidget(main);
  buttons->setFixedHeight(static_cast<int>(kButtonsHeight));
  auto* buttons_layout = new QHBoxLayout(buttons);
  // The send button sits clear of the panel's right edge and of the bar's top and bottom.
  buttons_layout->setContentsMargins(0, kSendButtonMargin, kSendButtonRightMargin, kSendButtonMargin);
  buttons_layout->setSpacing(0);
  cancel_button_ = new QPushButton(pa_localized("Cancel"), buttons);
  cancel_button_->setFlat(true);
  cancel_button_->setCursor(Qt::PointingHandCursor);
  send_button_ = new PelorinSendButtonCell(buttons);
  buttons_layout->addWidget(cancel_button_, 1);
  buttons_layout->addWidget(send_button_);
  // The areas are stacked from top to bottom in this order. contentFor adds up the same five, so
  // an area added here has to be added there too.
  for (QWidget* area :
       {static_cast<QWidget*>(user_link_view_), search_view_, note_view_, files_view_, buttons})
    layout->addWidget(area);
  setMain_view(main);
  connect(send_button_, &QPushButton::clicked, this, [this] { sendButtonClicked(); });
  connect(cancel_button_, &QPushButton::clicked, this, [this] { cancelButtonClicked(); });
  setAcceptDrops(true);

  // Set-up once the areas are in place.
  user_link_view_->setDelegate(this);
  user_link_view_->setupViewForMode(for_link_ ? 1 : 0);
  if (for_link_) {
    setButtonTitle(pa_localized("GET A LINK"));
    // The delayed calls below carry `this` as their key, by which the destructor cancels them.
    send_button_->setToolTip(pa_localized("Get a link"));
    platform::postToMainAfter(
        kFocusDelay, [this] { noteFocus(); }, this);
  } else {
    setButtonTitle(pa_localized("SEND"));
    send_button_->setToolTip(pa_localized("Send to someone"));
    platform::postToMainAfter(
        kFocusDelay, [this] { recipientFocus(); }, this);
  }
  search_->setLink_mode(for_link_);
  // The recipient area starts collapsed to its box.
  heights_.search = collapsedSearchHeight();
  // Both start out equal, so the first request changes only the height it is about.
  target_ = heights_;
  applyHeights(heights_);
  setContent_height(contentFor(heights_));
  files_->updateWithFiles({});
  // This asks the delegate for its files while the constructor is still running, so the delegate
  // must be able to answer before it has received the finished object.
  setSendButtonState();
  platform::postToMainAfter(
      kLoadFilesDelay,
      [this] {
        // The list was drawn empty above and gets its real files only now, after kLoadFilesDelay.
        // The button is checked again with it.
        if (delegate_) files_->updateWithFiles(delegate_->sendViewWantsFileList(this));
        setSendButtonState();
      },
      this);
}

PelorinSendViewController::~PelorinSendViewController() {
  // The delayed calls capture `this`, so they must not outlive it.
  platform::cancelDelayedCalls(this);
  // Stopping before the end emits no finished signal, so callbacks waiting in pending_done_ do not
  // run during destruction.
  if (heights_animation_) heights_animation_->stop();
  // The search object is a member and is destroyed after this body; without a delegate it cannot
  // call back into a half-destroyed controller.
  search_->setDelegate(nullptr);
}

PAPageKind PelorinSendViewController::pageKind() const { return PAPageKind::Send; }

void PelorinSendViewController::setButtonTitle(const QString& title) {
  send_button_->setText(title);
  // The title width is rounded up so that a fraction of a pixel does not clip the last letter.
  send_button_->setFixedWidth(static_cast<int>(std::ceil(send_button_->titleWidth())) +
                              PelorinSendButtonCell::kTitlePadding);
}

void PelorinSendViewController::recipientFocus() {
  if (PelorinTokenField* field = search_->search_field()) {
    field->setFocus(Qt::OtherFocusReason);
    field->moveCursor(QTextCursor::End);
  }
}

void PelorinSendViewController::noteFocus() {
  note_->note_field()->setFocus(Qt::OtherFocusReason);
  // Moves the cursor to the end without selecting, so typing adds to the note instead of replacing
  // it.
  note_->note_field()->end(false);
}

// Besides answering whether sending is possible, this stores what doSend will send. Without files
// it returns before storing anything. In link mode recipient_list_ keeps its old value, which is
// harmless because doSend does not read it there.
bool PelorinSendViewController::checkInputs() {
  const QStringList files = delegate_ ? delegate_->sendViewWantsFileList(this) : QStringList();
  if (files.isEmpty()) return false;
  note_text_ = PelorinSendNoteViewController::cutToLimit(note_->note());
  const bool link_mode = user_link_view_->mode() != 0;
  if (link_mode) return true;
  recipient_list_ = search_->recipientList();
  return inputsGood(true, false, recipient_list_);
}

void PelorinSendViewController::setSendButtonState() { send_button_->setEnabled(checkInputs()); }

void PelorinSendViewController::filesUpdated() {
  if (delegate_) files_->updateWithFiles(delegate_->sendViewWantsFileList(this));
  setSendButtonState();
}

// Only passes the files on. The list on screen is refreshed when filesUpdated asks the delegate
// for it again.
void PelorinSendViewController::gotDroppedFiles(const QStringList& files) {
  if (delegate_) delegate_->sendView(this, files);
}

void PelorinSendViewController::sendButtonClicked() {
  // The check is repeated because the search view can ask to send without going through the
  // button, and because it refreshes the stored note and recipients.
  if (checkInputs()) doSend();
}

void PelorinSendViewController::searchViewGotWantsSend(PAUserSearchViewController*) { sendButtonClicked(); }

void PelorinSendViewController::doSend() {
  if (!delegate_) return;
  const QStringList files = delegate_->sendViewWantsFileList(this);
  // A link goes out before planSend is reached, so neither the self budget nor the transfer size
  // is tested here for links.
  if (user_link_view_->mode() != 0) {
    PelorinMetricsManager::sendMetric(kSendCreateLinkMetric);
    delegate_->sendView(this, files, note_text_);
    return;
  }
  // Limits are read at each send, so a budget used up since the panel opened is noticed. Without a
  // limits service the default limits apply.
  const PelorinSendLimits limits = services_.limits ? services_.limits() : PelorinSendLimits{};
  const uint64_t size = files_->file_size();
  const PelorinSendPlan plan = planSend(recipient_list_, limits, size);
  switch (plan.outcome) {
    case PelorinSendPlan::Outcome::SendToSelfLimit:
      if (services_.showSendToSelfLimit) services_.showSendToSelfLimit();
      return;
    case PelorinSendPlan::Outcome::TransferSizeLimit:
      if (services_.showTransferSizeLimit) services_.showTransferSizeLimit();
      // The metric is sent even when no window callback is set.
      if (auto state = PelorinStateManager::sharedInstance())
        state->sendMetricTransferSizeLimitWithTransferSize(size);
      return;
    case PelorinSendPlan::Outcome::Send:
      break;
  }
  // Counted only once both limits have been passed; a refused send does not reach this line.
  PelorinMetricsManager::sendMetric(kSendCreateTransactionMetric);
  delegate_->sendView(this, files, plan.recipients, note_text_);
}

// A missing box, or one whose height is still 0, falls back to kInitialSearchHeight. The result is
// also the mark by which other methods tell whether results are showing.
double PelorinSendViewController::collapsedSearchHeight() const {
  const PelorinSearchBoxView* box = search_->search_box_view();
  const int height = box ? box->height() : 0;
  return height > 0 ? height : kInitialSearchHeight;
}

// The note's height counts only while note_alpha is above 0, matching applyHeights, which hides
// the note at 0.
double PelorinSendViewController::contentFor(const Heights& heights) const {
  const bool note_shows = heights.note_alpha > 0;
  return PelorinSendUserLinkView::kHeight + heights.search + (note_shows ? heights.note : 0) + heights.files +
         kButtonsHeight;
}

void PelorinSendViewController::applyHeights(const Heights& heights) {
  // The exact values are kept and only the widgets get rounded ones, so an interrupted animation
  // continues without rounding error.
  heights_ = heights;
  search_view_->setFixedHeight(static_cast<int>(std::lround(heights.search)));
  note_view_->setFixedHeight(static_cast<int>(std::lround(heights.note)));
  note_view_->setVisible(heights.note_alpha > 0);
  files_view_->setFixedHeight(static_cast<int>(std::lround(heights.files)));
}

// Moves the areas to `to` and runs `done` at the end. With keep_content the panel's content height
// follows each step; otherwise it is left alone.
void PelorinSendViewController::animateHeights(const Heights& to, bool keep_content,
                                               std::function<void()> done) {
  // A new request carries what a running one still had to reach, and that one's completion runs
  // when the new one ends.
  if (heights_animation_) {
    QVariantAnimation* running = std::exchange(heights_animation_, nullptr);
    // A stop before the end emits no finished signal. The old callbacks therefore stay in
    // pending_done_ until the new animation finishes.
    running->stop();
  }
  target_ = to;
  if (done) pending_done_.push_back(std::move(done));
  // Starting from the heights on screen, not from the old target, avoids a jump when an animation
  // is interrupted.
  const Heights from = heights_;
  auto* animation = new QVariantAnimation(this);
  heights_animation_ = animation;
  animation->setDuration(kHeightAnimation);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  // While the note fades in it is shown from the start; while it fades out, until the end.
  Heights shown = from;
  shown.note_alpha = std::max(from.note_alpha, to.note_alpha);
  connect(animation, &QVariantAnimation::valueChanged, this,
          [this, from, to, shown, keep_content](const QVariant& v) {
            const double t = v.toDouble();
            Heights now;
            // Linear steps: from 50 to 150, t = 0.5 gives 100.
            now.search = from.search + (to.search - from.search) * t;
            now.note = from.note + (to.note - from.note) * t;
            now.files = from.files + (to.files - from.files) * t;
            now.note_alpha = shown.note_alpha;
            applyHeights(now);
            // A note that is on its way out is still drawn, but its height is left out of the
            // content height from the first step. Passing alpha 0 to contentFor does this.
            if (keep_content)
              setContent_height(
                  contentFor(to.note_alpha > 0 ? now : Heights{now.search, now.note, now.files, 0}));
          });
  connect(animation, &QVariantAnimation::finished, this, [this, to, keep_content] {
    // The animation deletes itself when it stops, so the pointer is cleared first. That also lets
    // a callback below start a new animation.
    heights_animation_ = nullptr;
    applyHeights(to);
    if (keep_content) setContent_height(contentFor(to));
    // The list is emptied before the callbacks run, so one that queues another callback does not
    // change the list being walked.
    for (auto& done : std::exchange(pending_done_, {})) done();
  });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// With results showing, only the search area collapses; otherwise the files and note areas move to
// their cancel heights. Either way the delegate hears of the cancel after the animation, while the
// metric is sent at once.
void PelorinSendViewController::cancelButtonClicked() {
  const double collapsed = collapsedSearchHeight();
  Heights to = target_;
  // The target is compared, not the height on screen, so results already on their way to
  // collapsing count as collapsed.
  const bool results_showing = target_.search > collapsed;
  if (results_showing) {
    to.search = collapsed;
  } else {
    // Clearing the content height goes with passing false for keep_content below; otherwise the
    // first step would set it again.
    clearContent_height();
    to.files = kCancelFilesHeight;
    to.note = kCancelNoteHeight;
  }
  animateHeights(to, results_showing, [this] {
    if (delegate_) delegate_->sendViewWantsCancel(this);
  });
  PelorinMetricsManager::sendMetric(kCancelMetric);
}

// Returns true while the search area is still to shrink, and false once it is collapsed and a
// close has been posted.
bool PelorinSendViewController::searchViewGotEscapePressedShrink(PAUserSearchViewController*) {
  if (target_.search != collapsedSearchHeight()) return true;
  // Posted with no delay instead of called, so the search view's callback has returned before the
  // delegate closes anything.
  platform::postToMainAfter(
      std::chrono::milliseconds(0),
      [this] {
        if (delegate_) delegate_->sendViewWantsClose(this);
      },
      this);
  PelorinMetricsManager::sendMetric(kCancelMetric);
  return false;
}

void PelorinSendViewController::searchView(PAUserSearchViewController*, double height) {
  // A repeated height is ignored, so it does not restart the animation.
  if (height == last_search_height_) return;
  last_search_height_ = height;
  Heights to = target_;
  to.search = height;
  // Cancelling may have left kCancelNoteHeight in the target, so the full height is set again each
  // time.
  to.note = kNoteHeight;
  // The note gives way to the results: with a collapsed height of 40, a height of 200 hides it and
  // 40 shows it again.
  to.note_alpha = height > collapsedSearchHeight() ? 0 : 1;
  animateHeights(to, true);
}

void PelorinSendViewController::searchViewInputsChanged(PAUserSearchViewController*) { setSendButtonState(); }

void PelorinSendViewController::searchViewWantsLoseFocus(PAUserSearchViewController*) { noteFocus(); }

void PelorinSendViewController::gotUserClick(PelorinSendUserLinkView*) {
  // The mode comes first because setSendButtonState, through checkInputs, decides by it whether
  // recipients are needed.
  user_link_view_->setMode(0);
  setButtonTitle(pa_localized("SEND"));
  send_button_->setToolTip(pa_localized("Send"));
  search_->setLink_mode(false);
  if (PelorinTokenField* field = search_->search_field()) field->setFocus(Qt::OtherFocusReason);
  setSendButtonState();
}

void PelorinSendViewController::gotLinkClick(PelorinSendUserLinkView*) {
  // The mode must change before noteFocus: the focus comes back through noteViewGotFocus, which
  // touches the search area only in mode 0.
  user_link_view_->setMode(1);
  setButtonTitle(pa_localized("GET A LINK"));
  send_button_->setToolTip(pa_localized("Get a Link"));
  search_->setLink_mode(true);
  noteFocus();
  setSendButtonState();
}

void PelorinSendViewController::noteViewWantsLoseFocus(PelorinSendNoteViewController*) {
  // In link mode no recipients are needed, so Tab leaves the focus in the note.
  if (user_link_view_->mode() != 0) return;
  recipientFocus();
  search_->showResults();
}

void PelorinSendViewController::noteViewGotFocus(PelorinSendNoteViewController*) {
  if (user_link_view_->mode() == 0) search_->fixClipView();
}

void PelorinSendViewController::noteView(PelorinSendNoteViewController*, const QStringList& files) {
  gotDroppedFiles(files);
}

void PelorinSendViewController::fileList(PelorinSendFilesViewController*, int64_t index) {
  if (delegate_) delegate_->sendView(this, index);
  // The delegate may have changed its files in answer to the index, so the button is checked
  // again.
  setSendButtonState();
}

void PelorinSendViewController::fileList(PelorinSendFilesViewController*, double height) {
  if (height == last_files_height_) return;
  last_files_height_ = height;
  Heights to = target_;
  to.files = height;
  // If cancelling has cleared the content height, it stays cleared; a new file list height must
  // not bring it back.
  animateHeights(to, content_height().has_value());
}

void PelorinSendViewController::fileListGotAddFilesClicked(PelorinSendFilesViewController*) {
  if (delegate_) delegate_->sendViewWantsOpenFileDialogBox(this);
}

void PelorinSendViewController::fileList(PelorinSendFilesViewController*, const QStringList& files) {
  gotDroppedFiles(files);
}

void PelorinSendViewController::aboutToChangeView() {
  files_->stopCalculatingFileSize();
  // A tooltip is a window of its own and could otherwise stay up over the next view.
  QToolTip::hideText();
  search_->aboutToChangeView();
}

void PelorinSendViewController::dragEnterEvent(QDragEnterEvent* event) {
  if (PelorinDropTarget::localFiles(event->mimeData()).isEmpty()) {
    // An ignored drag is offered to the parent widget instead.
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

// The files are read from the drop itself, since nothing is remembered from the drag entering.
// They take the same path as files dropped on the note or the list.
void PelorinSendViewController::dropEvent(QDropEvent* event) {
  const QStringList files = PelorinDropTarget::localFiles(event->mimeData());
  if (files.isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  gotDroppedFiles(files);
}
