/*
 * Builds the recipient picker of a send view, a box with a token field above a list of search
 * results, and answers the field as its delegate. The recipients live in the field's own value:
 * methods here take a copy, change it and set it back, and a plain string at its end is the text
 * being typed. A text change goes to handleInputFieldChange, which starts a delayed search, or for
 * an email address holds off until Return or a repeated notice makes it a token. Heights pass
 * through sendHeight, which sizes the table and the view before it tells the delegate. Delayed
 * calls carry the controller as their tag, so they can be cancelled before the private state goes.
 */
#include "PAUserSearchViewControllerPrivate.h"

#include "SendStyle.h"

#include <PelorinSend/PelorinTokenAttachmentCell.h>

#include <PelorinApp/PAFunctions.h>
#include <PelorinApp/PALocalized.h>
#include <PelorinApp/PelorinMetricsManager.h>

#include <platform/MainThread.h>

#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinString.h>
#include <Vorn/PelorinUser.h>

#include <QMimeData>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// The box and what lies in it.
constexpr int box_width = 320;
// Both field layouts are centred in this height: 13 + 18 + 13 and 9 + 26 + 9 each make 44, so a
// change here needs new y values below.
constexpr int box_height = 44;
constexpr int field_x = 35;
constexpr int field_width = 265;
constexpr int field_y_plain = 13;
constexpr int field_height_plain = 18;
constexpr int field_y_tokens = 9;
constexpr int field_height_tokens = 26;
constexpr int label_x = 12;
// Same x as the label, because the spinner takes the label's place while a search is loading.
constexpr int spinner_x = 12;
constexpr int link_icon_x = 8;
constexpr int link_icon_size = 24;
// The icon ends at 8 + 24 = 32, which leaves 3 before the text.
constexpr int link_text_x = 35;
constexpr double placeholder_size = 12;
constexpr double label_size = 12;
constexpr unsigned placeholder_grey = 164;

// Counted from the latest change, as each change cancels the call before it: keys at 0, 150 and
// 300 ms give one search, at 500 ms.
constexpr auto search_delay = std::chrono::milliseconds(200);  // 0.2 s, as a float it is 200.000003 ms

// Cuts spaces and tabs at the front and keeps those at the end, so "  ann " becomes "ann ". Text
// made of blanks alone becomes empty, which the caller treats as nothing to search for.
QString trimLeadingWhitespace(const QString& text) {
  qsizetype start = 0;
  while (start < text.size() && (text.at(start) == QLatin1Char(' ') || text.at(start) == QLatin1Char('\t')))
    ++start;
  return text.mid(start);
}

// False for a row, even one built from an address, since a row is not a string.
bool isEmailText(const PelorinTokenObject& object) {
  const auto* text = std::get_if<QString>(&object);
  return text && pelorin_isEmail(*text);
}

}  // namespace

PAUserSearchViewController::PAUserSearchViewController() : d(std::make_unique<Private>()) {
  // Set before anything else, because Private reaches the controller through q for its tag, its
  // layout and its delegate calls.
  d->q = this;
  d->view = new QWidget;
  // Qt no longer clears the background before painting, so the box and the table have to cover the
  // whole view; sendHeight keeps its height to the sum of the two.
  d->view->setAttribute(Qt::WA_OpaquePaintEvent);
  auto* layout = new QVBoxLayout(d->view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  d->search_box_view = new PelorinSearchBoxView(d->view);
  d->search_box_view->setFixedHeight(box_height);
  d->search_box_view->setMinimumWidth(box_width);
  layout->addWidget(d->search_box_view);

  d->search_label = new QLabel(pa_localized("To:"), d->search_box_view);
  d->search_label->setFont(send_style::helvetica(label_size));
  d->search_label->setStyleSheet(QString());
  d->search_label->adjustSize();
  d->search_label->move(label_x, (box_height - d->search_label->height()) / 2);

  d->search_spinner = new PelorinSearchSpinner(d->search_box_view);
  d->search_spinner->move(spinner_x, (box_height - d->search_spinner->height()) / 2);
  d->search_spinner->hide();

  d->link_icon = new QLabel(d->search_box_view);
  d->link_icon->setPixmap(QPixmap::fromImage(PAFunctions::imageNamed(QStringLiteral("send-icon-link-mode"),
                                                                     QSizeF(link_icon_size, link_icon_size),
                                                                     d->view->devicePixelRatioF())));
  d->link_icon->setGeometry(link_icon_x, (box_height - link_icon_size) / 2, link_icon_size, link_icon_size);
  d->link_icon->hide();
  d->link_text = new QLabel(pa_localized("Anyone with the link can download your files"), d->search_box_view);
  d->link_text->setFont(send_style::helvetica(label_size));
  d->link_text->adjustSize();
  d->link_text->move(link_text_x, (box_height - d->link_text->height()) / 2);
  d->link_text->hide();

  d->search_field = new PelorinTokenField(d->search_box_view);
  d->search_field->setTokenDelegate(d.get());
  d->search_field->setFont(send_style::helvetica(placeholder_size));
  QPalette palette = d->search_field->palette();
  palette.setColor(QPalette::PlaceholderText, PelorinColor::colorWithGray(placeholder_grey));
  palette.setColor(QPalette::Base, Qt::white);
  d->search_field->setPalette(palette);
  d->search_field->setPlaceholder(pa_localized("Send by email or search your contacts..."));

  d->results_model = new PelorinSearchResultsModel(&d->search_results, this);
  d->table_view = new PelorinSearchResultsView(d->results_model, d->view);
  d->table_view->setCellDelegate(d.get());
  d->table_view->setClickHandler([this](qsizetype row) { d->tableViewAction(row); });
  // Starts closed; sendHeight is what opens it.
  d->table_view->setFixedHeight(0);
  layout->addWidget(d->table_view);
  connect(d->table_view->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { d->tableDidScroll(); });

  d->search_controller = std::make_unique<PelorinSearchController>(d.get());
  // The observer calls Private directly, so it has to be reset before d is destroyed.
  Private* p = d.get();
  d->avatar_observer = platform::NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(PELORIN_USER_AVATAR_NOTIFICATION),
      [p](const platform::Notification& notification) { p->avatarCallback(notification); });

  // As the interface loads: no no-results row, the table updated.
  d->no_results = false;
  d->updateResultsTable();
  fixClipView();
}

// First stops what could still call back (observer, delayed calls, animation, search), then
// unhooks Private from the widgets, and deletes the view with its child widgets last. Private
// stays whole throughout, as d is destroyed after this body.
PAUserSearchViewController::~PAUserSearchViewController() {
  d->avatar_observer.reset();
  platform::cancelDelayedCalls(this);
  // A separate group, tagged with the address of the list: cancelling the controller's calls
  // leaves these waiting.
  platform::cancelDelayedCalls(&d->search_results);
  if (d->centring) d->centring->stop();
  d->search_controller.reset();
  d->search_field->setTokenDelegate(nullptr);
  d->table_view->setCellDelegate(nullptr);
  d->table_view->setClickHandler(nullptr);
  // The composer may still hold the view in its layout; it goes with the controller.
  delete d->view;
}

// Not owned, and may be null: the calls made through it here check first.
void PAUserSearchViewController::setDelegate(PAUserSearchViewProtocol* delegate) { d->delegate = delegate; }
PAUserSearchViewProtocol* PAUserSearchViewController::delegate() const { return d->delegate; }

void PAUserSearchViewController::addUser(const std::shared_ptr<PelorinUser>& user) {
  if (!user) return;
  QList<PelorinTokenObject> value = d->search_field->value();
  // A string at the end is half-typed text, which the chosen user replaces.
  if (!value.isEmpty() && std::holds_alternative<QString>(value.last())) value.removeLast();
  std::optional<PelorinSearchRowModel> row;
  // Prefers the row already in the results for this user and builds a new one if there is none.
  // Rows without a user give null and are passed over.
  for (qsizetype r = 0; r < d->search_results.size(); ++r) {
    const auto& candidate = d->search_results.userOf(r);
    if (candidate && candidate->isEqual(*user)) {
      row = d->search_results.at(r);
      break;
    }
  }
  value.append(row ? *row : PelorinSearchRowModel::rowModelWithUser(user));
  d->search_field->setValue(value);
  d->inputsChanged();
  d->token_count = value.size();
  // Shares the controller's tag with the delayed search, so a text change within the 200 ms
  // cancels this caret move.
  platform::postToMainAfter(
      search_delay, [p = d.get()] { p->cursorAtEndOfSearchBox(); }, this);
}

// May end in a plain string, the text still being typed, so callers have to tell rows from
// strings.
QList<PelorinTokenObject> PAUserSearchViewController::recipientList() const {
  return d->search_field->value();
}

void PAUserSearchViewController::setLink_mode(bool link_mode) {
  // Set before the sizes are worked out, because sendHeight reads it and keeps the table at 0 in
  // link mode. The field's value is left alone, so earlier recipients are there again when the
  // mode ends.
  d->link_mode = link_mode;
  d->search_spinner->stopAnimation();
  d->search_spinner->hide();
  d->search_field->setEnabled(!link_mode);
  d->search_field->setVisible(!link_mode);
  d->table_view->setVisible(!link_mode);
  d->search_label->setVisible(!link_mode);
  d->link_icon->setVisible(link_mode);
  d->link_text->setVisible(link_mode);
  d->search_box_view->setLink_mode(link_mode);
  if (link_mode) {
    d->sendHeight(d->boxHeight());
  } else {
    d->updateResultsTable();
    fixClipView();
  }
}

bool PAUserSearchViewController::link_mode() const { return d->link_mode; }

// Ends whatever could call back later: the search, the avatar notices and both groups of delayed
// calls. Recipients and rows stay as they are.
void PAUserSearchViewController::aboutToChangeView() {
  d->search_controller->cancelCallbacks();
  d->avatar_observer.reset();
  platform::cancelDelayedCalls(this);
  platform::cancelDelayedCalls(&d->search_results);
}

void PAUserSearchViewController::fixClipView() {
  const QList<PelorinTokenObject> value = d->search_field->value();
  // The first entry decides: a row there means the taller token layout, while an empty value or a
  // string there means the plain one.
  const bool plain = value.isEmpty() || std::holds_alternative<QString>(value.first());
  // The field is in no layout, so its place is set by hand and this has to run after changes that
  // add the first token or remove the last.
  d->search_field->setGeometry(field_x, plain ? field_y_plain : field_y_tokens, field_width,
                               plain ? field_height_plain : field_height_tokens);
  d->search_field->setLineHeight(plain ? field_height_plain : field_height_tokens);
}

void PAUserSearchViewController::showResults() { d->sendHeight(height()); }

double PAUserSearchViewController::height() const { return d->boxHeight() + d->tableHeight(); }

QWidget* PAUserSearchViewController::view() { return d->view; }
PelorinTokenField* PAUserSearchViewController::search_field() { return d->search_field; }
PelorinSearchBoxView* PAUserSearchViewController::search_box_view() { return d->search_box_view; }
const PelorinSearchRowList& PAUserSearchViewController::search_results() const { return d->search_results; }
qsizetype PAUserSearchViewController::hover_row() const { return d->hover_row; }
qsizetype PAUserSearchViewController::last_device() const { return d->last_device; }
qsizetype PAUserSearchViewController::last_user() const { return d->last_user; }
bool PAUserSearchViewController::no_results() const { return d->no_results; }
bool PAUserSearchViewController::search_email() const { return d->search_email; }
PelorinSearchController* PAUserSearchViewController::search_controller() const {
  return d->search_controller.get();
}

// Token side.

double PAUserSearchViewController::Private::boxHeight() const { return search_box_view->height(); }

// Takes the total height, box included. With the box at 44, a height of 120 gives a table of 76
// and a view of 120; a height of 44 closes the table.
void PAUserSearchViewController::Private::sendHeight(double height) {
  // The area shows what it asks the composer for: the box alone collapses the table.
  const int table = link_mode ? 0 : std::max(0, int(height - boxHeight()));
  table_view->setFixedHeight(table);
  view->setFixedHeight(int(boxHeight()) + table);
  // Told last, so the delegate finds the widgets already at their new size.
  if (delegate) delegate->searchView(q, height);
}

void PAUserSearchViewController::Private::inputsChanged() {
  if (delegate) delegate->searchViewInputsChanged(q);
}

// Looks at the last entry alone. If that is a token there is no typed text, and the empty result
// ends the search.
QString PAUserSearchViewController::Private::currentSearchString() const {
  const QList<PelorinTokenObject> value = search_field->value();
  if (value.isEmpty()) return {};
  const auto* text = std::get_if<QString>(&value.last());
  return text ? trimLeadingWhitespace(*text) : QString();
}

// Drops every delayed call tagged with the controller, so waiting caret and layout updates go
// along with the search.
void PAUserSearchViewController::Private::cancelLastSearchOperation() { platform::cancelDelayedCalls(q); }

void PAUserSearchViewController::Private::handleInputFieldChange() {
  cancelLastSearchOperation();
  if (!metric_search_used) {
    PelorinMetricsManager::sendMetric(PelorinMetricSendViewSearchInput);
    metric_search_used = true;
  }
  const QString text = currentSearchString();
  // A new address differs from last_search, so it takes the address branch below and is stored at
  // the end. A second notice with the same text then lands here.
  if (pelorin_isEmail(text) && text == last_search) {
    // The field turned the typed address into a token.
    addElement(PelorinSearchRowModel::rowModelWithEmail(text));
    // Forgotten so that the same address typed again starts afresh and is not made a token at its
    // first notice.
    last_search.clear();
    return;
  }
  if (text.isEmpty()) {
    search_controller->emptyResults();
    searchLoading(false);
    updateResultsTable();
    q->fixClipView();
  } else if (pelorin_isEmail(text)) {
    // Lets Return turn the address into a recipient; no search is started for it.
    search_email = true;
    searchLoading(false);
    updateResultsTable();
    inputsChanged();
  } else {
    search_email = false;
    doDelayedSearch(text);
  }
  // Every change is reported (not only a shrinking count), so the composer's send button
  // always follows the recipients.
  inputsChanged();
  token_count = search_field->objectCount();
  last_search = text;
}

void PAUserSearchViewController::Private::doDelayedSearch(const QString& text) {
  platform::postToMainAfter(
      search_delay, [this, text] { doSearchNow(text); }, q);
  // The spinner shows from the keystroke on, before the delay has passed.
  searchLoading(true);
}

void PAUserSearchViewController::Private::doSearchNow(const QString& text) {
  cancelLastSearchOperation();
  search_controller->searchWithString(text);
}

void PAUserSearchViewController::Private::searchLoading(bool loading) {
  // Link mode keeps the label hidden even when loading ends.
  search_label->setHidden(loading || link_mode);
  search_spinner->setVisible(loading);
  if (loading) {
    search_spinner->startAnimation();
  } else {
    search_spinner->stopAnimation();
  }
}

bool PAUserSearchViewController::Private::valueContains(const PelorinTokenObject& object) const {
  for (const auto& existing : search_field->value())
    if (pelorinTokenObjectsEqual(existing, object)) return true;
  return false;
}

void PAUserSearchViewController::Private::addElement(const PelorinSearchRowModel& row) {
  QList<PelorinTokenObject> value = search_field->value();
  // Typed text counts as an entry too. With a limit of 10, nine entries take one more; at ten the
  // call returns and leaves the text and the results as they were.
  if (value.size() > max_objects - 1) return;
  if (!value.isEmpty() && std::holds_alternative<QString>(value.last())) value.removeLast();
  value.append(row);
  search_field->setValue(value);
  // The first token moves the field from the plain layout to the token one.
  q->fixClipView();
  inputsChanged();
  token_count = value.size();
  clearResults();
}

void PAUserSearchViewController::Private::removeElement(const PelorinSearchRowModel& row) {
  QList<PelorinTokenObject> value = search_field->value();
  // Removes every row equal to this one; strings, and so the typed text, are kept.
  value.removeIf([&row](const PelorinTokenObject& object) {
    const auto* existing = std::get_if<PelorinSearchRowModel>(&object);
    return existing && existing->isEqual(row);
  });
  search_field->setValue(value);
  q->fixClipView();
  token_count = value.size();
  inputsChanged();
  if (value.isEmpty()) search_controller->emptyResults();
}

void PAUserSearchViewController::Private::clearResults() {
  searchLoading(false);
  no_results = false;
  // The list is emptied before the model reloads, and the rows still to come are forgotten with
  // it.
  dropRows();
  results_model->reload(PelorinSearchResultsModel::Kind::results, {}, -1, -1);
  sendHeight(boxHeight());
  if (search_field->objectCount() == 0) search_field->setFocus();
}

void PAUserSearchViewController::Private::cursorAtEndOfSearchBox() {
  search_field->moveCaretToEnd();
  q->fixClipView();
}

// Returns the part of the offered objects that may become tokens: rows and email addresses,
// without repeats. Other text is left out.
QList<PelorinTokenObject> PAUserSearchViewController::Private::tokenFieldShouldAddObjects(
    PelorinTokenField*, const QList<PelorinTokenObject>& objects, qsizetype index) {
  if (index >= max_objects) return {};
  const QList<PelorinTokenObject> value = search_field->value();
  QList<PelorinTokenObject> kept;
  for (const auto& object : objects) {
    // Catches repeats within the offered list itself; the count further down catches those already
    // in the field.
    if (std::any_of(kept.begin(), kept.end(),
                    [&](const auto& k) { return pelorinTokenObjectsEqual(k, object); }))
      continue;
    // The offered text is still in the value while it is tokenised: twice means already a token.
    const auto occurrences = std::count_if(
        value.begin(), value.end(), [&](const auto& v) { return pelorinTokenObjectsEqual(v, object); });
    // One occurrence is the offered text itself, so it passes; two mean that an equal token stands
    // beside it.
    if (occurrences > 1) continue;
    if (std::holds_alternative<PelorinSearchRowModel>(object) || isEmailText(object)) kept.append(object);
  }
  return kept;
}

QString PAUserSearchViewController::Private::tokenFieldDisplayStringForRepresentedObject(
    PelorinTokenField*, const PelorinTokenObject& object) {
  if (const auto* row = std::get_if<PelorinSearchRowModel>(&object)) return row->fullname();
  // Throws if the object is neither a row nor a string, so a further kind of token object needs
  // its own branch here and in the attachment cell.
  return std::get<QString>(object);
}

PelorinTokenStyle PAUserSearchViewController::Private::tokenFieldStyleForRepresentedObject(
    PelorinTokenField*, const PelorinTokenObject& object) {
  // Unfinished text stays plain, while rows and complete addresses are drawn as tokens.
  if (std::holds_alternative<QString>(object) && !isEmailText(object)) return PelorinTokenStyle::plainText;
  return PelorinTokenStyle::token;
}

bool PAUserSearchViewController::Private::tokenFieldHasMenuForRepresentedObject(PelorinTokenField*,
                                                                                const PelorinTokenObject&) {
  return false;
}

QStringList PAUserSearchViewController::Private::tokenFieldReadFromPasteboard(PelorinTokenField*,
                                                                              const QMimeData* pasteboard) {
  if (!pasteboard || !pasteboard->hasText()) return {};
  // The whole text goes in as one string, without splitting at commas or line breaks.
  return {pasteboard->text()};
}

bool PAUserSearchViewController::Private::tokenFieldWriteRepresentedObjects(PelorinTokenField*,
                                                                            const QList<PelorinTokenObject>&,
                                                                            QMimeData*) {
  return false;
}

PelorinTokenAttachmentCell PAUserSearchViewController::Private::tokenFieldAttachmentCellForRepresentedObject(
    PelorinTokenField*, const PelorinTokenObject& object) {
  if (const auto* row = std::get_if<PelorinSearchRowModel>(&object))
    return PelorinTokenAttachmentCell(row->fullname(), row->avatar());
  const QString& text = std::get<QString>(object);
  // Addresses share an avatar made from "@"; other text gets one made from itself.
  return PelorinTokenAttachmentCell(
      text, PAFunctions::makeAvatarFor(pelorin_isEmail(text) ? QStringLiteral("@") : text));
}

void PAUserSearchViewController::Private::tokenFieldWillBecomeFirstResponder(PelorinTokenField*) {
  if (search_field->objectCount() == 0) search_controller->emptyResults();
}

// Returns true when the command has been dealt with here and false when it has not.
bool PAUserSearchViewController::Private::tokenFieldDoCommand(PelorinTokenField*, EditCommand command) {
  switch (command) {
    case EditCommand::deleteBackward: {
      const int p = search_field->selectedLocation();
      const QList<PelorinTokenObject> value = search_field->value();
      // The caret location serves as an index into the entries: at 2 the entry before it is
      // value.at(1), and at 0 there is none.
      if (p == 0 || p > value.size()) return false;
      // Points into the local copy of the value, so it stays valid while removeElement sets a new
      // one.
      const auto* row = std::get_if<PelorinSearchRowModel>(&value.at(p - 1));
      if (!row) return false;
      removeElement(*row);
      return true;
    }
    case EditCommand::insertNewline: {
      const QString text = currentSearchString();
      // A typed address goes ahead of the highlighted row. The text is tested again because
      // emptying the field leaves search_email as it was.
      if (search_email && pelorin_isEmail(text)) {
        addElement(PelorinSearchRowModel::rowModelWithEmail(text));
        // Waits for a later turn of the event loop, so the caret moves after this command has
        // finished.
        platform::postToMainAfter(
            std::chrono::milliseconds(0), [this] { cursorAtEndOfSearchBox(); }, q);
      } else if (hover_row >= 0 && hover_row < search_results.size()) {
        // A copy, because addElement ends by dropping the rows it came from.
        const PelorinSearchRowModel row = search_results.at(hover_row);
        if (!valueContains(row)) addElement(row);
        platform::postToMainAfter(
            std::chrono::milliseconds(0), [this] { cursorAtEndOfSearchBox(); }, q);
      }
      inputsChanged();
      return true;
    }
    case EditCommand::moveDown:
      moveTableSelectionBy(1);
      return true;
    case EditCommand::moveUp:
      moveTableSelectionBy(-1);
      return true;
    case EditCommand::insertTab:
    case EditCommand::insertBacktab: {
      // Tab also takes the highlighted row, if there is one and it is not yet chosen, before focus
      // moves on. An empty list fails the range check.
      if (hover_row >= 0 && hover_row < search_results.size()) {
        const PelorinSearchRowModel row = search_results.at(hover_row);
        if (!valueContains(row)) addElement(row);
      }
      if (delegate) delegate->searchViewWantsLoseFocus(q);
      sendHeight(boxHeight());
      platform::postToMainAfter(
          std::chrono::milliseconds(0), [this] { q->fixClipView(); }, q);
      return true;
    }
    case EditCommand::cancelOperation: {
      // The delegate decides whether Escape closes the list. Without one, or if it declines, the
      // key is used up and nothing changes.
      if (!delegate || !delegate->searchViewGotEscapePressedShrink(q)) return true;
      sendHeight(boxHeight());
      searchLoading(false);
      no_results = false;
      dropRows();
      results_model->reload(PelorinSearchResultsModel::Kind::results, {}, -1, -1);
      // Unlike clearResults, which may focus the field, this takes the focus away; the recipients
      // and typed text stay.
      search_field->clearFocus();
      q->fixClipView();
      return true;
    }
  }
  return false;
}

void PAUserSearchViewController::Private::tokenFieldTextDidChange(PelorinTokenField*) {
  PelorinSearchResultsView::setPointerHidden(true);
  handleInputFieldChange();
}
