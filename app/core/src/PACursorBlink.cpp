/*
 * Lets text cursors blink for a while after a key press, mouse press or input-method event, then
 * holds them steady. An application-wide event filter restarts a single-shot timer on each such
 * event. The flash time read at construction is the one that blink() and the destructor put back.
 */
#include "PelorinApp/PACursorBlink.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

PACursorBlink::PACursorBlink(QObject* parent)
    : QObject(parent), flash_time_(QGuiApplication::styleHints()->cursorFlashTime()) {
  qApp->installEventFilter(this);
  blink();
}

PACursorBlink::~PACursorBlink() {
  resting_.stop();
  QGuiApplication::styleHints()->setCursorFlashTime(flash_time_);
}

bool PACursorBlink::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::InputMethod:
      blink();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void PACursorBlink::blink() {
  // Stopped first, so that an earlier countdown cannot cut the new blinking period short.
  resting_.stop();
  resting_ = platform::clock()->singleShot(kBlinkFor, [this] { rest(); });
  if (QGuiApplication::styleHints()->cursorFlashTime() != flash_time_)
    QGuiApplication::styleHints()->setCursorFlashTime(flash_time_);
}

// A flash time of 0 shows the cursor without blinking; the fields' blink timers stop.
void PACursorBlink::rest() { QGuiApplication::styleHints()->setCursorFlashTime(0); }
