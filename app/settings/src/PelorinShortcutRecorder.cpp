/*
 * Lets the user record a keyboard shortcut by pressing it. A click, or Space or Return while
 * focused, starts recording; key presses are then tested until one is accepted, clears the value
 * or cancels. The hot key service is suspended for that time and must be resumed exactly once, so
 * every way out goes through stopRecording(), with the destructor covering a recorder destroyed
 * midway. Only commit() calls the change handler.
 */
#include "PelorinSettings/PelorinShortcutRecorder.h"

#include "PelorinApp/PALocalized.h"

#include <platform/desktop/HotKeyService.h>

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace {

constexpr int kRoundedBezelStyle = 2;
constexpr QSize kSizeHint{180, 24};
constexpr double kBezelRadius = 11.0;
constexpr double kSquareRadius = 3.0;
constexpr int kGray = 132;
constexpr char kShortcutRecorderContext[] = "PelorinShortcutRecorder";

QString trShortcut(const char* key) { return pa_localized(kShortcutRecorderContext, key); }

bool isFunctionKey(const PelorinKeyboardShortcut& shortcut) {
  const PelorinKeyTableEntry* entry = pelorin_keyTableEntryForKeyCode(shortcut.keyCode());
  // A key code the table does not know has no entry and counts as no function key.
  return entry && entry->qt_key >= Qt::Key_F1 && entry->qt_key <= Qt::Key_F35;
}

}  // namespace

PelorinShortcutRecorder::PelorinShortcutRecorder(std::shared_ptr<platform::HotKeyService> hot_keys,
                                                 QWidget* parent)
    : QWidget(parent), hot_keys_(std::move(hot_keys)) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

PelorinShortcutRecorder::~PelorinShortcutRecorder() {
  if (recording_ && hot_keys_) hot_keys_->resume();
}

void PelorinShortcutRecorder::setStyle(int style) {
  if (style_ == style) return;
  style_ = style;
  update();
}

// Does not call the change handler, so an owner can load a stored value without being told of its
// own change.
void PelorinShortcutRecorder::setShortcutValue(std::optional<PelorinKeyboardShortcut> value) {
  value_ = value;
  update();
}

void PelorinShortcutRecorder::setAllowsAnyShortcutWithOptionModifier(bool allow) { allow_option_ = allow; }

bool PelorinShortcutRecorder::isValidShortcut(const PelorinKeyboardShortcut& shortcut) const {
  const uint64_t flags = shortcut.modifierFlags();
  if (allow_option_ && (flags & PelorinAlternateKeyMask)) return true;
  // Shift alone is not enough: Shift with a letter is refused, while F5 passes with no modifier at
  // all. Without this test the first plain letter typed would be committed.
  return (flags & (PelorinControlKeyMask | PelorinAlternateKeyMask | PelorinCommandKeyMask)) != 0 ||
         isFunctionKey(shortcut);
}

void PelorinShortcutRecorder::startRecording() {
  // A second start must not suspend the hot keys again, since stopRecording() resumes them once.
  if (recording_) return;
  recording_ = true;
  if (hot_keys_) hot_keys_->suspend();
  // Key presses arrive only with the focus, and losing it cancels the recording.
  setFocus(Qt::MouseFocusReason);
  update();
}

void PelorinShortcutRecorder::stopRecording() {
  if (!recording_) return;
  recording_ = false;
  if (hot_keys_) hot_keys_->resume();
  update();
}

void PelorinShortcutRecorder::cancelRecording() { stopRecording(); }

void PelorinShortcutRecorder::commit(std::optional<PelorinKeyboardShortcut> value) {
  // Stopped before the handler runs, so the handler finds the hot keys resumed and the new value
  // already in place.
  stopRecording();
  value_ = value;
  update();
  if (change_handler_) change_handler_(*this);
}

void PelorinShortcutRecorder::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (recording_) {
    cancelRecording();
  } else {
    startRecording();
  }
}

void PelorinShortcutRecorder::keyPressEvent(QKeyEvent* event) {
  if (!recording_) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) {
      startRecording();
      return;
    }
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  // Drops other flags such as the keypad's: Delete on the keypad would otherwise fail the
  // comparison with NoModifier below.
  const Qt::KeyboardModifiers modifiers =
      event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  // Only the bare key cancels; Escape with a modifier goes on to be tested as a shortcut.
  if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
    cancelRecording();
    return;
  }
  if ((event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) && modifiers == Qt::NoModifier) {
    commit(std::nullopt);
    return;
  }
  const auto shortcut =
      PelorinKeyboardShortcut::shortcutWithKeyEvent(event->key(), modifiers, event->nativeVirtualKey());
  // A modifier alone, a key outside the table or a combination refused: recording goes on.
  if (!shortcut || !isValidShortcut(*shortcut)) return;
  commit(shortcut);
}

void PelorinShortcutRecorder::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  cancelRecording();
}

QSize PelorinShortcutRecorder::sizeHint() const { return kSizeHint; }

void PelorinShortcutRecorder::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Capped at half the height so the ends stay round: 24 high gives 11, 18 high gives 9.
  const double radius = style_ == kRoundedBezelStyle ? std::min(kBezelRadius, height() / 2.0) : kSquareRadius;
  QPainterPath bezel;
  // Half a pixel inwards, so the one-pixel outline falls inside the widget instead of being cut at
  // its edge.
  bezel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter.fillPath(bezel, recording_ ? palette().color(QPalette::Highlight).lighter(180)
                                     : palette().color(QPalette::Base));
  painter.setPen(QColor(kGray, kGray, kGray));
  painter.drawPath(bezel);
  QString text;
  if (recording_) {
    text = trShortcut("Type shortcut");
  } else if (value_) {
    text = value_->description();
  } else {
    text = trShortcut("Click to record shortcut");
  }
  painter.setPen(value_ || recording_ ? palette().color(QPalette::Text) : QColor(kGray, kGray, kGray));
  painter.drawText(rect(), Qt::AlignCenter, text);
}
