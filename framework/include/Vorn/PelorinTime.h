#pragma once

#include <QString>

enum class PelorinTransactionPace : int;

// Texts of relative dates, remaining times and durations for the views. Safe on any thread; "now"
// comes from the platform clock.
class PelorinTime {
 public:
  // seconds since 1970 -> "Now", "12 min ago", today's time, a weekday or a date.
  static QString relativeDateOf(double seconds_since_1970, bool longer_format);
  // Remaining time of a transfer.
  static QString timeRemainingFrom(double seconds);
  // What a running transfer shows for its remaining time: nothing until a rate is measured, the
  // remaining time while its data moves, "waiting for data" while it stands still.
  static QString timeRemainingText(PelorinTransactionPace pace, double seconds);
  // "m:ss" below an hour, else "h:mm:ss".
  static QString stringFromDuration(double seconds);

  PelorinTime() = delete;
};
