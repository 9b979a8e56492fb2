/*
 * Produces short diagnostic text for objects and types, and sends lines of text to both stderr and
 * the system log.
 */
#include <Vorn/PelorinDescription.h>

#include "PelorinLog.h"

#include <cxxabi.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

QString pelorin_description(const char* class_name, const void* object) {
  return QStringLiteral("<%1: 0x%2>")
      .arg(QString::fromUtf8(class_name))
      .arg(reinterpret_cast<quintptr>(object), 0, 16);
}

QString pelorin_className(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  // If demangling fails, the raw name from the type information is used instead.
  QString name = QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
  // Keep the last qualified component, outside any template arguments.
  int angle = name.indexOf(QLatin1Char('<'));
  // For `a::B<c::D>` the head is `a::B`, so the last `::` is at index 1 and the result is
  // `B<c::D>`. Searching the whole name would leave only `D>`.
  QString head = angle < 0 ? name : name.left(angle);
  int colon = head.lastIndexOf(QLatin1String("::"));
  return colon < 0 ? name : name.mid(colon + 2);
}

void pelorin_systemLog(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fprintf(stderr, "%s\n", bytes.constData());
  syslog(LOG_USER | LOG_NOTICE, "%s", bytes.constData());
}
