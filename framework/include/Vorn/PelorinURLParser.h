#pragma once

#include <QString>

// Reads the invitation and referral codes out of links of the program's own scheme
// ("pelorin://invitation/<code>", "pelorin://referral/<code>"). Links are taken as their raw text:
// the scheme is compared case-sensitively and nothing is normalised or decoded. A code is only
// given back when it is made of letters, digits, "-" and "_" and is at most 64 characters long, so
// that whatever a web page puts in a link cannot reach the core as anything else. Stateless; any
// thread.
class PelorinURLParser {
 public:
  static constexpr qsizetype kMaximumCodeLength = 64;
  static constexpr qsizetype kReferralCodeLength = 16;

  // The invitation code of the link, or null.
  static QString getGhostCodeFromURL(const QString& url);
  // The referral code of the link when it has exactly 16 characters, or null.
  static QString getReferralCodeFromURL(const QString& url);
  // The second path part of a link of the scheme whose first part is `specifier`, cut before the
  // first "?"; null when the link does not match or the code is empty or not a valid code.
  static QString codeFromURL(const QString& url, const QString& specifier);

  // The link as it may stand in a log: the path after its first part is cut to two characters.
  static QString loggableURL(const QString& url);
  // A code as it may stand in a log: its first two characters followed by "...".
  static QString loggableCode(const QString& code);

  PelorinURLParser() = delete;
};
