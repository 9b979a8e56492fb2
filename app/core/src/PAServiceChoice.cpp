/*
 * Keeps the choice of service, an https address with an optional certificate fingerprint, in the
 * preferences and carries it into the environment variables. stored() reads the preferences and
 * inUse() the environment, so a choice just stored is not in use until applyToEnvironment() has
 * run with the address variable empty. Text from either source passes through parseAddress() and
 * canonicalFingerprint(), so that choices can be compared.
 */
#include "PelorinApp/PAServiceChoice.h"

#include "PelorinApp/PALocalized.h"

#include <QByteArray>
#include <QStringList>

#include <atomic>
#include <cstdlib>

namespace {

constexpr char kContext[] = "PAServiceChoice";
constexpr char kUrlVariable[] = "PELORIN_SERVICE_URL";
constexpr char kFingerprintVariable[] = "PELORIN_SERVICE_FINGERPRINT";
// SHA-256: 32 bytes, 64 hexadecimal digits.
constexpr int kFingerprintDigits = 64;
// A fingerprint shown to people: four lines of eight pairs.
constexpr qsizetype kPairsPerLine = 8;

// Kept in memory only, so the request ends with the process.
std::atomic<bool> g_restart{false};

QString storedText(const PAPrefKey& key) {
  return PAUserPrefs::sharedInstance()->prefsForKey(key).toString();
}

// An address that does not parse leaves the default choice, and a fingerprint is read only for a
// service elsewhere.
PAServiceChoice choiceFrom(const QString& url, const QString& fingerprint) {
  PAServiceChoice choice;
  if (std::optional<QUrl> address = PAServiceChoice::parseAddress(url)) choice.url = *address;
  if (!choice.thisComputer()) choice.fingerprint = PAServiceChoice::canonicalFingerprint(fingerprint);
  return choice;
}

}  // namespace

QString PAServiceChoice::displayName() const {
  return thisComputer() ? pa_localized(kContext, "This computer") : url.toString();
}

PAServiceChoice PAServiceChoice::stored() {
  return choiceFrom(storedText(PAPrefKeys::service_url), storedText(PAPrefKeys::service_fingerprint));
}

// Both keys are written each time, so an old fingerprint cannot stay behind beside a new address.
void PAServiceChoice::store(const PAServiceChoice& choice) {
  auto prefs = PAUserPrefs::sharedInstance();
  prefs->setPrefNow(choice.thisComputer() ? QString() : choice.url.toString(), PAPrefKeys::service_url);
  prefs->setPrefNow(choice.thisComputer() ? QString() : choice.fingerprint, PAPrefKeys::service_fingerprint);
}

PAServiceChoice PAServiceChoice::inUse() {
  // The core takes the address as it stands; an address it would refuse still names no service
  // of this computer.
  const QString url = qEnvironmentVariable(kUrlVariable);
  PAServiceChoice choice = choiceFrom(url, qEnvironmentVariable(kFingerprintVariable));
  if (choice.thisComputer() && !url.trimmed().isEmpty()) choice.url = QUrl(url.trimmed());
  return choice;
}

// Holds good only after applyToEnvironment(): before it, a stored remote service also differs from
// an empty environment.
bool PAServiceChoice::chosenByEnvironment() { return inUse() != stored(); }

void PAServiceChoice::applyToEnvironment() {
  // An address already in the environment wins over the stored one.
  if (!qEnvironmentVariableIsEmpty(kUrlVariable)) return;
  const PAServiceChoice choice = stored();
  if (choice.thisComputer()) return;
  ::setenv(kUrlVariable, choice.url.toString().toUtf8().constData(), 1);
  // A fingerprint of the environment's belongs to the environment's service, not to this one.
  if (choice.fingerprint.isEmpty()) {
    ::unsetenv(kFingerprintVariable);
  } else {
    ::setenv(kFingerprintVariable, choice.fingerprint.toLatin1().constData(), 1);
  }
}

// Three outcomes: an empty QUrl means this computer, nullopt means the text was refused, anything
// else is a bare https origin.
std::optional<QUrl> PAServiceChoice::parseAddress(const QString& text) {
  QString trimmed = text.trimmed();
  if (trimmed.isEmpty() ||
      trimmed.compare(pa_localized(kContext, "This computer"), Qt::CaseInsensitive) == 0 ||
      trimmed.compare(QLatin1String("This computer"), Qt::CaseInsensitive) == 0) {
    return QUrl();
  }
  if (!trimmed.contains(QLatin1String("://"))) trimmed.prepend(QLatin1String("https://"));
  const QUrl url(trimmed, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
      !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
      (!url.path().isEmpty() && url.path() != QLatin1String("/"))) {
    return std::nullopt;
  }
  QUrl address;
  address.setScheme(url.scheme());
  address.setHost(url.host());
  address.setPort(url.port());
  return address;
}

// Accepts 64 digits with or without colons, in either case, and gives 32 upper-case pairs joined
// by colons; anything else gives an empty string.
QString PAServiceChoice::canonicalFingerprint(const QString& text) {
  QString digits = text.trimmed();
  digits.remove(QLatin1Char(':'));
  if (digits.size() != kFingerprintDigits) return {};
  const QByteArray bytes = QByteArray::fromHex(digits.toLatin1());
  // fromHex skips what is not a digit: the round trip shows whether every character was one.
  if (bytes.size() * 2 != kFingerprintDigits ||
      QString::fromLatin1(bytes.toHex()).compare(digits, Qt::CaseInsensitive) != 0)
    return {};
  return QString::fromLatin1(bytes.toHex(':').toUpper());
}

QString PAServiceChoice::groupedFingerprint(const QString& fingerprint) {
  const QString canonical = canonicalFingerprint(fingerprint);
  // Text that is no fingerprint is shown as it came.
  if (canonical.isEmpty()) return fingerprint;
  const QStringList pairs = canonical.split(QLatin1Char(':'));
  QStringList lines;
  for (qsizetype i = 0; i < pairs.size(); i += kPairsPerLine)
    lines << pairs.mid(i, kPairsPerLine).join(QLatin1Char(':'));
  return lines.join(QLatin1Char('\n'));
}

void PAServiceChoice::requestRestart() { g_restart.store(true); }
bool PAServiceChoice::restartRequested() { return g_restart.load(); }
void PAServiceChoice::cancelRestart() { g_restart.store(false); }
