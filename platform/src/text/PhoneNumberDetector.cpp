#include <platform/PhoneNumberDetector.h>

namespace platform {

namespace {

constexpr int kMinDigits = 7;
constexpr int kMaxDigits = 15;
constexpr int kMaxAreaCodeDigits = 5;

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool isSeparator(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('.') || c == QLatin1Char('-'); }
bool isWordCharacter(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// Reads one number that starts at `start`; returns its end, or -1 when none starts there.
qsizetype readNumber(const QString& text, qsizetype start) {
  const qsizetype size = text.size();
  qsizetype pos = start;
  if (pos < size && text.at(pos) == QLatin1Char('+')) ++pos;
  int digits = 0;
  bool used_parentheses = false;
  qsizetype end = -1;
  while (pos < size) {
    if (text.at(pos) == QLatin1Char('(')) {
      // An area code: "(0)", "(020)"; once per number, followed by a group (optionally after a blank).
      if (used_parentheses) break;
      qsizetype p = pos + 1;
      int area = 0;
      while (p < size && isDigit(text.at(p)) && area <= kMaxAreaCodeDigits) {
        ++p;
        ++area;
      }
      if (area == 0 || area > kMaxAreaCodeDigits || p >= size || text.at(p) != QLatin1Char(')')) break;
      used_parentheses = true;
      digits += area;
      pos = p + 1;
      if (pos < size && isSeparator(text.at(pos)) && pos + 1 < size && isDigit(text.at(pos + 1))) ++pos;
      if (pos >= size || !isDigit(text.at(pos))) break;
      continue;
    }
    if (!isDigit(text.at(pos))) break;
    while (pos < size && isDigit(text.at(pos))) {
      ++pos;
      ++digits;
    }
    end = pos;
    if (digits > kMaxDigits) return -1;
    // A single separator continues the number only when a group or an area code follows it.
    if (pos + 1 < size && isSeparator(text.at(pos)) &&
        (isDigit(text.at(pos + 1)) || text.at(pos + 1) == QLatin1Char('('))) {
      ++pos;
      continue;
    }
    if (pos < size && text.at(pos) == QLatin1Char('(')) continue;
    break;
  }
  if (end < 0 || digits < kMinDigits || digits > kMaxDigits) return -1;
  if (end < size && isWordCharacter(text.at(end))) return -1;
  return end;
}

}  // namespace

std::vector<PhoneNumberDetector::Match> PhoneNumberDetector::matches(const QString& text) {
  std::vector<Match> found;
  const qsizetype size = text.size();
  qsizetype pos = 0;
  while (pos < size) {
    const QChar c = text.at(pos);
    const bool can_start = isDigit(c) || c == QLatin1Char('+') || c == QLatin1Char('(');
    if (can_start && (pos == 0 || !isWordCharacter(text.at(pos - 1)))) {
      const qsizetype end = readNumber(text, pos);
      if (end > pos) {
        found.push_back({pos, end - pos});
        pos = end;
        continue;
      }
      // Skip the rest of a digit run that is no number, so that its tail is not read as one.
      while (pos < size && (isDigit(text.at(pos)) || text.at(pos) == QLatin1Char('+'))) ++pos;
      if (pos < size && !isDigit(text.at(pos))) ++pos;
      continue;
    }
    ++pos;
  }
  return found;
}

}  // namespace platform
