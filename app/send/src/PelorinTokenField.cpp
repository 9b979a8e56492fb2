#include <PelorinSend/PelorinTokenAttachmentCell.h>
#include <PelorinSend/PelorinTokenField.h>

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QHash>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextObjectInterface>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

// The document's inline object type of a token and the property naming its entry.
constexpr int token_object_type = QTextFormat::UserObject + 19;
constexpr int token_id_property = QTextFormat::UserProperty + 19;
constexpr QChar token_character = QChar::ObjectReplacementCharacter;
// Room kept beside a token as wide as the field, for the caret.
constexpr double caret_room = 4;
// A token squeezed into less room than this would show too little of itself to be read: it keeps
// its width (up to the field's) and shows when the field scrolls to it.
constexpr double minimum_token_room = 80;

// The lines of `text` that could each name a recipient, trimmed; blank ones left out.
QStringList tokenizePieces(const QString& text) {
  QStringList pieces;
  for (const QString& line :
       text.split(QRegularExpression(QStringLiteral("[\r\n\u2028\u2029]")), Qt::SkipEmptyParts))
    if (QString piece = line.trimmed(); !piece.isEmpty()) pieces.append(std::move(piece));
  return pieces;
}

// Pieces of text offered to the delegate as tokens. Each object is made in its place in the list,
// never moved there from a temporary.
QList<PelorinTokenObject> textObjects(const QStringList& pieces) { return {pieces.cbegin(), pieces.cend()}; }

}  // namespace

bool pelorinTokenObjectsEqual(const PelorinTokenObject& a, const PelorinTokenObject& b) {
  if (a.index() != b.index()) return false;
  if (const auto* row = std::get_if<PelorinSearchRowModel>(&a))
    return row->isEqual(std::get<PelorinSearchRowModel>(b));
  return std::get<QString>(a) == std::get<QString>(b);
}

// Sizes and draws the token characters of the field's document.
class PelorinTokenObjectHandler : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)
 public:
  using Size = std::function<QSizeF(int, const QTextFormat&)>;
  using Draw = std::function<void(QPainter*, const QRectF&, int, const QTextFormat&)>;
  PelorinTokenObjectHandler(QObject* parent, Size size, Draw draw)
      : QObject(parent), size_(std::move(size)), draw_(std::move(draw)) {}
  QSizeF intrinsicSize(QTextDocument*, int posInDocument, const QTextFormat& format) override {
    return size_(posInDocument, format);
  }
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int posInDocument,
                  const QTextFormat& format) override {
    draw_(painter, rect, posInDocument, format);
  }

 private:
  Size size_;
  Draw draw_;
};

struct PelorinTokenField::Private {
  struct Token {
    PelorinTokenObject object;
    PelorinTokenAttachmentCell cell;
  };

  PelorinTokenField* q = nullptr;
  PelorinTokenFieldDelegate* delegate = nullptr;
  QHash<int, Token> tokens;
  int next_id = 1;
  // Set while the field changes its own document for setValue.
  bool quiet = false;

  const Token* tokenAt(const QTextCharFormat& format) const {
    if (format.objectType() != token_object_type) return nullptr;
    auto it = tokens.constFind(format.intProperty(token_id_property));
    return it == tokens.constEnd() ? nullptr : &*it;
  }

  QTextCharFormat tokenFormat(const PelorinTokenObject& object) {
    Token token{object, {}};
    if (delegate) token.cell = delegate->tokenFieldAttachmentCellForRepresentedObject(q, object);
    const int id = next_id++;
    tokens.insert(id, token);
    QTextCharFormat format;
    format.setObjectType(token_object_type);
    format.setProperty(token_id_property, id);
    format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    return format;
  }

  void insertObject(QTextCursor& cursor, const PelorinTokenObject& object) {
    const bool plain =
        delegate && delegate->tokenFieldStyleForRepresentedObject(q, object) == PelorinTokenStyle::plainText;
    if (plain && std::holds_alternative<QString>(object)) {
      cursor.insertText(std::get<QString>(object), QTextCharFormat());
    } else {
      cursor.insertText(QString(token_character), tokenFormat(object));
      cursor.setCharFormat(QTextCharFormat());
    }
  }

  // How far along the line the document's content before `position` reaches: its text in the
  // field's font, its tokens as wide as they are shown (no wider than `room`).
  double advanceBefore(int position, double room) const {
    const QFontMetricsF metrics(q->document()->defaultFont());
    double x = 0;
    for (const Run& run : runs()) {
      if (run.start >= position) break;
      if (run.token) {
        x += room > 0 ? std::min(run.token->cell.cellSize().width(), room)
                      : run.token->cell.cellSize().width();
      } else {
        x += metrics.horizontalAdvance(run.text.left(position - run.start));
      }
    }
    return x;
  }

  // One entry per position of the document: the token there, or null for a character.
  struct Run {
    int start = 0;
    int length = 0;
    const Token* token = nullptr;
    QString text;
  };
  QList<Run> runs() const {
    QList<Run> result;
    for (QTextBlock block = q->document()->begin(); block.isValid(); block = block.next()) {
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid()) continue;
        const QString text = fragment.text();
        const Token* token = tokenAt(fragment.charFormat());
        for (int i = 0; i < text.size(); ++i) {
          const int position = fragment.position() + i;
          if (token && text.at(i) == token_character) {
            result.append(Run{position, 1, token, {}});
          } else if (!result.isEmpty() && !result.last().token) {
            result.last().text.append(text.at(i));
            result.last().length += 1;
          } else {
            result.append(Run{position, 1, nullptr, QString(text.at(i))});
          }
        }
      }
    }
    return result;
  }

  // Offers the text run under the caret to the delegate and replaces it with the objects it
  // keeps; refused text stays as it is. True when the value changed.
  bool tokenizeAtCaret() {
    const QList<Run> all = runs();
    const int caret = q->textCursor().position();
    for (qsizetype index = 0; index < all.size(); ++index) {
      const Run& run = all[index];
      if (run.token || caret < run.start || caret > run.start + run.length) continue;
      const QStringList pieces = tokenizePieces(run.text);
      if (pieces.isEmpty() || !delegate) return false;
      const QList<PelorinTokenObject> offered = textObjects(pieces);
      const QList<PelorinTokenObject> kept = delegate->tokenFieldShouldAddObjects(q, offered, index);
      if (kept.isEmpty()) return false;
      QTextCursor cursor(q->document());
      cursor.setPosition(run.start);
      cursor.setPosition(run.start + run.length, QTextCursor::KeepAnchor);
      cursor.beginEditBlock();
      cursor.removeSelectedText();
      for (const PelorinTokenObject& object : kept) insertObject(cursor, object);
      cursor.endEditBlock();
      q->setTextCursor(cursor);
      return true;
    }
    return false;
  }

  void sendTextDidChange() {
    if (!quiet && delegate) delegate->tokenFieldTextDidChange(q);
  }
};

PelorinTokenField::PelorinTokenField(QWidget* parent) : QTextEdit(parent), d(std::make_unique<Private>()) {
  d->q = this;
  setAcceptRichText(false);
  setUndoRedoEnabled(false);
  setTabChangesFocus(false);
  setLineWrapMode(QTextEdit::NoWrap);
  setWordWrapMode(QTextOption::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  document()->setDocumentMargin(0);
  auto size = [this](int position, const QTextFormat& format) {
    const auto* token = d->tokenAt(format.toCharFormat());
    if (!token) return QSizeF();
    // No token is wider than the field, with the caret after it: else the field would scroll to
    // the caret and cut the token's start away. A token after others that would run past the
    // field's edge ends inside it, elided, while enough room is left for a token to be read.
    QSizeF size = token->cell.cellSize();
    const double room = viewport()->width() - caret_room;
    const double left = room - d->advanceBefore(position, room);
    if (left >= minimum_token_room && size.width() > left) {
      size.setWidth(left);
    } else if (room > 0 && size.width() > room) {
      size.setWidth(room);
    }
    return size;
  };
  auto draw = [this](QPainter* painter, const QRectF& rect, int position, const QTextFormat& format) {
    const auto* token = d->tokenAt(format.toCharFormat());
    if (!token) return;
    const QTextCursor cursor = textCursor();
    // The selected look: the token lies in the selection while the field has the focus.
    const bool selected = hasFocus() && cursor.hasSelection() && position >= cursor.selectionStart() &&
                          position < cursor.selectionEnd();
    token->cell.drawTokenWithFrame(painter, rect, selected, devicePixelRatioF());
  };
  document()->documentLayout()->registerHandler(token_object_type,
                                                new PelorinTokenObjectHandler(this, size, draw));
  connect(this, &QTextEdit::textChanged, this, [this] { d->sendTextDidChange(); });
}

PelorinTokenField::~PelorinTokenField() = default;

void PelorinTokenField::setTokenDelegate(PelorinTokenFieldDelegate* delegate) { d->delegate = delegate; }

QList<PelorinTokenObject> PelorinTokenField::value() const {
  QList<PelorinTokenObject> objects;
  for (const auto& run : d->runs()) {
    if (run.token) {
      objects.append(run.token->object);
    } else {
      objects.append(run.text);
    }
  }
  return objects;
}

void PelorinTokenField::setValue(const QList<PelorinTokenObject>& value) {
  d->quiet = true;
  {
    QSignalBlocker block(document());
    clear();
    d->tokens.clear();
    QTextCursor cursor(document());
    for (const PelorinTokenObject& object : value) d->insertObject(cursor, object);
    setTextCursor(cursor);
  }
  document()->markContentsDirty(0, document()->characterCount());
  viewport()->update();
  d->quiet = false;
}

qsizetype PelorinTokenField::objectCount() const { return d->runs().size(); }

int PelorinTokenField::selectedLocation() const { return textCursor().selectionStart(); }

void PelorinTokenField::moveCaretToEnd() {
  QTextCursor cursor = textCursor();
  cursor.movePosition(QTextCursor::End);
  setTextCursor(cursor);
  ensureCursorVisible();
}

void PelorinTokenField::setPlaceholder(const QString& text) { setPlaceholderText(text); }

void PelorinTokenField::setLineHeight(int height) { setFixedHeight(height); }

QSize PelorinTokenField::sizeHint() const { return {265, height()}; }

bool PelorinTokenField::event(QEvent* event) {
  // Tab and Shift-Tab belong to the delegate before the focus chain sees them.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      keyPressEvent(key);
      return true;
    }
  }
  return QTextEdit::event(event);
}

void PelorinTokenField::keyPressEvent(QKeyEvent* event) {
  using Command = PelorinTokenFieldDelegate::EditCommand;
  std::optional<Command> command;
  switch (event->key()) {
    case Qt::Key_Backspace:
      command = Command::deleteBackward;
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      command = Command::insertNewline;
      break;
    case Qt::Key_Tab:
      command = (event->modifiers() & Qt::ShiftModifier) ? Command::insertBacktab : Command::insertTab;
      break;
    case Qt::Key_Backtab:
      command = Command::insertBacktab;
      break;
    case Qt::Key_Up:
      command = Command::moveUp;
      break;
    case Qt::Key_Down:
      command = Command::moveDown;
      break;
    case Qt::Key_Escape:
      command = Command::cancelOperation;
      break;
    default:
      break;
  }
  if (!command) {
    QTextEdit::keyPressEvent(event);
    return;
  }
  if (d->delegate && d->delegate->tokenFieldDoCommand(this, *command)) {
    event->accept();
    return;
  }
  switch (*command) {
    case Command::deleteBackward:
      QTextEdit::keyPressEvent(event);
      break;
    case Command::insertNewline:
      if (d->tokenizeAtCaret()) d->sendTextDidChange();
      event->accept();
      break;
    case Command::insertTab:
    case Command::insertBacktab:
      if (d->tokenizeAtCaret()) d->sendTextDidChange();
      focusNextPrevChild(*command == Command::insertTab);
      event->accept();
      break;
    case Command::moveUp:
    case Command::moveDown:
      event->accept();
      break;
    case Command::cancelOperation:
      event->ignore();
      break;
  }
}

void PelorinTokenField::focusInEvent(QFocusEvent* event) {
  if (d->delegate) d->delegate->tokenFieldWillBecomeFirstResponder(this);
  QTextEdit::focusInEvent(event);
}

void PelorinTokenField::focusOutEvent(QFocusEvent* event) {
  QTextEdit::focusOutEvent(event);
  if (d->tokenizeAtCaret()) d->sendTextDidChange();
  // Out of editing the field shows its recipients from the first one, as a text field shows its
  // text from the start: the view scrolled to the caret would leave the first token cut.
  horizontalScrollBar()->setValue(0);
}

void PelorinTokenField::paintEvent(QPaintEvent* event) { QTextEdit::paintEvent(event); }

void PelorinTokenField::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  // The tokens' widths follow the field's.
  document()->markContentsDirty(0, document()->characterCount());
}

QMimeData* PelorinTokenField::createMimeDataFromSelection() const {
  const QTextCursor cursor = textCursor();
  const int start = cursor.selectionStart();
  const int end = cursor.selectionEnd();
  QList<PelorinTokenObject> objects;
  QString text;
  for (const auto& run : d->runs()) {
    if (run.start + run.length <= start || run.start >= end) continue;
    if (run.token) {
      objects.append(run.token->object);
      if (d->delegate)
        text += d->delegate->tokenFieldDisplayStringForRepresentedObject(const_cast<PelorinTokenField*>(this),
                                                                         run.token->object);
    } else {
      const int from = std::max(start, run.start) - run.start;
      const int to = std::min(end, run.start + run.length) - run.start;
      text += run.text.mid(from, to - from);
    }
  }
  auto* data = new QMimeData;
  if (d->delegate &&
      d->delegate->tokenFieldWriteRepresentedObjects(const_cast<PelorinTokenField*>(this), objects, data))
    return data;
  data->setText(text);
  return data;
}

bool PelorinTokenField::canInsertFromMimeData(const QMimeData* source) const {
  // Dropped or pasted files are not recipients.
  return source->hasText() && !source->hasUrls();
}

void PelorinTokenField::insertFromMimeData(const QMimeData* source) {
  if (!canInsertFromMimeData(source) || !d->delegate) return;
  QStringList pieces;
  for (const QString& text : d->delegate->tokenFieldReadFromPasteboard(this, source))
    pieces.append(tokenizePieces(text));
  const QList<PelorinTokenObject> offered = textObjects(pieces);
  if (offered.isEmpty()) return;
  // The object index at the caret.
  const int caret = textCursor().position();
  qsizetype index = 0;
  for (const auto& run : d->runs()) {
    if (run.start >= caret) break;
    ++index;
  }
  const QList<PelorinTokenObject> kept = d->delegate->tokenFieldShouldAddObjects(this, offered, index);
  if (kept.isEmpty()) return;
  QTextCursor cursor = textCursor();
  cursor.beginEditBlock();
  cursor.removeSelectedText();
  for (const PelorinTokenObject& object : kept) d->insertObject(cursor, object);
  cursor.endEditBlock();
  setTextCursor(cursor);
}

#include "PelorinTokenField.moc"
