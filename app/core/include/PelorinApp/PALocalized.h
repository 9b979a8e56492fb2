#pragma once

#include <QString>

#include <cstdint>
#include <initializer_list>

// The program's own texts are looked up with their English text as key (Qt's translate) in the
// context of their table; the application's default table is "Localizable". An untranslated key
// reads as itself.
inline constexpr char kPALocalizableContext[] = "Localizable";
QString pa_localized(const char* key);
QString pa_localized(const char* context, const char* key);

// One argument of pa_format.
class PAFormatArg {
 public:
  PAFormatArg(const QString& text) : kind_(Kind::Text), text_(text) {}                  // NOLINT
  PAFormatArg(const char* text) : kind_(Kind::Text), text_(QString::fromUtf8(text)) {}  // NOLINT
  PAFormatArg(int value) : kind_(Kind::Integer), integer_(value) {}                     // NOLINT
  PAFormatArg(long value) : kind_(Kind::Integer), integer_(value) {}                    // NOLINT
  PAFormatArg(long long value) : kind_(Kind::Integer), integer_(value) {}               // NOLINT
  PAFormatArg(unsigned value) : kind_(Kind::Unsigned), unsigned_(value) {}              // NOLINT
  PAFormatArg(unsigned long value) : kind_(Kind::Unsigned), unsigned_(value) {}         // NOLINT
  PAFormatArg(unsigned long long value) : kind_(Kind::Unsigned), unsigned_(value) {}    // NOLINT
  PAFormatArg(double value) : kind_(Kind::Real), real_(value) {}                        // NOLINT

  enum class Kind { Text, Integer, Unsigned, Real };
  Kind kind() const { return kind_; }
  // The argument as "%@" shows it: texts as they are, numbers in decimal.
  QString toText() const;
  int64_t toInteger() const;
  double toReal() const;

 private:
  Kind kind_;
  QString text_;
  int64_t integer_ = 0;
  uint64_t unsigned_ = 0;
  double real_ = 0;
};

// Fills a format the way the program's texts are written: "%@" and "%s" (text), "%d", "%i",
// "%u" with the length modifiers l, ll, z, q (integers), "%f" and "%.Nf" (reals), "%%", and the
// positional forms "%1$@". Arguments are taken in order; a missing argument leaves its
// placeholder empty, and texts inserted are never read as placeholders again.
QString pa_format(const QString& format, std::initializer_list<PAFormatArg> args);

// pa_format(pa_localized(key), args)
QString pa_localizedFormat(const char* key, std::initializer_list<PAFormatArg> args);
