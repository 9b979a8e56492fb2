#include <Vorn/PelorinLocalized.h>
#include <Vorn/PelorinNumber.h>

#include <QLocale>

#include <array>
#include <cmath>

namespace {

const QChar kNoBreakSpace(0x00A0);

struct Unit {
  double threshold;
  const char* prefix;
};

constexpr std::array<Unit, 5> kUnits = {{
    {1e15, "P"},
    {1e12, "T"},
    {1e9, "G"},
    {1e6, "M"},
    {1e3, "K"},
}};

// value / divisor in hundredths, rounded away from zero. Whole byte counts are divided exactly, so
// that 1100 bytes read as 1.1 KB and not as the 1.11 that binary rounding would give.
double hundredthsAwayFromZero(double value, double divisor) {
  const double magnitude = std::fabs(value);
  double hundredths;
  if (magnitude < 1e30 && std::floor(magnitude) == magnitude) {
    const __int128 numerator = static_cast<__int128>(magnitude) * 100;
    const __int128 denominator = static_cast<__int128>(divisor);
    hundredths = static_cast<double>((numerator + denominator - 1) / denominator);
  } else {
    // Drop the binary noise below a millionth of a hundredth before rounding up.
    const double scaled = std::round(magnitude * 100.0 / divisor * 1e6) / 1e6;
    hundredths = std::ceil(scaled);
  }
  return std::signbit(value) ? -hundredths : hundredths;
}

// The locale's decimal form of hundredths / 100 with at most two fraction digits, no trailing zeros.
QString formatHundredths(double hundredths) {
  const QLocale locale;
  if (!std::isfinite(hundredths)) return locale.toString(hundredths / 100.0);
  const double magnitude = std::fabs(hundredths);
  const double whole = std::floor(magnitude / 100.0);
  const int fraction = static_cast<int>(magnitude - whole * 100.0);
  QString text =
      whole < 9e15 ? locale.toString(static_cast<qlonglong>(whole)) : locale.toString(whole, 'f', 0);
  if (fraction != 0) {
    QString digits = QStringLiteral("%1").arg(fraction, 2, 10, QLatin1Char('0'));
    if (digits.endsWith(QLatin1Char('0'))) digits.chop(1);
    text += locale.decimalPoint() + digits;
  }
  if (hundredths < 0 && (whole != 0 || fraction != 0)) text.prepend(locale.negativeSign());
  return text;
}

}  // namespace

QString pelorin_fileSize(double bytes) {
  const QString unit = pelorin_localized("B");
  if (!(bytes >= 1000.0)) {
    return formatHundredths(hundredthsAwayFromZero(bytes, 1.0)) + kNoBreakSpace + unit;
  }
  for (const Unit& u : kUnits) {
    if (bytes >= u.threshold) {
      return formatHundredths(hundredthsAwayFromZero(bytes, u.threshold)) + kNoBreakSpace +
             QLatin1String(u.prefix) + unit;
    }
  }
  return {};  // not reached: bytes >= 1000 meets the last threshold
}
