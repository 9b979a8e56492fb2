#include "VCardReader.h"

#include <QStringDecoder>

#include <optional>
#include <utility>

namespace platform {

namespace {

// A picture larger than this is not read back for drawing.
constexpr qint64 max_photo_line = 8 * 1024 * 1024;

// A logical line: a view of the text it was read from, or of the reader's buffer when the
// line was folded; valid until the reader reads the next line.
struct LogicalLine {
  QByteArrayView text;
  qint64 offset = 0;
};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// ASCII letters compared without case, byte by byte (the names and keywords of a card are ASCII).
bool equalNoCase(QByteArrayView a, QByteArrayView b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix) {
  return text.size() >= prefix.size() && equalNoCase(text.first(prefix.size()), prefix);
}

bool containsNoCase(QByteArrayView text, QByteArrayView needle) {
  if (needle.isEmpty()) return true;
  const char first = lowerAscii(needle.front());
  for (qsizetype i = 0; i + needle.size() <= text.size(); ++i)
    if (lowerAscii(text[i]) == first &&
        text.sliced(i, needle.size()).compare(needle, Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

// The part of a property line before its value: "group.NAME;PARAMS".
QByteArrayView headOf(QByteArrayView line) {
  // A colon inside a quoted parameter value does not end the head.
  bool quoted = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') quoted = !quoted;
    if (c == ':' && !quoted) return line.first(i);
  }
  return {};
}

bool isQuotedPrintable(QByteArrayView head) { return containsNoCase(head, "QUOTED-PRINTABLE"); }

// Splits text into physical lines (LF or CRLF) and joins folded ones: a line that starts with a
// space or a tab continues the one before, and a quoted-printable value whose line ends in "="
// continues on the next line. Unfolded lines (most of them) are not copied.
class LineReader {
 public:
  explicit LineReader(QByteArrayView data) : data_(data) {}

  std::optional<LogicalLine> next() {
    LogicalLine line;
    bool have = false;
    bool soft_break = false;
    bool joined = false;
    while (pos_ < data_.size()) {
      const qsizetype start = pos_;
      qsizetype end = data_.indexOf('\n', pos_);
      if (end < 0) end = data_.size();
      pos_ = end + 1;
      QByteArrayView physical = data_.sliced(start, end - start);
      if (physical.endsWith('\r')) physical.chop(1);
      if (!have) {
        if (physical.isEmpty()) continue;
        line.offset = start;
        line.text = physical;
        have = true;
      } else {
        if (!joined) {
          buffer_.truncate(0);
          buffer_.append(line.text);
          joined = true;
        }
        buffer_.append(soft_break ? physical : physical.sliced(1));
        line.text = buffer_;
      }
      soft_break = line.text.endsWith('=') && isQuotedPrintable(headOf(line.text));
      if (soft_break) {
        // The "=" goes; the view shrinks, and the buffer drops it before the next part is added.
        line.text.chop(1);
        if (joined) buffer_.chop(1);
      }
      if (!soft_break && !continues()) return line;
    }
    if (have) return line;
    return std::nullopt;
  }

 private:
  bool continues() const { return pos_ < data_.size() && (data_[pos_] == ' ' || data_[pos_] == '\t'); }

  QByteArrayView data_;
  qsizetype pos_ = 0;
  QByteArray buffer_;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

QByteArray decodeQuotedPrintable(QByteArrayView text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '=' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.append(char(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.append(text[i]);
  }
  return out;
}

struct Property {
  QByteArrayView name;  // upper-case comparisons
  QByteArrayView params;
  QByteArrayView value;
};

// One pass over the head: the name ends at the first semicolon (after the group's last dot), the
// head at the first colon outside a quoted parameter value.
std::optional<Property> splitProperty(QByteArrayView line) {
  qsizetype semicolon = -1;
  qsizetype dot = -1;
  bool quoted = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ';' && semicolon < 0) semicolon = i;
    if (c == '.' && semicolon < 0) dot = i;
    if (c == '"') quoted = !quoted;
    if (c != ':' || quoted) continue;
    if (i == 0) return std::nullopt;
    Property p;
    p.value = line.sliced(i + 1);
    const qsizetype name_end = semicolon < 0 ? i : semicolon;
    p.name = line.sliced(dot + 1, name_end - dot - 1);
    if (semicolon >= 0) p.params = line.sliced(semicolon + 1, i - semicolon - 1);
    return p;
  }
  return std::nullopt;
}

// The value of parameter `key` ("CHARSET=..."), or empty.
QByteArrayView paramValue(QByteArrayView params, QByteArrayView key) {
  qsizetype pos = 0;
  while (pos <= params.size()) {
    qsizetype end = params.indexOf(';', pos);
    if (end < 0) end = params.size();
    const QByteArrayView param = params.sliced(pos, end - pos);
    if (startsWithNoCase(param, key) && param.size() > key.size() && param[key.size()] == '=') {
      QByteArrayView value = param.sliced(key.size() + 1);
      if (value.startsWith('"') && value.endsWith('"') && value.size() >= 2)
        value = value.sliced(1, value.size() - 2);
      return value;
    }
    pos = end + 1;
  }
  return {};
}

QString decodeText(QByteArrayView raw, QByteArrayView params) {
  if (params.isEmpty()) return QString::fromUtf8(raw);
  QByteArray decoded;
  QByteArrayView bytes = raw;
  if (isQuotedPrintable(params)) {
    decoded = decodeQuotedPrintable(raw);
    bytes = decoded;
  }
  const QByteArrayView charset = paramValue(params, "CHARSET");
  if (!charset.isEmpty() && charset.compare("UTF-8", Qt::CaseInsensitive) != 0) {
    QStringDecoder decoder(charset.toByteArray().constData());
    if (decoder.isValid()) return decoder.decode(bytes);
  }
  return QString::fromUtf8(bytes);
}

// Removes the backslash escapes of a text value.
QString unescape(const QString& text) {
  if (!text.contains(QLatin1Char('\\'))) return text;
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == QLatin1Char('\\') && i + 1 < text.size()) {
      const QChar n = text.at(++i);
      out.append(n == QLatin1Char('n') || n == QLatin1Char('N') ? QChar(QLatin1Char('\n')) : n);
    } else {
      out.append(c);
    }
  }
  return out;
}

// The components of a structured value, split at semicolons that are not escaped.
QStringList components(const QString& text) {
  QStringList parts;
  QString current;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == QLatin1Char('\\') && i + 1 < text.size()) {
      current.append(c);
      current.append(text.at(++i));
    } else if (c == QLatin1Char(';')) {
      parts.append(unescape(current));
      current.clear();
    } else {
      current.append(c);
    }
  }
  parts.append(unescape(current));
  return parts;
}

// The bytes of an inline picture, or nothing for a picture named by a URI.
std::optional<QByteArray> inlinePhoto(const Property& p) {
  const QByteArrayView encoding = paramValue(p.params, "ENCODING");
  const bool base64 = encoding.compare("b", Qt::CaseInsensitive) == 0 ||
                      encoding.compare("BASE64", Qt::CaseInsensitive) == 0 ||
                      containsNoCase(p.params, "BASE64");
  QByteArrayView value = p.value;
  while (!value.isEmpty() && (value.front() == ' ' || value.front() == '\t')) value = value.sliced(1);
  if (base64) return QByteArray::fromBase64(value.toByteArray());
  if (startsWithNoCase(value, "data:")) {
    const qsizetype comma = value.indexOf(',');
    if (comma < 0) return std::nullopt;
    const QByteArrayView meta = value.first(comma);
    const QByteArrayView payload = value.sliced(comma + 1);
    if (containsNoCase(meta, ";base64")) return QByteArray::fromBase64(payload.toByteArray());
    return QByteArray::fromPercentEncoding(payload.toByteArray());
  }
  return std::nullopt;
}

bool nameIs(QByteArrayView name, QByteArrayView expected) { return equalNoCase(name, expected); }

// The family and given names of an N value: its first two components.
template <class View, class Separator>
std::pair<View, View> familyAndGiven(View text, Separator separator) {
  const qsizetype first_end = text.indexOf(separator);
  const View given = first_end < 0 ? View() : text.sliced(first_end + 1);
  const qsizetype given_end = given.indexOf(separator);
  return {first_end < 0 ? text : text.first(first_end), given_end < 0 ? given : given.first(given_end)};
}

// N: family name, then given name; the other components are not used.
void readName(const Property& p, AddressBookPerson& person) {
  if (p.params.isEmpty() && !p.value.contains('\\')) {
    // Plain UTF-8 without escapes (most cards): each name decoded from its own bytes.
    const auto [family, given] = familyAndGiven(p.value, ';');
    person.last_name = QString::fromUtf8(family).trimmed();
    person.first_name = QString::fromUtf8(given).trimmed();
    return;
  }
  const QString value = decodeText(p.value, p.params);
  if (value.contains(QLatin1Char('\\'))) {
    const QStringList parts = components(value);
    person.last_name = parts.value(0).trimmed();
    person.first_name = parts.value(1).trimmed();
    return;
  }
  const auto [family, given] = familyAndGiven(QStringView(value), QLatin1Char(';'));
  person.last_name = family.trimmed().toString();
  person.first_name = given.trimmed().toString();
}

// Appends a value that is not empty.
void appendValue(QStringList& list, QString value) {
  if (!value.isEmpty()) list.append(std::move(value));
}

}  // namespace

std::size_t VCardReader::parse(const QByteArray& data, int32_t file_index,
                               std::vector<AddressBookPerson>& people, const std::atomic<bool>* stop) {
  std::size_t malformed = 0;
  LineReader lines(data);
  bool in_card = false;
  bool broken = false;
  AddressBookPerson person;
  QString formatted_name;
  while (auto line = lines.next()) {
    if (!in_card) {
      if (startsWithNoCase(line->text, "BEGIN:VCARD")) {
        if (stop && stop->load(std::memory_order_relaxed)) break;
        in_card = true;
        broken = false;
        person = AddressBookPerson();
        formatted_name.clear();
      }
      continue;
    }
    if (startsWithNoCase(line->text, "END:VCARD")) {
      in_card = false;
      if (broken) {
        ++malformed;
        continue;
      }
      if (person.first_name.isEmpty() && person.last_name.isEmpty()) person.first_name = formatted_name;
      people.push_back(std::move(person));
      continue;
    }
    if (startsWithNoCase(line->text, "BEGIN:VCARD")) {
      // A card inside a card, or one that never ended: the earlier one is lost.
      ++malformed;
      person = AddressBookPerson();
      formatted_name.clear();
      broken = false;
      continue;
    }
    const auto property = splitProperty(line->text);
    if (!property) {
      broken = true;
      continue;
    }
    const Property& p = *property;
    if (nameIs(p.name, "N")) {
      readName(p, person);
    } else if (nameIs(p.name, "FN")) {
      formatted_name = unescape(decodeText(p.value, p.params)).trimmed();
    } else if (nameIs(p.name, "EMAIL")) {
      appendValue(person.emails, unescape(decodeText(p.value, p.params)).trimmed());
    } else if (nameIs(p.name, "TEL")) {
      QString tel = unescape(decodeText(p.value, p.params)).trimmed();
      if (tel.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive)) tel = tel.mid(4);
      appendValue(person.phones, std::move(tel));
    } else if (nameIs(p.name, "PHOTO") && person.photo_offset < 0) {
      // Only remembered here; the bytes are decoded when the picture is drawn.
      if (inlinePhoto(p)) {
        person.photo_file = file_index;
        person.photo_offset = line->offset;
      }
    }
  }
  if (in_card) ++malformed;
  return malformed;
}

QByteArray VCardReader::readPhotoAt(QIODevice& device) {
  QByteArray data;
  while (data.size() < max_photo_line) {
    QByteArray chunk = device.readLine(max_photo_line);
    if (chunk.isEmpty()) break;
    if (!data.isEmpty() && !(chunk.startsWith(' ') || chunk.startsWith('\t'))) {
      // The next property: the picture's line has ended, unless it is a soft break.
      if (!(data.trimmed().endsWith('=') && isQuotedPrintable(headOf(data)))) break;
    }
    data.append(chunk);
  }
  LineReader lines(data);
  const auto line = lines.next();
  if (!line) return {};
  const auto property = splitProperty(line->text);
  if (!property || !nameIs(property->name, "PHOTO")) return {};
  return inlinePhoto(*property).value_or(QByteArray());
}

}  // namespace platform
