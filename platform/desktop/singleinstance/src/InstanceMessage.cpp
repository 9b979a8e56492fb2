/*
 * Turns command lines and received JSON into requests the program can act on. decode() checks only
 * the JSON's shape and leaves the meaning of verb and arguments to validate(), which
 * parseCommandLine() also uses for its file lists. A failed check gives an empty result and a
 * reason; parseCommandLine() collects such reasons and carries on with the remaining arguments.
 */
#include "platform/desktop/InstanceMessage.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <sys/stat.h>

namespace platform {

namespace {

bool fail(QString* error, const QString& reason) {
  if (error) *error = reason;
  return false;
}

// An absolute path naming a regular file or a folder itself (not through a symbolic link).
bool usablePath(const QString& path, QString* error) {
  if (path.isEmpty() || !QDir::isAbsolutePath(path))
    return fail(error, QStringLiteral("not an absolute path: %1").arg(path));
  // No file's name holds a NUL; the system would read the path only up to it, so the check below
  // would pass on a file other than the one named.
  if (path.contains(QChar(0))) return fail(error, QStringLiteral("not a usable path: it holds a NUL"));
  struct stat info {};
  // lstat looks at the link itself, so a symbolic link is neither a regular file nor a folder and
  // fails the type test below.
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
    return fail(error, QStringLiteral("no such file: %1").arg(path));
  }
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    return fail(error, QStringLiteral("not a regular file or folder: %1").arg(path));
  }
  return true;
}

}  // namespace

std::optional<InstanceMessage> InstanceMessages::validate(const InstanceMessage& message, QString* error) {
  const QString& verb = message.verb;
  if (verb == QLatin1String(kQuit) || verb == QLatin1String(kShow)) {
    // The comma drops the false from fail() once the reason is stored, so the caller gets an empty
    // optional.
    if (!message.args.isEmpty())
      return fail(error, QStringLiteral("%1 takes no argument").arg(verb)), std::nullopt;
    return message;
  }
  if (verb == QLatin1String(kUrl)) {
    if (message.args.size() != 1) return fail(error, QStringLiteral("url takes one link")), std::nullopt;
    // QUrl gives the scheme in lower case, so "PELORIN:x" passes too, in step with the
    // case-insensitive test in parseCommandLine().
    if (QUrl(message.args.first()).scheme() != QLatin1String(kScheme)) {
      return fail(error, QStringLiteral("not a link of the program: %1").arg(message.args.first())),
             std::nullopt;
    }
    return message;
  }
  if (verb == QLatin1String(kSend) || verb == QLatin1String(kLink)) {
    if (message.args.isEmpty()) return fail(error, QStringLiteral("%1 needs files").arg(verb)), std::nullopt;
    // One bad path refuses the whole request, and `error` names the first that failed.
    for (const QString& path : message.args) {
      if (!usablePath(path, error)) return std::nullopt;
    }
    return message;
  }
  fail(error, QStringLiteral("unknown request: %1").arg(verb));
  return std::nullopt;
}

QByteArray InstanceMessages::encode(const InstanceMessage& message) {
  QJsonObject object;
  object.insert(QStringLiteral("verb"), message.verb);
  object.insert(QStringLiteral("args"), QJsonArray::fromStringList(message.args));
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<InstanceMessage> InstanceMessages::decode(const QByteArray& json, QString* error) {
  QJsonParseError parse{};
  const QJsonDocument document = QJsonDocument::fromJson(json, &parse);
  if (parse.error != QJsonParseError::NoError || !document.isObject()) {
    fail(error, QStringLiteral("not a JSON object"));
    return std::nullopt;
  }
  const QJsonObject object = document.object();
  const QJsonValue verb = object.value(QStringLiteral("verb"));
  const QJsonValue args = object.value(QStringLiteral("args"));
  // A missing "args" counts as an empty list, so {"verb":"quit"} is accepted; a null or a string
  // in its place is malformed.
  if (!verb.isString() || !(args.isArray() || args.isUndefined())) {
    fail(error, QStringLiteral("malformed request"));
    return std::nullopt;
  }
  InstanceMessage message{verb.toString(), {}};
  for (const QJsonValue& arg : args.toArray()) {
    // Checked one by one, because toString() would turn a number into an empty string without
    // complaint.
    if (!arg.isString()) {
      fail(error, QStringLiteral("malformed request"));
      return std::nullopt;
    }
    message.args << arg.toString();
  }
  return validate(message, error);
}

// Walks the arguments once, gathering files while files_verb is set. With working_dir "/w",
// "--send a --link b" gives send "/w/a" and then link "/w/b", provided both exist.
CommandLineRequests parseCommandLine(const QStringList& arguments, const QString& working_dir) {
  CommandLineRequests result;
  const QDir base(working_dir);
  // Arguments after --send or --link are its files, up to the next option.
  QString files_verb;
  // Closes the open file list as one request or one error. "--send --quit" arrives here with no
  // files, so it yields the error "send needs files" and then the quit request.
  auto flush = [&](QStringList& files) {
    if (files_verb.isEmpty()) return;
    InstanceMessage message{files_verb, files};
    QString error;
    if (auto checked = InstanceMessages::validate(message, &error)) {
      result.requests << *checked;
    } else {
      result.errors << error;
    }
    files.clear();
    files_verb.clear();
  };
  QStringList files;
  bool background = false;
  // Starts at 1, as the first argument is the program's own name.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (arg == QLatin1String("--send") || arg == QLatin1String("--link")) {
      flush(files);
      files_verb =
          QLatin1String(arg == QLatin1String("--send") ? InstanceMessages::kSend : InstanceMessages::kLink);
    } else if (arg == QLatin1String("--quit") || arg == QLatin1String("--show")) {
      flush(files);
      const char* verb = arg == QLatin1String("--quit") ? InstanceMessages::kQuit : InstanceMessages::kShow;
      result.requests << InstanceMessage{QLatin1String(verb), {}};
    } else if (arg == QLatin1String("--background")) {
      flush(files);
      background = true;
    } else if (arg.startsWith(QLatin1String("--"))) {
      // An unknown option still ends the file list, so a plain argument after it is not taken for
      // a file.
      flush(files);
    } else if (!files_verb.isEmpty()) {
      // This test comes before those for links and "code": after --send, a file named "code" is a
      // file. The path must be made absolute here, since validate() refuses relative ones.
      files << QDir::cleanPath(base.absoluteFilePath(arg));
    } else if (arg.startsWith(QLatin1String(InstanceMessages::kScheme) + QLatin1Char(':'),
                              Qt::CaseInsensitive)) {
      // Added without validate(); only the prefix has been tested.
      result.requests << InstanceMessage{QLatin1String(InstanceMessages::kUrl), {arg}};
    } else if (arg == QLatin1String("code") && i + 1 < arguments.size()) {
      ++i;  // the fingerprint pair
    }
  }
  flush(files);
  // An error also holds back the default, so a mistyped file name is reported without the panel
  // being asked for.
  if (result.requests.isEmpty() && result.errors.isEmpty() && !background) {
    result.requests << InstanceMessage{QLatin1String(InstanceMessages::kShow), {}};
  }
  return result;
}

}  // namespace platform
