/*
 * Supports formatted printing: it streams JSON values, warms up the character tables of the
 * locale, and reports bad formats by logging and then throwing.
 */
#include <vesk/printf.h>

#include <locale>
#include <ostream>

#include <vesk/exception.h>
#include <vesk/json.h>
#include <vesk/log.h>

namespace vesk::detail {

std::ostream& operator<<(std::ostream& out, JsonPrinter const& value) {
  // A value without a JSON form still prints, so that a log line never fails because of it.
  try {
    // The JSON writers build their whole text before streaming it, so on an error the note in
    // angle brackets stands alone, not behind half a value.
    if (value.object)
      out << *value.object;
    else if (value.array)
      out << *value.array;
    else if (value.any)
      json::write(out, *value.any);
  } catch (json::WriteError const& error) {
    out << "<" << error.what() << ">";
  }
  return out;
}

void prepare_formatting() {
  // The static runs the loop once, even with several threads arriving. In libstdc++ the facet
  // caches narrow() and widen() results, and this fills those caches up front.
  static bool const prepared = [] {
    auto const& facet = std::use_facet<std::ctype<char>>(std::locale());
    for (int c = 0; c < 256; ++c) {
      facet.narrow(static_cast<char>(c), 0);
      facet.widen(static_cast<char>(c));
    }
    return true;
  }();
  (void)prepared;
}

void printf_failed(std::string_view format, std::exception const& error) {
  std::string message = "bad format \"" + std::string(format) + "\": " + error.what();
  if (log::enabled("vesk.printf", log::Type::error, log::Level::log))
    log::send("vesk.printf", log::Type::error, log::Level::log, __FILE__, __LINE__, __func__, message);
  // Always throws; the log line is extra and depends on the rules.
  throw Exception(message);
}

}  // namespace vesk::detail
