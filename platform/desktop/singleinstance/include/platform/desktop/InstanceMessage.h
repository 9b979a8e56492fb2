#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

// One request handed to the running program: open a link of the program's scheme ("url", one
// argument), send files ("send"), share files as a link ("link"), show the panel ("show", no
// argument: what a start from the desktop's menu asks), or quit ("quit", no argument).
// Paths are absolute and name an existing regular file or folder (a symbolic link, or a path that
// holds a NUL, is refused).
struct InstanceMessage {
  QString verb;
  QStringList args;

  bool operator==(const InstanceMessage&) const = default;
};

namespace InstanceMessages {

inline constexpr char kUrl[] = "url";
inline constexpr char kSend[] = "send";
inline constexpr char kLink[] = "link";
inline constexpr char kShow[] = "show";
inline constexpr char kQuit[] = "quit";
// The program's link scheme.
inline constexpr char kScheme[] = "pelorin";

// The checked request, or nothing with the reason in `error`.
std::optional<InstanceMessage> validate(const InstanceMessage& message, QString* error = nullptr);
// The message as sent: a UTF-8 JSON object {"verb": ..., "args": [...]}.
QByteArray encode(const InstanceMessage& message);
// The checked request in `json`, or nothing with the reason in `error`.
std::optional<InstanceMessage> decode(const QByteArray& json, QString* error = nullptr);

}  // namespace InstanceMessages

// What the program's command line asks for: the requests (a link of the program's scheme, files
// after --send or --link, --show, --quit), in order, with relative paths made absolute against
// `working_dir`. A start that asks nothing else shows the panel (as a start from the desktop's
// menu does), unless it says --background (the autostart entry's start at log-in). Other arguments (the
// fingerprint pair "code" VALUE, Qt's own options) are left to others.
struct CommandLineRequests {
  QList<InstanceMessage> requests;
  // A request that cannot be made (a missing file, --send without files); the program says so.
  QStringList errors;
};
CommandLineRequests parseCommandLine(const QStringList& arguments, const QString& working_dir);

}  // namespace platform
