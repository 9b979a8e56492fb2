#pragma once

#include <QString>

#include <vector>

// The data detector for phone numbers, written for this program (the desktop has no shared one).
// Finds phone numbers in a text, in international ("+44 20 7946 0958") and national
// ("(020) 7946-0958", "555.123.4567") forms: an optional leading "+", then digit groups separated by
// single blanks, dots or dashes, an area code possibly in parentheses, 7 to 15 digits in all. A
// number must stand apart from surrounding letters and digits.
namespace platform {

class PhoneNumberDetector {
 public:
  struct Match {
    qsizetype position;
    qsizetype length;
  };

  static std::vector<Match> matches(const QString& text);
};

}  // namespace platform
