#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// The lines the program and the web sign-in helper speak over the helper's standard input and
// output, one message a line, URLs fully percent-encoded (so they hold no space):
//   program -> helper: "load <dialog-url> <redirect-url>", "show", "close"
//   helper -> program: "navigated <url>", "loaded <url>", "failed <reason>", "closed"
// A line is at most kMaxLine bytes; a longer one ends the exchange.
namespace web_login_protocol {

inline constexpr qsizetype kMaxLine = 64 * 1024;

struct Message {
  enum class Kind { Load, Show, Close, Navigated, Loaded, Failed, Closed };
  Kind kind;
  QUrl url;        // load, navigated, loaded
  QUrl redirect;   // load
  QString reason;  // failed
};

// The line of a message, with its newline. A reason is cut to one line of printable text.
QByteArray format(const Message& message);
// The message of one line (without its newline), or nothing for a line that is not one.
std::optional<Message> parse(const QByteArray& line);

// Whether `url` is the redirect: the same scheme, host, port and path, whatever its query and
// fragment.
bool isRedirect(const QUrl& url, const QUrl& redirect);
// Whether a navigation to `url` may happen in the page: the dialog's scheme, host and port.
bool isAllowedNavigation(const QUrl& url, const QUrl& dialog);

}  // namespace web_login_protocol
