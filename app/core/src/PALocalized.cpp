/*
 * Looks up translated texts and fills printf-like placeholders in them. pa_localizedFormat()
 * translates the key first and formats the result, so a translation can reorder its arguments with
 * positions such as "%2$@". pa_format() walks the text and leaves each placeholder to
 * fillPlaceholder(), while PAFormatArg converts the stored value to what the placeholder asks for.
 */
#include "PelorinApp/PALocalized.h"

#include <QCoreApplication>

#include <optional>
#include <vector>

QString pa_localized(const char* key) { return pa_localized(kPALocalizableContext, key); }

QString pa_localized(const char* context, const char* key) {
  // Qt returns the key itself when there is no translation, so the key doubles as the fallback
  // text.
  return QCoreApplication::translate(context, key);
}

QString PAFormatArg::toText() const {
  switch (kind_) {
    case Kind::Text:
      return text_;
    case Kind::Integer:
      return QString::number(integer_);
    case Kind::Unsigned:
      return QString::number(unsigned_);
    case Kind::Real:
      return QString::number(real_, 'g', 16);
  }
  return {};
}

int64_t PAFormatArg::toInteger() const {
  switch (kind_) {
    case Kind::Text:
      return text_.toLongLong();
    case Kind::Integer:
      return integer_;
    case Kind::Unsigned:
      return static_cast<int64_t>(unsigned_);
    case Kind::Real:
      return static_cast<int64_t>(real_);
  }
  return 0;
}

double PAFormatArg::toReal() const {
  switch (kind_) {
    case Kind::Text:
      return text_.toDouble();
    case Kind::Integer:
      return static_cast<double>(integer_);
    case Kind::Unsigned:
      return static_cast<double>(unsigned_);
    case Kind::Real:
      return real_;
  }
  return 0;
}

namespace {

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Reads a placeholder starting after '%' at `i`; on success appends its text and moves `i` past
// it. Returns false when the characters are not a placeholder (then they are copied as they are).
bool fillPlaceholder(const QString& format, qsizetype& i, const std::vector<PAFormatArg>& args, size_t& next,
                     QString& out) {
  qsizetype j = i;
  // Positional "%N$".
  std::optional<size_t> position;
  qsizetype k = j;
  while (k < format.size() && isDigit(format[k])) ++k;
  // Digits are a position only when a dollar sign follows. Field widths are not read: in "%5d" the
  // 5 fails the conversion check, and the whole is copied as text.
  if (k > j && k < format.size() && format[k] == QLatin1Char('$')) {
    position = format.mid(j, k - j).toULongLong();
    j = k + 1;
  }
  // Precision ".N".
  int precision = -1;
  if (j < format.size() && format[j] == QLatin1Char('.')) {
    qsizetype d = j + 1;
    while (d < format.size() && isDigit(format[d])) ++d;
    // A point without digits gives precision 0, since the empty text converts to 0.
    precision = format.mid(j + 1, d - j - 1).toInt();
    j = d;
  }
  // Length modifiers.
  while (j < format.size() && QStringLiteral("lqzhj").contains(format[j])) ++j;
  if (j >= format.size()) return false;
  QChar const conversion = format[j];
  if (!QStringLiteral("@sdiuf").contains(conversion)) return false;

  // Positions count from 1; position 0 is sent out of range. Only placeholders without a position
  // advance next, so in "%2$@ %@" the second one takes the first argument.
  size_t const index = position ? (*position > 0 ? *position - 1 : args.size()) : next++;
  // A placeholder without an argument adds nothing, but is still consumed.
  if (index < args.size()) {
    PAFormatArg const& arg = args[index];
    if (conversion == QLatin1Char('@') || conversion == QLatin1Char('s')) {
      out += arg.toText();
    } else if (conversion == QLatin1Char('f')) {
      out += QString::number(arg.toReal(), 'f', precision < 0 ? 6 : precision);
    } else if (conversion == QLatin1Char('u') && arg.kind() == PAFormatArg::Kind::Unsigned) {
      // Printed from the unsigned value itself, because toInteger() would make numbers above the
      // int64_t range negative.
      out += arg.toText();
    } else {
      out += QString::number(arg.toInteger());
    }
  }
  i = j + 1;
  return true;
}

}  // namespace

QString pa_format(const QString& format, std::initializer_list<PAFormatArg> list) {
  std::vector<PAFormatArg> const args(list);
  QString out;
  out.reserve(format.size());
  size_t next = 0;
  qsizetype i = 0;
  while (i < format.size()) {
    QChar const c = format[i];
    if (c != QLatin1Char('%') || i + 1 >= format.size()) {
      out += c;
      ++i;
      continue;
    }
    if (format[i + 1] == QLatin1Char('%')) {
      out += QLatin1Char('%');
      i += 2;
      continue;
    }
    qsizetype at = i + 1;
    if (fillPlaceholder(format, at, args, next, out)) {
      i = at;
    } else {
      // Only the percent sign is copied and reading goes on right after it, so "50% off" comes out
      // unchanged. No argument is used up.
      out += c;
      ++i;
    }
  }
  return out;
}

QString pa_localizedFormat(const char* key, std::initializer_list<PAFormatArg> args) {
  return pa_format(pa_localized(key), args);
}
