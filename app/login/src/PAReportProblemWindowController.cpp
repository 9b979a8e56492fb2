/*
 * Runs the window in which the user describes a problem and may attach one file. show() empties
 * the form for a new report, typing is cut to the length limit, and the file is checked when it is
 * picked and again when it is sent. The report leaves through the sender function given to the
 * constructor. The flag sent_ is set by both Send and Cancel and stops a further send until the
 * next show(). Neither button closes the window: they tell the delegate, which is left to call
 * close().
 */
#include "PelorinLogin/PAReportProblemWindowController.h"

#include "PelorinApp/PALocalized.h"

#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinStateManager.h>

#include <vesk/log.h>

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char kReportProblemLog[] = "OSX.ReportProblemWindowController";
constexpr char kReportProblemContext[] = "PAReportProblemWindowController";
// The longest text that still counts as no message: two characters are replaced on sending, three
// are kept.
constexpr qsizetype kShortestMessage = 2;
}  // namespace

// The default way out for a report. It passes an empty result handler, so the form does not learn
// whether the report arrived.
PAReportProblemWindowController::ReportSender PAReportProblemWindowController::frameworkSender() {
  return [](const QString& message, const QString& file) {
    PelorinStateManager::sharedInstance()->reportAProblem(message, file, PelorinResultHandler());
  };
}

PAReportProblemWindowController::PAReportProblemWindowController(PAReportProblemProtocol* delegate,
                                                                 ReportSender sender)
    : delegate_(delegate), sender_(std::move(sender)) {
  // The window has no parent, so the destructor must delete it. CustomizeWindowHint turns off the
  // default decorations and leaves just the title and the close button named here.
  window_ = new QDialog(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                                     Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
  window_->setWindowTitle(pa_localized(kReportProblemContext, "Report a problem"));
  window_->resize(420, 300);
  auto* layout = new QVBoxLayout(window_);
  auto* prompt = new QLabel(pa_localized(kReportProblemContext, "Tell us what went wrong:"), window_);
  layout->addWidget(prompt);
  user_message_ = new QPlainTextEdit(window_);
  // Return and Tab go into the text, as in any text the user writes.
  user_message_->setTabChangesFocus(false);
  layout->addWidget(user_message_, 1);
  auto* file_row = new QHBoxLayout;
  add_file_button_ = new QPushButton(pa_localized(kReportProblemContext, "Add file..."), window_);
  file_message_ = new QLabel(window_);
  // A file name is shown as it is written: without this a name containing tags could be laid out
  // as rich text.
  file_message_->setTextFormat(Qt::PlainText);
  file_row->addWidget(add_file_button_);
  file_row->addWidget(file_message_, 1);
  layout->addLayout(file_row);
  auto* buttons = new QHBoxLayout;
  cancel_button_ = new QPushButton(pa_localized(kReportProblemContext, "Cancel"), window_);
  send_button_ = new QPushButton(pa_localized(kReportProblemContext, "Send"), window_);
  // Buttons in a QDialog are auto-default unless told otherwise, and Return could then press one
  // of them; here a click or a key on the focused button is needed.
  cancel_button_->setAutoDefault(false);
  send_button_->setAutoDefault(false);
  add_file_button_->setAutoDefault(false);
  buttons->addStretch(1);
  buttons->addWidget(cancel_button_);
  buttons->addWidget(send_button_);
  layout->addLayout(buttons);

  connect(user_message_, &QPlainTextEdit::textChanged, this,
          &PAReportProblemWindowController::controlTextDidChange);
  connect(add_file_button_, &QPushButton::clicked, this, &PAReportProblemWindowController::addFileClicked);
  connect(cancel_button_, &QPushButton::clicked, this, &PAReportProblemWindowController::cancelClicked);
  connect(send_button_, &QPushButton::clicked, this, &PAReportProblemWindowController::sendClicked);
}

// The file panel is a child of the window, so it goes first; its guarded pointer is null if it has
// already deleted itself, and deleting null does nothing.
PAReportProblemWindowController::~PAReportProblemWindowController() {
  delete open_panel_.data();
  delete window_;
}

QString PAReportProblemWindowController::description() const {
  return pelorin_description("PAReportProblemWindowController", this);
}

// The same window is used for each report, so all traces of the last one are cleared before it
// appears, including the sent_ flag that would block Send.
void PAReportProblemWindowController::show() {
  sent_ = false;
  user_message_->clear();
  file_path_.clear();
  message_.clear();
  file_message_->setText(pa_localized(kReportProblemContext, "File must be less than 5 MB"));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = window_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
  }
  window_->show();
  window_->raise();
  window_->activateWindow();
  user_message_->setFocus();
}

// The file panel is closed before its parent window. It deletes itself on closing, which also
// clears open_panel_.
void PAReportProblemWindowController::close() {
  if (open_panel_) open_panel_->close();
  if (window_) window_->close();
}

// Cuts to at most max UTF-16 units without splitting a surrogate pair. With max 3 and "ab"
// followed by an emoji of two units, the third unit is a high surrogate, so the cut moves back to
// 2 and "ab" is left.
QString PAReportProblemWindowController::truncated(const QString& text, qsizetype max) {
  if (text.size() <= max) return text;
  qsizetype cut = max;
  if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;
  return text.left(cut);
}

void PAReportProblemWindowController::controlTextDidChange() {
  if (trimming_) return;
  const QString text = user_message_->toPlainText();
  if (static_cast<uint64_t>(text.size()) <= kMaxChars) return;
  // setPlainText below emits textChanged again, and the flag makes that nested call return at
  // once.
  trimming_ = true;
  user_message_->setPlainText(truncated(text, static_cast<qsizetype>(kMaxChars)));
  // Replacing the text puts the cursor at the start; it is moved to the end so that typing goes on
  // from there.
  user_message_->moveCursor(QTextCursor::End);
  trimming_ = false;
}

// One panel at a time: a second click brings the open one to the front. The pointer becomes null
// when the panel deletes itself, so the next click makes a new one.
void PAReportProblemWindowController::addFileClicked() {
  if (open_panel_) {
    open_panel_->raise();
    return;
  }
  auto* panel = new QFileDialog(window_);
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setFileMode(QFileDialog::ExistingFile);
  panel->setAttribute(Qt::WA_DeleteOnClose);
  connect(panel, &QFileDialog::fileSelected, this, &PAReportProblemWindowController::fileChosen);
  open_panel_ = panel;
  // open() returns at once, and the choice arrives later in fileChosen.
  panel->open();
}

// A file of exactly the limit is taken. A larger one changes nothing, so an earlier choice and its
// name stay.
void PAReportProblemWindowController::fileChosen(const QString& path) {
  if (path.isEmpty()) return;
  const QFileInfo info(path);
  // A file whose size cannot be read counts as empty; Send checks it again.
  const uint64_t size = info.exists() ? static_cast<uint64_t>(std::max<qint64>(0, info.size())) : 0;
  if (size > kFileSizeLimit) return;
  file_path_ = path;
  file_message_->setText(info.fileName());
}

// Opens the file and then asks the descriptor for its type and size, so the answers belong to the
// file that was opened and reading rights are tested too. O_NONBLOCK keeps a named pipe without a
// writer from hanging the program, and O_NOCTTY keeps a terminal device from becoming the
// controlling one.
bool PAReportProblemWindowController::attachable(const QString& path, uint64_t limit) {
  if (path.isEmpty()) return false;
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  // A directory can be opened for reading as well, so only a regular file passes.
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= limit;
  ::close(fd);
  return ok;
}

void PAReportProblemWindowController::sendClicked() {
  if (sent_) return;
  // Set before the sender runs, so a second click cannot send the same report twice.
  sent_ = true;
  const QString text = user_message_->toPlainText();
  message_ = text;
  if (message_.size() <= kShortestMessage) message_ = QStringLiteral("No message");
  if (static_cast<uint64_t>(text.size()) > kMaxChars)
    message_ = truncated(text, static_cast<qsizetype>(kMaxChars));
  QString file = file_path_;
  // The file may have grown, changed or gone since it was picked. A bad attachment is dropped and
  // the text still goes.
  if (!file.isEmpty() && !attachable(file, kFileSizeLimit)) {
    VESK_WARN(kReportProblemLog, "%s: the attachment is no longer a readable file within the limit: left out",
              description().toStdString());
    file = QString();
  }
  VESK_TRACE(kReportProblemLog, "%s: sending a problem report of %d characters, attachment: %s",
             description().toStdString(), static_cast<int>(message_.size()), file.isEmpty() ? "no" : "yes");
  if (sender_) sender_(message_, file);
  // The last step, as nothing here may be used once the delegate has been told that the controller
  // is done.
  if (delegate_) delegate_->reportProblemControllerDone(this);
}

void PAReportProblemWindowController::cancelClicked() {
  // Nothing goes after Cancel, even when Send is pressed before the window is gone.
  sent_ = true;
  if (open_panel_) open_panel_->close();
  if (delegate_) delegate_->reportProblemControllerDone(this);
}
