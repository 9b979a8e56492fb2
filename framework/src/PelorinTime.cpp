/*
 * Turns times and durations into short texts for display. Past times become "Now", minutes ago, a
 * clock time, a weekday or a date, tried from nearest to farthest, so the order of the checks
 * matters. Remaining times get coarser as they grow, and a transaction's pace decides whether such
 * an estimate is shown. The functions keep no state; the current time comes from the platform
 * clock.
 */
#include <Vorn/PelorinLocalized.h>
#include <Vorn/PelorinTime.h>
#include <Vorn/PelorinTransaction.h>

#include <platform/Clock.h>

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// A number formatted as C's printf formats it (an exact half rounds to even, as "%.0f" of 2.5
// gives "2"); QString::asprintf rounds such a half away from zero.
template <class... Args>
QString printfText(const char* format, Args... args) {
  char text[64];
  const int length = std::snprintf(text, sizeof text, format, args...);
  // snprintf gives the length the full text would have, or a negative number on failure; the clamp
  // keeps the read inside the buffer.
  return QString::fromLatin1(text, std::clamp(length, 0, static_cast<int>(sizeof text) - 1));
}

// Each word's first letter upper-case and the rest lower-case.
QString capitalized(const QString& text) {
  QString result = text.toLower();
  bool word_start = true;
  for (QChar& c : result) {
    if (c.isLetterOrNumber()) {
      if (word_start) c = c.toUpper();
      word_start = false;
    } else {
      // Any character other than a letter or digit starts a new word, so "d'or" becomes "D'Or".
      word_start = true;
    }
  }
  return result;
}

double secondsSince1970(const QDateTime& time) {
  return static_cast<double>(time.toMSecsSinceEpoch()) / 1000.0;
}

}  // namespace

QString PelorinTime::relativeDateOf(double t, bool longer_format) {
  const QDateTime now_time = platform::clock()->currentDateTime().toLocalTime();
  const double now = secondsSince1970(now_time);
  if (now - 180 < t && t < now) return pelorin_localized("Now");
  if (now - 3600 < t && t < now) {
    // Rounded down to whole minutes: 200 s ago is 3.33 and reads as 3.
    return QString::asprintf("%.0f ", std::floor((now - t) / 60.0)) + pelorin_localized("min ago");
  }
  // NaN fails both comparisons above and arrives here. Within the limit, t * 1000 is at most 1e17,
  // which fits the qint64 cast below.
  if (!std::isfinite(t) || std::fabs(t) > 1e14) {
    return {};  // outside any calendar
  }
  const QDateTime time =
      QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(t * 1000.0))).toLocalTime();
  const QLocale locale;
  if (time.date() == now_time.date()) return locale.toString(time.time(), QLocale::ShortFormat);
  // Today and the six days before it hold each weekday once, so a weekday name alone is
  // unambiguous.
  const double week_start = secondsSince1970(now_time.date().addDays(-6).startOfDay());
  if (week_start <= t && t <= now) {
    return capitalized(
        locale.toString(time.date(), longer_format ? QStringLiteral("dddd") : QStringLiteral("ddd")));
  }
  return capitalized(
      locale.toString(time.date(), longer_format ? QStringLiteral("d MMMM") : QStringLiteral("d MMM")));
}

QString PelorinTime::timeRemainingFrom(double s) {
  if (std::isnan(s)) return pelorin_localized("more than two days");
  if (s < 10) return pelorin_localized("less than 10 s");
  if (s < 60) return pelorin_localized("less than 1 min");
  if (s < 90) return pelorin_localized("about 1 min");
  // 150 s is 2.5 minutes, and the half rounds to even: "2 min".
  if (s < 3600) return printfText("%.0f min", s / 60.0);
  if (s < 86400) return printfText("%.0f h", s / 3600.0);
  if (s < 172800) {
    const double days = std::floor(s / 86400.0);
    // 100000 s is one whole day plus 13600 s: "1 d 3.8 h".
    return printfText("%.0f d %.1f h", days, (s - days * 86400.0) / 3600.0);
  }
  return pelorin_localized("more than two days");
}

QString PelorinTime::timeRemainingText(PelorinTransactionPace pace, double seconds) {
  switch (pace) {
    case PelorinTransactionPace::Moving:
      return timeRemainingFrom(seconds);
    case PelorinTransactionPace::Standstill:
      return pelorin_localized("waiting for data");
    case PelorinTransactionPace::Unknown:
      break;
  }
  return QString();
}

QString PelorinTime::stringFromDuration(double seconds) {
  // Non-finite and negative durations read as zero; absurd ones are capped at a thousand years.
  constexpr double kMax = 1000.0 * 365 * 86400;
  const double clamped = std::isfinite(seconds) ? std::clamp(seconds, 0.0, kMax) : 0.0;
  const auto whole = static_cast<int64_t>(clamped);
  const long hours = static_cast<long>(whole / 3600);
  const long minutes = static_cast<long>((whole % 3600) / 60);
  const long secs = static_cast<long>(whole % 60);
  // The leading number is not padded: 75 s gives "1:15" and 3725 s gives "1:02:05".
  if (whole < 3600) return QString::asprintf("%ld:%02ld", static_cast<long>(whole / 60), secs);
  return QString::asprintf("%ld:%02ld:%02ld", hours, minutes, secs);
}
