/*
 * Turns a program and its arguments into desktop entry text in two layers, first the quoting of
 * the Exec key, then the string escaping of values. A reader undoes them in reverse, so the order
 * matters: the argument a$b becomes "a\$b" and then "a\\$b".
 */
#include "platform/desktop/DesktopEntryExec.h"

namespace platform {

namespace {

QString quotedArgument(const QString& argument) {
  // An empty argument still yields a pair of quotes, so it keeps its place.
  QString quoted = QStringLiteral("\"");
  for (const QChar c : argument) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
    if (c == u'%') quoted += u'%';
    quoted += c;
  }
  quoted += u'"';
  return quoted;
}

}  // namespace

QString desktopEntryStringValue(const QString& text) {
  QString escaped;
  escaped.reserve(text.size());
  for (const QChar c : text) {
    switch (c.unicode()) {
      case u'\\':
        escaped += QStringLiteral("\\\\");
        break;
      case u'\n':
        escaped += QStringLiteral("\\n");
        break;
      case u'\t':
        escaped += QStringLiteral("\\t");
        break;
      case u'\r':
        escaped += QStringLiteral("\\r");
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

QString desktopEntryExecValue(const QStringList& arguments) {
  QStringList quoted;
  for (const QString& argument : arguments) quoted << quotedArgument(argument);
  return desktopEntryStringValue(quoted.join(u' '));
}

}  // namespace platform
