/*
 * Edits a one-line note beside a countdown of the characters left, and tells a delegate about
 * focus, Tab and dropped files. The field turns Qt events into signals, and the controller turns
 * those signals into delegate calls. Edits arrive in textChanged, which compares the new text with
 * last_note_, the last accepted note. An insertion that names existing files is taken back out and
 * reported as files; other text is cut to kNoteLimit, counted and kept as the new last_note_.
 */
#include "PelorinSend/PelorinSendNoteViewController.h"

#include <PelorinApp/PAFonts.h>
#include <PelorinApp/PALocalized.h>
#include <PelorinApp/PelorinDropTarget.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

namespace {

// Layout and look of the note.
constexpr int kFieldLeft = 12;
constexpr int kCounterWidth = 30;
constexpr int kCounterRight = 10;
constexpr double kCounterPointSize = 10;
constexpr double kPlaceholderPointSize = 12;
const QColor kSendNoteBackground(255, 255, 255);
const QColor kNormalCounter(164, 164, 164);
const QColor kDoneCounter(255, 0, 0);
const QColor kPlaceholder(164, 164, 164);

// An absolute path or a file URI naming an existing file or folder, as a path; else empty.
QString existingPath(const QString& line) {
  QString path = line;
  // A file URI is decoded to a local path first; one that is invalid or not local gives empty.
  if (line.startsWith(QLatin1String("file://"))) {
    const QUrl url(line);
    if (!url.isValid() || !url.isLocalFile()) return {};
    path = url.toLocalFile();
  }
  // Relative names are refused, so an ordinary word is not taken for a file that happens to lie in
  // the working directory.
  if (!QDir::isAbsolutePath(path)) return {};
  const QFileInfo info(path);
  if (!info.exists()) return {};
  return QDir::cleanPath(info.absoluteFilePath());
}

}  // namespace

PelorinSendNoteField::PelorinSendNoteField(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  setAcceptDrops(true);
}

// Tab has to be caught here, because QWidget::event moves the focus before keyPressEvent would see
// the key.
bool PelorinSendNoteField::event(QEvent* event) {
  // Tab and Shift-Tab belong to the composer, not to Qt's focus chain.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      emit wantsLoseFocus();
      return true;
    }
  }
  return QLineEdit::event(event);
}

void PelorinSendNoteField::keyPressEvent(QKeyEvent* event) {
  // Return neither sends nor ends editing: the note stays one line.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Skipping the base class means returnPressed and editingFinished are not emitted for this
    // key.
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void PelorinSendNoteField::focusInEvent(QFocusEvent* event) {
  emit gotFocus();
  QLineEdit::focusInEvent(event);
}

void PelorinSendNoteField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  emit lostFocus();
}

void PelorinSendNoteField::dragEnterEvent(QDragEnterEvent* event) {
  // Files are claimed before QLineEdit can insert the drag's text into the note. The copy action
  // tells the source to keep its files.
  if (!PelorinDropTarget::localFiles(event->mimeData()).isEmpty()) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return;
  }
  QLineEdit::dragEnterEvent(event);
}

void PelorinSendNoteField::dropEvent(QDropEvent* event) {
  const QStringList files = PelorinDropTarget::localFiles(event->mimeData());
  if (!files.isEmpty()) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit filesDropped(files);
    return;
  }
  QLineEdit::dropEvent(event);
}

PelorinSendNoteViewController::PelorinSendNoteViewController(PelorinSendNoteViewProtocol* delegate,
                                                             QWidget* parent)
    : QWidget(parent),
      delegate_(delegate),
      note_field_(new PelorinSendNoteField(this)),
      characters_label_(new QLabel(this)) {
  note_field_->setPlaceholderText(pa_localized("Optional note..."));
  QPalette palette = note_field_->palette();
  palette.setColor(QPalette::PlaceholderText, kPlaceholder);
  palette.setColor(QPalette::Base, kSendNoteBackground);
  note_field_->setPalette(palette);
  note_field_->setFont(PAFonts::font(QStringLiteral("Helvetica Neue"), kPlaceholderPointSize, QFont::Light));
  characters_label_->setFont(PAFonts::font(PAFonts::kHelvetica, kCounterPointSize, QFont::Thin));
  characters_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  showCounter(kNoteLimit);
  characters_label_->hide();

  // QLineEdit also emits textChanged for setText, so textChanged blocks signals whenever it writes
  // to the field.
  connect(note_field_, &QLineEdit::textChanged, this, [this] { textChanged(); });
  connect(note_field_, &PelorinSendNoteField::gotFocus, this, [this] {
    if (delegate_) delegate_->noteViewGotFocus(this);
    characters_label_->show();
  });
  connect(note_field_, &PelorinSendNoteField::lostFocus, this, [this] { characters_label_->hide(); });
  connect(note_field_, &PelorinSendNoteField::wantsLoseFocus, this, [this] {
    if (delegate_) delegate_->noteViewWantsLoseFocus(this);
  });
  connect(note_field_, &PelorinSendNoteField::filesDropped, this, [this](const QStringList& files) {
    if (delegate_) delegate_->noteView(this, files);
  });
}

QString PelorinSendNoteViewController::note() const { return note_field_->text(); }

// The limit counts UTF-16 units, and a surrogate pair is not split. With limit 3, "ab" followed by
// an emoji has size 4; unit 2 is a high surrogate, so the cut moves to 2 and leaves "ab".
QString PelorinSendNoteViewController::cutToLimit(const QString& text, int limit) {
  if (text.size() <= limit) return text;
  int cut = limit;
  if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;
  return text.left(cut);
}

// Strips the common start and then the common end; what remains of `after` is the insertion. From
// "abcd" to "abXYcd" both are 2 long, giving "XY". A pure deletion gives an empty string.
QString PelorinSendNoteViewController::insertedText(const QString& before, const QString& after) {
  qsizetype prefix = 0;
  const qsizetype shortest = std::min(before.size(), after.size());
  while (prefix < shortest && before.at(prefix) == after.at(prefix)) ++prefix;
  qsizetype suffix = 0;
  // The bound keeps the suffix from reusing characters already in the prefix: from "aa" to "aaa"
  // the prefix is 2, the suffix 0 and the result "a".
  while (suffix < shortest - prefix &&
         before.at(before.size() - 1 - suffix) == after.at(after.size() - 1 - suffix))
    ++suffix;
  return after.mid(prefix, after.size() - prefix - suffix);
}

// The first non-empty line decides: unless it names something that exists, the text counts as
// plain. Later lines that name nothing are dropped.
QStringList PelorinSendNoteViewController::filesInText(const QString& text) {
  QStringList lines;
  for (QString line : text.split(QLatin1Char('\n'))) {
    line.remove(QLatin1Char('\r'));
    if (!line.isEmpty()) lines.append(line);
  }
  if (lines.isEmpty() || existingPath(lines.first()).isEmpty()) return {};
  QStringList files;
  for (const QString& line : lines) {
    const QString path = existingPath(line);
    if (!path.isEmpty()) files.append(path);
  }
  return files;
}

void PelorinSendNoteViewController::textChanged() {
  QString text = note_field_->text();
  const QString inserted = insertedText(last_note_, text);
  // A single typed "/" is an existing absolute path, so one-character insertions must stay text.
  if (inserted.size() >= 2) {
    const QStringList files = filesInText(inserted);
    if (!files.isEmpty()) {
      // Without the blocker, setText would call this method again. The counter and last_note_
      // already match the restored text, so neither needs an update.
      const QSignalBlocker blocker(note_field_);
      note_field_->setText(last_note_);
      if (delegate_) delegate_->noteView(this, files);
      return;
    }
  }
  // The cut is made at the end of the whole note, even when the insertion was in the middle.
  if (text.size() > kNoteLimit) {
    text = cutToLimit(text);
    const QSignalBlocker blocker(note_field_);
    note_field_->setText(text);
  }
  // This can show 1 after a cut, when a surrogate pair straddled the limit and was dropped whole.
  showCounter(kNoteLimit - static_cast<int>(text.size()));
  last_note_ = text;
}

void PelorinSendNoteViewController::showCounter(int left) {
  QPalette palette = characters_label_->palette();
  palette.setColor(QPalette::WindowText, left <= 0 ? kDoneCounter : kNormalCounter);
  characters_label_->setPalette(palette);
  characters_label_->setText(QString::number(left));
}

void PelorinSendNoteViewController::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kSendNoteBackground);
}

void PelorinSendNoteViewController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The field ends where the counter begins: at width 300 the counter starts at 260, and the field
  // runs from 12 for 248.
  characters_label_->setGeometry(width() - kCounterRight - kCounterWidth, 0, kCounterWidth, height());
  note_field_->setGeometry(kFieldLeft, 0, width() - kFieldLeft - kCounterRight - kCounterWidth, height());
}
