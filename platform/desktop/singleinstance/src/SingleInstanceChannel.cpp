#include "platform/desktop/SingleInstanceChannel.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace platform {

namespace {

constexpr char kLockName[] = "pelorin.lock";
constexpr char kSocketName[] = "pelorin.socket";
constexpr char kAnswerOk[] = "ok";
constexpr char kAnswerRefused[] = "refused";

bool failWith(QString* error, const QString& reason) {
  if (error) *error = reason;
  return false;
}

}  // namespace

SingleInstanceChannel::SingleInstanceChannel(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  directory_ = options_.directory.isEmpty() ? defaultDirectory() : options_.directory;
  if (!options_.peer_allowed) options_.peer_allowed = [](uid_t uid) { return uid == ::getuid(); };
}

SingleInstanceChannel::~SingleInstanceChannel() { stop(); }

QString SingleInstanceChannel::defaultDirectory() {
  QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  return base + QStringLiteral("/pelorin");
}

QString SingleInstanceChannel::socketPath() const {
  return directory_ + QLatin1Char('/') + QLatin1String(kSocketName);
}

QString SingleInstanceChannel::lockPath() const {
  return directory_ + QLatin1Char('/') + QLatin1String(kLockName);
}

bool SingleInstanceChannel::listening() const { return server_ && server_->isListening(); }

bool SingleInstanceChannel::ensurePrivateDirectory(const QString& path, QString* error) {
  const QByteArray native = QFile::encodeName(path);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent) || ::mkdir(native.constData(), 0700) != 0) {
      return failWith(
          error,
          QStringLiteral("cannot make %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
  }
  struct stat info {};
  if (::lstat(native.constData(), &info) != 0)
    return failWith(error, QStringLiteral("cannot read %1").arg(path));
  if (!S_ISDIR(info.st_mode)) return failWith(error, QStringLiteral("%1 is not a folder").arg(path));
  if (info.st_uid != ::getuid())
    return failWith(error, QStringLiteral("%1 belongs to another user").arg(path));
  if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
    return failWith(error, QStringLiteral("%1 is open to other users").arg(path));
  }
  return true;
}

int64_t SingleInstanceChannel::peerUid(qintptr socket_descriptor) {
  struct ucred credentials {};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(static_cast<int>(socket_descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) !=
      0) {
    return -1;
  }
  return credentials.uid;
}

SingleInstanceChannel::Role SingleInstanceChannel::start(QString* error) {
  if (!ensurePrivateDirectory(directory_, error)) return Role::Failed;
  // An advisory lock on the file: the kernel drops it when its holder ends, however it ends, so a
  // killed copy leaves nothing to take over. Nothing is synced to disk (a sync costs a start tens
  // of milliseconds when the runtime folder is not in memory): the file's content is only a help
  // for people.
  const QByteArray path = QFile::encodeName(lockPath());
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) break;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int reason = errno;
      ::close(fd);
      if (reason == EWOULDBLOCK) return Role::Secondary;
      break;
    }
    // The copy that held the lock before removes the file as it ends: a lock taken on a file that
    // is gone from the folder keeps nobody out, so it is taken again on the file now there.
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::lstat(path.constData(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
      if (::ftruncate(fd, 0) != 0 || ::write(fd, pid.constData(), pid.size()) != pid.size()) {
        // Only a help for people: the lock holds without it.
      }
      lock_fd_ = fd;
      return Role::Primary;
    }
    ::close(fd);
  }
  failWith(error, QStringLiteral("cannot take the lock %1: %2")
                      .arg(lockPath(), QString::fromLocal8Bit(std::strerror(errno))));
  return Role::Failed;
}

bool SingleInstanceChannel::listen(QString* error) {
  if (lock_fd_ < 0) return failWith(error, QStringLiteral("the lock is not held"));
  // A socket left behind by a copy that was killed.
  QLocalServer::removeServer(socketPath());
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstanceChannel::accept);
  if (!server_->listen(socketPath())) {
    failWith(error, QStringLiteral("cannot listen on %1: %2").arg(socketPath(), server_->errorString()));
    delete server_;
    server_ = nullptr;
    return false;
  }
  return true;
}

void SingleInstanceChannel::stop() {
  if (server_) {
    server_->close();
    delete server_;
    server_ = nullptr;
    QFile::remove(socketPath());
  }
  if (lock_fd_ >= 0) {
    // Removed while still held, so a copy starting now locks a new file, never this one.
    ::unlink(QFile::encodeName(lockPath()).constData());
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

void SingleInstanceChannel::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A peer of another user is refused once its request is in (answering before that could
    // reach a peer still writing as a broken pipe); its request is never decoded.
    const int64_t uid = peerUid(socket->socketDescriptor());
    socket->setProperty("refused", uid < 0 || !options_.peer_allowed(static_cast<uid_t>(uid)));
    // A peer that does not finish its request in time is dropped.
    QTimer::singleShot(kTimeoutMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    readFrom(socket);
  }
}

void SingleInstanceChannel::readFrom(QLocalSocket* socket) {
  if (socket->property("answered").toBool()) return;
  if (socket->bytesAvailable() < 4) return;
  const QByteArray header = socket->peek(4);
  const quint32 length = qFromBigEndian<quint32>(header.constData());
  if (length == 0 || length > kMaxMessageSize) {
    answer(socket, false);
    return;
  }
  if (socket->bytesAvailable() < 4 + static_cast<qint64>(length)) return;
  socket->read(4);
  const QByteArray json = socket->read(length);
  if (socket->property("refused").toBool()) {
    answer(socket, false);
    return;
  }
  const std::optional<InstanceMessage> message = InstanceMessages::decode(json);
  answer(socket, message.has_value());
  if (message) emit messageReceived(*message);
}

void SingleInstanceChannel::answer(QLocalSocket* socket, bool ok) {
  socket->setProperty("answered", true);
  socket->write(ok ? kAnswerOk : kAnswerRefused);
  socket->flush();
  socket->disconnectFromServer();
}

bool SingleInstanceChannel::send(const InstanceMessage& message, QString* error) {
  const QByteArray json = InstanceMessages::encode(message);
  if (json.size() > kMaxMessageSize) return failWith(error, QStringLiteral("the request is too large"));
  QLocalSocket socket;
  // The running copy may have taken the lock a moment ago and not listen yet.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  for (;;) {
    socket.connectToServer(socketPath());
    if (socket.waitForConnected(kTimeoutMs)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      return failWith(
          error, QStringLiteral("Pelorin is running but does not answer (%1)").arg(socket.errorString()));
    }
    socket.abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  char header[4];
  qToBigEndian<quint32>(static_cast<quint32>(json.size()), header);
  socket.write(header, 4);
  socket.write(json);
  // A listener that refuses the peer answers at once and hangs up, perhaps before the request is
  // written: its answer is read whatever became of the writing.
  const bool written = socket.waitForBytesWritten(kTimeoutMs);
  QByteArray reply = socket.readAll();
  while (reply.size() < static_cast<qsizetype>(std::strlen(kAnswerRefused)) &&
         socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(kTimeoutMs)) {
    reply += socket.readAll();
  }
  reply += socket.readAll();
  if (reply.isEmpty() && !written) return failWith(error, QStringLiteral("the request could not be sent"));
  if (reply == kAnswerOk) return true;
  return failWith(error, reply == kAnswerRefused ? QStringLiteral("Pelorin refused the request")
                                                 : QStringLiteral("Pelorin did not answer"));
}

}  // namespace platform
