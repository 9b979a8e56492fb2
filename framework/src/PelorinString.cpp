#include <Vorn/PelorinString.h>
#include <platform/PhoneNumberDetector.h>

#include <QRegularExpression>
#include <QUrl>

namespace {

// The longest e-mail address a mail system carries; longer texts are refused before matching, so
// that outside texts (full names from the service) never reach the pattern at length.
constexpr qsizetype kMaxEmailLength = 254;

const QRegularExpression& emailPattern() {
  // A local part of dotted atoms or a quoted string, "@", then two or more dotted labels or an
  // address literal in brackets.
  static const QRegularExpression pattern(
      QStringLiteral(
          R"(\A(?:[a-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[a-z0-9!#$%&'*+/=?^_`{|}~-]+)*)"
          R"(|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*"))"
          R"(@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)"
          R"(|\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3})"
          R"((?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)"
          R"(|[a-z0-9-]*[a-z0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\])\z)"),
      QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

const QRegularExpression& uuidPattern() {
  static const QRegularExpression pattern(
      QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"),
      QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

}  // namespace

bool pelorin_isEmail(const QString& text) {
  if (text.isEmpty() || text.size() > kMaxEmailLength) return false;
  return emailPattern().match(text).hasMatch();
}

QString pelorin_cleanEmail(const QString& text) {
  if (!pelorin_isEmail(text)) return text;
  qsizetype begin = 0;
  qsizetype end = text.size();
  auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (begin < end && blank(text.at(begin))) ++begin;
  while (end > begin && blank(text.at(end - 1))) --end;
  return text.mid(begin, end - begin).toLower();
}

bool pelorin_isPhoneNumber(const QString& text) {
  const auto found = platform::PhoneNumberDetector::matches(text);
  return found.size() == 1 && found.front().position == 0 && found.front().length == text.size();
}

bool pelorin_isUUID(const QString& text) {
  auto it = uuidPattern().globalMatch(text);
  int count = 0;
  while (it.hasNext() && count < 2) {
    it.next();
    ++count;
  }
  return count == 1;
}

QString pelorin_URLEncoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }
