/*
 * Forwards both calls to Qt's application clipboard, naming the Clipboard mode so that X11's mouse
 * selection is left alone.
 */
#include "platform/desktop/SystemClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace platform {

void SystemClipboard::setText(const QString& text) {
  QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

QString SystemClipboard::text() const { return QGuiApplication::clipboard()->text(QClipboard::Clipboard); }

}  // namespace platform
