/*
 * Turns the messages between the program and its web sign-in helper into single lines of text and
 * back, and compares the addresses met on the way. A line is a word, followed for some kinds by a
 * space and arguments; format() ends it with a newline, which the reader must cut off before
 * parse(). parse() answers nothing for a line that does not fit its kind, leaving the caller to
 * decide what that means.
 */
#include "PelorinLogin/WebLoginProtocol.h"

namespace web_login_protocol {
namespace {

// A fully encoded address contains no raw space, which lets a space separate the two addresses of
// "load".
QByteArray encoded(const QUrl& url) { return url.toEncoded(QUrl::FullyEncoded); }

// One line of printable text: control characters become spaces.
QByteArray oneLine(const QString& text) {
  // The 16 bytes held back cover "failed " and the newline, 8 bytes together. The cut counts
  // bytes, so it may split a character, which is then read back as a replacement character.
  QByteArray bytes = text.toUtf8().left(kMaxLine - 16);
  for (char& c : bytes) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return bytes;
}

std::optional<QUrl> urlFrom(const QByteArray& text) {
  if (text.isEmpty() || text.contains(' ')) return std::nullopt;
  QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

}  // namespace

QByteArray format(const Message& message) {
  QByteArray line;
  switch (message.kind) {
    case Message::Kind::Load:
      line = "load " + encoded(message.url) + ' ' + encoded(message.redirect);
      break;
    case Message::Kind::Show:
      line = "show";
      break;
    case Message::Kind::Close:
      line = "close";
      break;
    case Message::Kind::Navigated:
      line = "navigated " + encoded(message.url);
      break;
    case Message::Kind::Loaded:
      line = "loaded " + encoded(message.url);
      break;
    case Message::Kind::Failed:
      line = "failed " + oneLine(message.reason);
      break;
    case Message::Kind::Closed:
      line = "closed";
      break;
  }
  return line + '\n';
}

std::optional<Message> parse(const QByteArray& line) {
  if (line.size() > kMaxLine) return std::nullopt;
  // Only the first space splits the line: "failed no network" gives "failed" and the reason "no
  // network".
  const qsizetype space = line.indexOf(' ');
  const QByteArray word = space < 0 ? line : line.left(space);
  const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
  using Kind = Message::Kind;
  if (word == "show" && rest.isEmpty()) return Message{Kind::Show, {}, {}, {}};
  if (word == "close" && rest.isEmpty()) return Message{Kind::Close, {}, {}, {}};
  if (word == "closed" && rest.isEmpty()) return Message{Kind::Closed, {}, {}, {}};
  if (word == "failed") return Message{Kind::Failed, {}, {}, QString::fromUtf8(rest)};
  if (word == "navigated" || word == "loaded") {
    auto url = urlFrom(rest);
    if (!url) return std::nullopt;
    return Message{word == "navigated" ? Kind::Navigated : Kind::Loaded, *url, {}, {}};
  }
  if (word == "load") {
    const QList<QByteArray> parts = rest.split(' ');
    // A missing address or a third part refuses the whole line.
    if (parts.size() != 2) return std::nullopt;
    auto dialog = urlFrom(parts[0]);
    auto redirect = urlFrom(parts[1]);
    if (!dialog || !redirect) return std::nullopt;
    return Message{Kind::Load, *dialog, *redirect, {}};
  }
  return std::nullopt;
}

bool isRedirect(const QUrl& url, const QUrl& redirect) {
  // The query and fragment are not compared, so a redirect that carries its answer there still
  // matches. A port written out differs from one left out, even when it is the scheme's default.
  return url.isValid() && redirect.isValid() && url.scheme() == redirect.scheme() &&
         url.host() == redirect.host() && url.port(-1) == redirect.port(-1) &&
         url.path(QUrl::FullyEncoded) == redirect.path(QUrl::FullyEncoded) && url.userInfo().isEmpty();
}

bool isAllowedNavigation(const QUrl& url, const QUrl& dialog) {
  // Same scheme, host and port as the dialog; unlike in isRedirect(), the path is free, so the
  // sign-in can move between pages of that host.
  return url.isValid() && dialog.isValid() && url.scheme() == dialog.scheme() &&
         url.host() == dialog.host() && url.port(-1) == dialog.port(-1) && url.userInfo().isEmpty();
}

}  // namespace web_login_protocol
