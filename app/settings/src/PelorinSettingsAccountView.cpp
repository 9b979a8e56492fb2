/*
 * Runs the account pane, where the user sees and changes the picture, full name, handle and
 * password and can open the profile on the web. loadData copies the user's values into the start_
 * members and the controls, and later edits are compared with those members to decide when a Save
 * button appears. Each change is a pair of methods: the first locks the controls, starts a spinner
 * and hands the request to a function in services_, and the callback unlocks them and reports the
 * result. The web link instead fetches a login token, builds an address from it and passes that to
 * the desktop.
 */
#include "PelorinSettings/PelorinSettingsAccountView.h"

#include "PelorinApp/PAFonts.h"
#include "PelorinApp/PAFunctions.h"
#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PALocalized.h"
#include "PelorinApp/PAServiceWebHost.h"

#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinString.h>
#include <Vorn/PelorinUser.h>

#include <platform/MainThread.h>
#include <platform/desktop/Workspace.h>

#include <vesk/log.h>

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

namespace {

constexpr QSizeF kAccountStartSize{480.0, 380.0};
constexpr int kMargin = 20;
constexpr int kAvatarSide = 80;
constexpr int kMarkSide = 16;
constexpr int kSpinnerWidth = 60;
// The length limits count QString units (UTF-16), so a character outside the basic plane, such as
// most emoji, counts as two.
constexpr int kNameMinLength = 3;
constexpr int kNameMaxLength = 50;
constexpr int kHandleMinLength = 3;
constexpr int kHandleMaxLength = 30;
constexpr int kPasswordMinLength = 3;
// The two statuses that get a message of their own; other failures show only the error mark or a
// general text.
constexpr int32_t kStatusHandleTaken = -10005;
constexpr int32_t kStatusWrongPassword = -10101;
constexpr double kLinkFontSize = 13.0;
const QColor kLinkColour(0, 146, 207);
constexpr char kComponent[] = "OSX.AccountSettings";
constexpr char kContext[] = "PelorinSettingsAccountView";
constexpr char kCheckImage[] = "settings-icon-check";
constexpr char kErrorImage[] = "icon-error";
// Dynamic property on a mark label that remembers which image it shows, since a pixmap cannot be
// asked for its name.
constexpr char kMarkProperty[] = "pelorin_image_name";
// Already holds a query, so whatever is appended must start with "&" and not with "?".
constexpr char kWebProfilePath[] = "/account?utm_source=app&utm_medium=mac&utm_campaign=web_profile";

QString tr_(const char* key) { return pa_localized(kContext, key); }

QProgressBar* makeSpinner(QWidget* parent) {
  auto* spinner = new QProgressBar(parent);
  // An empty range makes Qt draw a busy indicator instead of a percentage, as the length of a
  // request is unknown.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedWidth(kSpinnerWidth);
  spinner->hide();
  return spinner;
}

void startSpinner(QProgressBar* spinner) { spinner->show(); }
void stopSpinner(QProgressBar* spinner) { spinner->hide(); }

QLabel* makeMark(QWidget* parent) {
  auto* mark = new QLabel(parent);
  mark->setFixedSize(kMarkSide, kMarkSide);
  mark->hide();
  return mark;
}

// The save button, spinner and result mark of a field take turns in one place beside it, one at
// a time, so the field keeps its width while a change is saved.
constexpr int kStatusColumn = 2;

// Puts all the parts into the same grid cell and fixes the row's minimum height to the tallest of
// them. A layout gives hidden widgets no room, so without this the row would jump as they come and
// go: with a field 24 high and a button 30 high, the row stays 30 even while the button is hidden.
void addStatusSlot(QGridLayout* grid, int row, QWidget* field, std::initializer_list<QWidget*> parts) {
  int height = field->sizeHint().height();
  for (QWidget* part : parts) {
    grid->addWidget(part, row, kStatusColumn, Qt::AlignLeft | Qt::AlignVCenter);
    height = std::max(height, part->sizeHint().height());
  }
  grid->setRowMinimumHeight(row, height);
}

// Unreserved characters and percent escapes only: nothing that could end the value.
bool isEncodedValue(const QString& value) {
  // The whole value must match, and the plus sign refuses an empty one. For example "me%40mail"
  // passes, while "me@mail", "a&b" and "a%4" fail, the last because an escape needs two hex
  // digits.
  static const QRegularExpression pattern(QStringLiteral("^(?:[A-Za-z0-9._~-]|%[0-9A-Fa-f]{2})+$"));
  return pattern.match(value).hasMatch();
}

}  // namespace

// Returns an empty URL when the host is empty or not https, or when a value is not encoded;
// openWebProfile takes that as nothing to open. The token and email must arrive percent-encoded,
// because they are joined to the address as they are.
QUrl pelorin_webProfileUrl(const QUrl& service_host, const QString& token, const QString& email) {
  if (service_host.isEmpty() || service_host.scheme() != QLatin1String("https")) return {};
  if (!isEncodedValue(token) || !isEncodedValue(email)) return {};
  const QString address = service_host.toString(QUrl::FullyEncoded) + QLatin1String(kWebProfilePath) +
                          QStringLiteral("&login_token=") + token + QStringLiteral("&email=") + email;
  // Parsing as encoded text keeps existing escapes: "%40" in the email stays "%40" rather than
  // becoming "%2540". Strict mode rejects a malformed address instead of repairing it.
  return QUrl::fromEncoded(address.toUtf8(), QUrl::StrictMode);
}

// The delegate may be null: dialogs then attach to the pane or its own window, and requests to
// close the settings window are skipped. The controls must all exist before loadData runs at the
// end, since it writes to nearly all of them.
PelorinSettingsAccountView::PelorinSettingsAccountView(PelorinSettingsAccountProtocol* delegate,
                                                       PelorinSettingsServices services, QWidget* parent)
    : PelorinSettingsViewController(parent), delegate_(delegate), services_(std::move(services)) {
  setObjectName(QStringLiteral("PelorinSettingsAccountView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);

  auto* avatar_row = new QHBoxLayout();
  avatar_ = new PelorinSettingsAvatarView(this);
  avatar_->setFixedSize(kAvatarSide, kAvatarSide);
  avatar_->setDelegate(this);
  avatar_row->addWidget(avatar_);
  auto* avatar_buttons = new QVBoxLayout();
  change_avatar_ = new QPushButton(tr_("Change Picture..."), this);
  save_avatar_ = new QPushButton(tr_("Save Picture"), this);
  save_avatar_->hide();
  avatar_progress_ = makeSpinner(this);
  avatar_error_ = makeErrorText(this);
  avatar_buttons->addWidget(change_avatar_);
  avatar_buttons->addWidget(save_avatar_);
  avatar_buttons->addWidget(avatar_progress_);
  avatar_buttons->addWidget(avatar_error_);
  avatar_row->addLayout(avatar_buttons);
  avatar_row->addStretch();
  layout->addLayout(avatar_row);
  layout->addWidget(new PelorinSettingsBlackView(this));

  auto* grid = new QGridLayout();
  grid->addWidget(new QLabel(tr_("Full name:"), this), 0, 0);
  name_ = new QLineEdit(this);
  grid->addWidget(name_, 0, 1);
  save_fullname_ = new QPushButton(tr_("Save"), this);
  save_fullname_->hide();
  fullname_progress_ = makeSpinner(this);
  fullname_check_ = makeMark(this);
  addStatusSlot(grid, 0, name_, {save_fullname_, fullname_progress_, fullname_check_});

  grid->addWidget(new QLabel(tr_("Handle:"), this), 1, 0);
  handle_ = new QLineEdit(this);
  grid->addWidget(handle_, 1, 1);
  save_handle_ = new QPushButton(tr_("Save"), this);
  save_handle_->hide();
  handle_progress_ = makeSpinner(this);
  handle_check_ = makeMark(this);
  addStatusSlot(grid, 1, handle_, {save_handle_, handle_progress_, handle_check_});
  handle_error_ = makeErrorText(this);
  // Spans the field and status columns, so a long message does not widen the field's column alone.
  grid->addWidget(handle_error_, 2, 1, 1, 2);

  grid->addWidget(new QLabel(tr_("Email:"), this), 3, 0);
  email_ = new QLineEdit(this);
  email_->setReadOnly(true);
  grid->addWidget(email_, 3, 1);
  // Reserves the width of the widest part for the same reason as the row height: the field would
  // otherwise grow and shrink as the parts appear and vanish.
  grid->setColumnMinimumWidth(kStatusColumn,
                              std::max({save_fullname_->sizeHint().width(), save_handle_->sizeHint().width(),
                                        kSpinnerWidth, kMarkSide}));
  layout->addLayout(grid);
  layout->addWidget(new PelorinSettingsBlackView(this));

  auto* bottom = new QHBoxLayout();
  change_password_ = new QPushButton(tr_("Change Password..."), this);
  bottom->addWidget(change_password_);
  bottom->addStretch();
  web_profile_link_ = new PAHoverButton(this);
  web_profile_link_->setText(tr_("Edit your profile on the web"));
  bottom->addWidget(web_profile_link_);
  layout->addLayout(bottom);
  layout->addStretch();

  buildPasswordPanel();

  // textEdited fires for the user's typing only, not for setText, so filling the fields from
  // loadData or putting back an old name does not bring up a Save button.
  connect(name_, &QLineEdit::textEdited, this, [this] { nameEdited(); });
  connect(handle_, &QLineEdit::textEdited, this, [this] { handleEdited(); });
  connect(change_avatar_, &QPushButton::clicked, this, [this] { changeAvatar(); });
  connect(save_avatar_, &QPushButton::clicked, this, [this] { saveAvatar(); });
  connect(save_fullname_, &QPushButton::clicked, this, [this] { saveFullname(); });
  connect(save_handle_, &QPushButton::clicked, this, [this] { saveHandle(); });
  connect(change_password_, &QPushButton::clicked, this, [this] { changePassword(); });
  connect(web_profile_link_, &QAbstractButton::clicked, this, [this] { webProfile(); });

  avatar_observer_ = platform::NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(PELORIN_USER_AVATAR_NOTIFICATION),
      [this](const platform::Notification& notification) { gotAvatar(notification); });

  loadData();
}

PelorinSettingsAccountView::~PelorinSettingsAccountView() {
  // The observer's handler holds a bare pointer to this pane, so it has to go before the members
  // it uses are destroyed.
  avatar_observer_.reset();
  platform::cancelDelayedCalls(this);
}

// Builds the password dialog once, hidden; changePassword reuses it for each opening and therefore
// resets its fields and error text first.
void PelorinSettingsAccountView::buildPasswordPanel() {
  change_password_panel_ = new QDialog(this);
  change_password_panel_->setWindowTitle(tr_("Change Password"));
  change_password_panel_->setWindowModality(Qt::WindowModal);
  auto* layout = new QGridLayout(change_password_panel_);
  layout->addWidget(new QLabel(tr_("Current password:"), change_password_panel_), 0, 0);
  old_password_field_ = new QLineEdit(change_password_panel_);
  old_password_field_->setEchoMode(QLineEdit::Password);
  layout->addWidget(old_password_field_, 0, 1);
  layout->addWidget(new QLabel(tr_("New password:"), change_password_panel_), 1, 0);
  change_password_field_ = new QLineEdit(change_password_panel_);
  change_password_field_->setEchoMode(QLineEdit::Password);
  layout->addWidget(change_password_field_, 1, 1);
  password_error_ = makeErrorText(change_password_panel_);
  layout->addWidget(password_error_, 2, 0, 1, 2);
  auto* buttons = new QHBoxLayout();
  change_password_progress_ = makeSpinner(change_password_panel_);
  buttons->addWidget(change_password_progress_);
  buttons->addStretch();
  cancel_change_password_ = new QPushButton(tr_("Cancel"), change_password_panel_);
  confirm_change_password_ = new QPushButton(tr_("Change"), change_password_panel_);
  confirm_change_password_->setDefault(true);
  buttons->addWidget(cancel_change_password_);
  buttons->addWidget(confirm_change_password_);
  layout->addLayout(buttons, 3, 0, 1, 2);
  connect(cancel_change_password_, &QPushButton::clicked, this, [this] { cancelChangePassword(); });
  connect(confirm_change_password_, &QPushButton::clicked, this, [this] { confirmChangePassword(); });
  // Esc closes the sheet like Cancel.
  connect(change_password_panel_, &QDialog::rejected, this, [this] {
    // Cancel ends here too, because cancelChangePassword calls reject. Clearing the fields keeps
    // typed passwords from staying in the hidden dialog.
    old_password_field_->clear();
    change_password_field_->clear();
  });
}

QSizeF PelorinSettingsAccountView::startSize() const { return kAccountStartSize; }

bool PelorinSettingsAccountView::online() const { return services_.connected(); }

// Resets the pane to the stored values and drops unsaved edits, marks and error texts. Without a
// user, the picture, name and handle become empty. The start_ values set here are the baseline for
// nameEdited and handleEdited, and start_email_ later names the keychain account.
void PelorinSettingsAccountView::loadData() {
  auto me = services_.me();
  start_avatar_image_ = me ? me->avatar() : QImage();
  start_name_ = me ? me->fullname() : QString();
  start_handle_ = me ? me->handle() : QString();
  start_email_ = services_.selfEmail();
  avatar_->setImage(start_avatar_image_);
  name_->setText(start_name_);
  handle_->setText(start_handle_);
  email_->setText(start_email_);
  save_avatar_->hide();
  save_fullname_->hide();
  save_handle_->hide();
  fullname_check_->hide();
  handle_check_->hide();
  avatar_error_->hide();
  handle_error_->hide();
  showWebProfileLink();
}

// Runs on every loadData, so the link follows the host known at that time.
void PelorinSettingsAccountView::showWebProfileLink() {
  // Without the service's web site the link can open nothing, so it looks and acts disabled.
  const bool web = !PAServiceWebHost::host().isEmpty();
  const QColor colour = web ? kLinkColour : palette().color(QPalette::Disabled, QPalette::WindowText);
  // In the pane's own face: a font without a family resolves to the desktop's serif fallback.
  const PATextStyle link_style = PAFunctions::textStyleWithFont(PAFonts::font(font().family(), kLinkFontSize),
                                                                PAParagraphStyle{}, colour, std::nullopt);
  web_profile_link_->setNormal_attrs(link_style);
  web_profile_link_->setHover_attrs(link_style);
  web_profile_link_->setHand_cursor(web);
  web_profile_link_->setEnabled(web);
}

// Shows a new picture when the notice concerns the user of this session; notices about other users
// are ignored.
void PelorinSettingsAccountView::gotAvatar(const platform::Notification& notification) {
  const uint32_t id = notification.userInfo.value(QStringLiteral("id")).toUInt();
  auto me = services_.me();
  // A notice without an id reads as 0, so a user whose own id is 0 must be refused explicitly or
  // the two would match.
  if (!me || me->id_() == 0 || me->id_() != id) return;
  avatar_->setImage(me->avatar());
}

void PelorinSettingsAccountView::nameEdited() {
  fullname_check_->hide();
  const QString value = name_->text();
  // Offers Save only for a changed name of 3 to 50 units. Starting from "Anna", typing "An" hides
  // the button, "Ann" shows it, and typing "Anna" again hides it.
  save_fullname_->setVisible(value != start_name_ && value.size() >= kNameMinLength &&
                             value.size() <= kNameMaxLength);
}

void PelorinSettingsAccountView::handleEdited() {
  handle_check_->hide();
  handle_error_->hide();
  const QString value = handle_->text();
  // Same rule as for the name, with 3 to 30 units; "ab" gets no button and no message.
  save_handle_->setVisible(value != start_handle_ && value.size() >= kHandleMinLength &&
                           value.size() <= kHandleMaxLength);
}

void PelorinSettingsAccountView::showMark(QLabel* mark, const char* image_name) {
  mark->setProperty(kMarkProperty, QString::fromLatin1(image_name));
  // Rendered for the screen's pixel ratio, so the mark stays sharp on high-density displays.
  mark->setPixmap(QPixmap::fromImage(PAFunctions::imageNamed(
      QString::fromLatin1(image_name), QSizeF(kMarkSide, kMarkSide), devicePixelRatioF())));
  mark->show();
}

QString PelorinSettingsAccountView::fullname_check_image() const {
  // isVisible is also false while the pane or its window is hidden, so the answer is then empty
  // even if a mark was set.
  return fullname_check_->isVisible() ? fullname_check_->property(kMarkProperty).toString() : QString();
}

QString PelorinSettingsAccountView::handle_check_image() const {
  return handle_check_->isVisible() ? handle_check_->property(kMarkProperty).toString() : QString();
}

// Sends the typed name. The field stays disabled until saveFullnameCallback, which reads the text
// again as the name that was accepted, so the user must not be able to change it in between.
void PelorinSettingsAccountView::saveFullname() {
  if (!online()) return;
  save_fullname_->setEnabled(false);
  save_fullname_->hide();
  name_->setEnabled(false);
  startSpinner(fullname_progress_);
  services_.setSelfFullname(name_->text(),
                            PELORIN_SELECTOR(this, PelorinSettingsAccountView, saveFullnameCallback));
}

void PelorinSettingsAccountView::saveFullnameCallback(const PelorinStateResult& result) {
  name_->setEnabled(true);
  // Enables the button but leaves it hidden; the next edit that passes nameEdited shows it again.
  save_fullname_->setEnabled(true);
  stopSpinner(fullname_progress_);
  const std::string self = pelorin_text(pelorin_describe(*this));
  if (result.success()) {
    VESK_INFO(kComponent, "%s: changed name from %s to %s", self, pelorin_text(start_name_),
              pelorin_text(name_->text()));
    // The accepted name becomes the new baseline. This has to follow the log line, which prints
    // the old and the new name.
    start_name_ = name_->text();
    showMark(fullname_check_, kCheckImage);
  } else {
    VESK_WARN(kComponent, "%s: unable to change fullname with status: %s", self, result.status());
    // A refused name is replaced by the last accepted one, unlike a refused handle, which stays in
    // the field to be corrected.
    name_->setText(start_name_);
    showMark(fullname_check_, kErrorImage);
  }
}

// Works like saveFullname: the field is locked so that saveHandleCallback can take its text as the
// handle that was sent.
void PelorinSettingsAccountView::saveHandle() {
  if (!online()) return;
  save_handle_->setEnabled(false);
  save_handle_->hide();
  handle_->setEnabled(false);
  startSpinner(handle_progress_);
  services_.setSelfHandle(handle_->text(),
                          PELORIN_SELECTOR(this, PelorinSettingsAccountView, saveHandleCallback));
}

void PelorinSettingsAccountView::saveHandleCallback(const PelorinStateResult& result) {
  handle_->setEnabled(true);
  save_handle_->setEnabled(true);
  stopSpinner(handle_progress_);
  const std::string self = pelorin_text(pelorin_describe(*this));
  if (result.success()) {
    VESK_INFO(kComponent, "%s: changed handle from %s to %s", self, pelorin_text(start_handle_),
              pelorin_text(handle_->text()));
    start_handle_ = handle_->text();
    showMark(handle_check_, kCheckImage);
  } else {
    VESK_WARN(kComponent, "%s: unable to change handle with status: %s", self, result.status());
    // The typed handle stays while start_handle_ keeps the old one, so the next edit compares with
    // the stored handle and clears both the mark and the message.
    showMark(handle_check_, kErrorImage);
    if (result.status() == kStatusHandleTaken) {
      handle_error_->setText(tr_("Handle already taken..."));
      handle_error_->show();
    }
  }
}

void PelorinSettingsAccountView::changeAvatar() {
  // Only one chooser may be open at a time; a second click does nothing.
  if (!online() || avatar_dialog_) return;
  QWidget* sheet_parent = delegate_ ? delegate_->getWindow(this) : window();
  // The chooser is attached to the window the delegate names, falling back to the pane's own,
  // because a window-modal dialog blocks the window it belongs to.
  auto* dialog = new QFileDialog(sheet_parent ? sheet_parent : window(), tr_("Choose a picture"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setWindowModality(Qt::WindowModal);
  QStringList mime_types;
  // The filter is built from the formats Qt can decode here, the same ones avatarFileChosen reads
  // with.
  for (const QByteArray& type : QImageReader::supportedMimeTypes()) mime_types << QString::fromLatin1(type);
  dialog->setMimeTypeFilters(mime_types);
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) { avatarFileChosen(path); });
  avatar_dialog_ = dialog;
  // open returns at once. The choice arrives later through fileSelected, which is not sent when
  // the user cancels.
  dialog->open();
}

// Checks the chosen file and shows it as a preview; nothing is sent until saveAvatar.
void PelorinSettingsAccountView::avatarFileChosen(const QString& path) {
  const QFileInfo info(path);
  // The size is checked before decoding, so a huge file is not loaded first. A file of exactly the
  // limit passes. A missing file has size 0 and also passes here, but is caught below when it
  // yields no image.
  if (static_cast<uint64_t>(info.size()) > avatar_size_limit_) {
    avatar_error_->setText(tr_("Please choose an image smaller than 2 MB"));
    avatar_error_->show();
    return;
  }
  QImageReader reader(path);
  // Applies the orientation stored in the file; otherwise many camera photos would appear turned
  // on their side.
  reader.setAutoTransform(true);
  const QImage image = reader.read();
  if (image.isNull()) {
    // A file that does not load as an image is never offered for upload.
    avatar_error_->setText(tr_("Please choose an image file"));
    avatar_error_->show();
    return;
  }
  avatar_error_->hide();
  avatar_->setImage(image);
  save_avatar_->setEnabled(true);
  save_avatar_->show();
}

// Called by the avatar view as its delegate, with the same size limit as for a chosen file. The
// image itself is not needed here, since saveAvatar takes it from the avatar view.
void PelorinSettingsAccountView::settingsAvatarGotImage(const QImage&, uint64_t size) {
  if (size > avatar_size_limit_) {
    avatar_error_->setText(tr_("Please choose an image smaller than 2 MB"));
    avatar_error_->show();
    return;
  }
  save_avatar_->setEnabled(true);
  save_avatar_->show();
  avatar_error_->hide();
}

// Uploads the picture the avatar view shows. Both buttons give way to the spinner, so neither a
// new choice nor a second save can start from them during the upload.
void PelorinSettingsAccountView::saveAvatar() {
  if (!online() || avatar_->image().isNull()) return;
  change_avatar_->setEnabled(false);
  change_avatar_->hide();
  save_avatar_->setEnabled(false);
  save_avatar_->hide();
  avatar_->setUploading(true);
  startSpinner(avatar_progress_);
  services_.setSelfAvatar(avatar_->image(),
                          PELORIN_SELECTOR(this, PelorinSettingsAccountView, changeAvatarCallback));
}

void PelorinSettingsAccountView::changeAvatarCallback(const PelorinStateResult& result) {
  change_avatar_->setEnabled(true);
  // Only the change button returns; Save Picture stays hidden until another picture is accepted.
  change_avatar_->show();
  avatar_->setUploading(false);
  stopSpinner(avatar_progress_);
  const std::string self = pelorin_text(pelorin_describe(*this));
  if (result.success()) {
    VESK_INFO(kComponent, "%s: changed avatar", self);
  } else {
    VESK_WARN(kComponent, "%s: unable to change avatar, error: %s", self, result.status());
  }
}

void PelorinSettingsAccountView::changePassword() {
  if (!online()) return;
  password_error_->hide();
  old_password_field_->clear();
  change_password_field_->clear();
  if (QWidget* sheet_parent = delegate_ ? delegate_->getWindow(this) : nullptr) {
    // Reparenting without flags would turn the dialog into an ordinary child widget; passing its
    // current flags keeps it a window of its own. If there is no window to attach to, the dialog
    // keeps its present parent.
    change_password_panel_->setParent(sheet_parent, change_password_panel_->windowFlags());
  }
  change_password_panel_->open();
}

void PelorinSettingsAccountView::cancelChangePassword() { change_password_panel_->reject(); }

// Checks only the length of the new password; whether the current one is right is for the service
// to say. Too short a password, such as "ab", is refused without a request, and the dialog stays
// open for another try.
void PelorinSettingsAccountView::confirmChangePassword() {
  if (!online()) return;
  if (change_password_field_->text().size() < kPasswordMinLength) {
    password_error_->setText(tr_("Enter a longer password"));
    password_error_->show();
    return;
  }
  password_error_->hide();
  startSpinner(change_password_progress_);
  // Disabled until changePasswordCallback, so a second click or Enter cannot send the change
  // twice.
  confirm_change_password_->setEnabled(false);
  services_.changeFromPassword(old_password_field_->text(), change_password_field_->text(),
                               PELORIN_SELECTOR(this, PelorinSettingsAccountView, changePasswordCallback));
}

void PelorinSettingsAccountView::changePasswordCallback(const PelorinStateResult& result) {
  password_error_->hide();
  stopSpinner(change_password_progress_);
  confirm_change_password_->setEnabled(true);
  const std::string self = pelorin_text(pelorin_describe(*this));
  if (result.success()) {
    VESK_INFO(kComponent, "%s: changed password", self);
    // Copied before the window closes and the fields are cleared, as the keychain still needs it.
    // The pane must outlive closeSettingsWindow, because the lines after that call still use its
    // members.
    const QString password = change_password_field_->text();
    if (delegate_) delegate_->closeSettingsWindow(this);
    services_.updateKeychainPassword(password, start_email_);
    // accept does not emit rejected, so the handler that empties the fields on Cancel does not run
    // and they are cleared here.
    change_password_panel_->accept();
    old_password_field_->clear();
    change_password_field_->clear();
  } else {
    VESK_WARN(kComponent, "%s: unable to change password, got status: %s", self, result.status());
    // On failure the dialog stays open with both fields as typed, so the user can correct them and
    // try again.
    password_error_->setText(result.status() == kStatusWrongPassword ? tr_("Incorrect password")
                                                                     : tr_("Unknown error"));
    password_error_->show();
  }
}

// Closes the settings window first and opens the page once the token arrives. A failed request or
// an empty token or email ends silently, with no page opened.
void PelorinSettingsAccountView::webProfile() {
  if (delegate_) delegate_->closeSettingsWindow(this);
  QPointer<PelorinSettingsAccountView> guard(this);
  services_.webLoginToken(
      [guard](const PelorinStateResult& result, const QString& token, const QString& email) {
        // Runs on the operation queue's thread: only the address is built there, the browser is
        // asked on the main thread.
        if (!result.success() || token.isEmpty() || email.isEmpty()) return;
        // The guard is tested inside the posted call, on the main thread where widgets are
        // destroyed; tested earlier, the pane could still disappear before the call runs.
        platform::postToMain([guard, token, email] {
          if (guard) guard->openWebProfile(token, email);
        });
      });
}

// The host is read at this point, after the token has arrived. An address that could not be built,
// or a missing workspace, means nothing is opened.
void PelorinSettingsAccountView::openWebProfile(const QString& token, const QString& email) {
  const QUrl url = pelorin_webProfileUrl(PAServiceWebHost::host(), token, email);
  if (url.isEmpty() || !services_.workspace) return;
  services_.workspace->openUrl(url);
}
