/*
 * Extracts invitation and referral codes from pelorin URLs and shortens URLs and codes for the
 * log. Both getters log the shortened URL, then share one parser that checks scheme, kind and
 * characters. An empty string means that no acceptable code was found.
 */
#include <Vorn/PelorinURLParser.h>

#include <vesk/log.h>

#include <QStringList>

namespace {

constexpr const char kURLParserLog[] = "Vorn-Kit.URLParser";
constexpr QStringView kScheme = u"pelorin";

bool isValidCode(const QString& code) {
  if (code.isEmpty() || code.size() > PelorinURLParser::kMaximumCodeLength) return false;
  for (const QChar c : code) {
    const char16_t u = c.unicode();
    // Explicit ASCII ranges are used because QChar's letter test would also accept letters of
    // other scripts.
    const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                    u == u'-' || u == u'_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

QString PelorinURLParser::getGhostCodeFromURL(const QString& url) {
  VESK_TRACE(kURLParserLog, "get ghost code from URL: %s", loggableURL(url).toStdString());
  return codeFromURL(url, QStringLiteral("invitation"));
}

QString PelorinURLParser::getReferralCodeFromURL(const QString& url) {
  VESK_TRACE(kURLParserLog, "get referral code from URL: %s", loggableURL(url).toStdString());
  const QString code = codeFromURL(url, QStringLiteral("referral"));
  return code.size() == kReferralCodeLength ? code : QString();
}

QString PelorinURLParser::codeFromURL(const QString& url, const QString& specifier) {
  const qsizetype colon = url.indexOf(QLatin1Char(':'));
  // The comparison is case-sensitive, so "Pelorin:" is refused.
  if (colon < 0 || QStringView(url).left(colon) != kScheme) return {};
  // The resource specifier is everything after "pelorin:"; its first two characters are the "//".
  const QStringView resource = QStringView(url).mid(colon + 1);
  if (resource.size() < 2) return {};
  const QList<QStringView> parts = resource.mid(2).split(QLatin1Char('/'));
  if (parts.size() < 2 || parts.at(0) != specifier) return {};
  QStringView code = parts.at(1);
  const qsizetype query = code.indexOf(QLatin1Char('?'));
  if (query >= 0) code = code.left(query);
  const QString result = code.toString();
  if (!isValidCode(result)) {
    // The warning names the kind of code but not its text.
    if (!result.isEmpty()) VESK_WARN(kURLParserLog, "refused a malformed %s code", specifier.toStdString());
    return {};
  }
  return result;
}

QString PelorinURLParser::loggableURL(const QString& url) {
  const qsizetype colon = url.indexOf(QLatin1Char(':'));
  if (colon < 0) return url.left(16) + (url.size() > 16 ? QStringLiteral("...") : QString());
  // Keep the scheme, the "//" and the first path part; everything after it may be a secret.
  const qsizetype first_slash = url.indexOf(QLatin1Char('/'), colon + 3);
  if (first_slash < 0) return url;
  return url.left(first_slash + 1) + loggableCode(url.mid(first_slash + 1));
}

QString PelorinURLParser::loggableCode(const QString& code) {
  if (code.isEmpty()) return code;
  return code.left(2) + QStringLiteral("...");
}
