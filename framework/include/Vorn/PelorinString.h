#pragma once

#include <QString>

#include <string>

// Text tests and escaping shared by the framework and the application. Safe on any thread.

// The whole string is an e-mail address (letters compared without regard to case). Texts longer
// than an address can be (254 characters) are not one.
bool pelorin_isEmail(const QString& text);
// An e-mail address trimmed of blanks and lower-cased; any other text unchanged.
QString pelorin_cleanEmail(const QString& text);
// The whole string is exactly one phone number.
bool pelorin_isPhoneNumber(const QString& text);
// The string holds exactly one UUID (anywhere in it, any case).
bool pelorin_isUUID(const QString& text);
// The string percent-encoded for use as one query value: every byte of its UTF-8 form but the
// unreserved characters (letters, digits, "-", ".", "_", "~") is escaped.
QString pelorin_URLEncoded(const QString& text);

// The text in UTF-8: what vesk's formatter and the core's calls take.
inline std::string pelorin_text(const QString& text) { return text.toStdString(); }
