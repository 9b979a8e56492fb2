#include "platform/desktop/SingleInstanceChannel.h"

#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QtEndian>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace platform {

namespace {

constexpr char kLockName[] = "pelorin.lock";
constexpr char kSocketName[] = "pelorin.socket";
constexpr char kAnswerOk[] = "ok";
constexpr char kAnswerRefused[] = "refused";

constexpr qsizetype kHeaderSize = 4;
// How long accepting pauses when the process is out of descriptors (accepting at once again would
// only spin).
constexpr Duration kAcceptPause{100};

// Hands the reason to the caller (when it asked for one) and gives false, for `return`.
bool reportFailure(QString* error, const QString& reason) {
  if (error) *error = reason;
  return false;
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The address of the socket file at `path`; false when the path does not fit in one.
bool socketAddress(const QString& path, sockaddr_un* address) {
  const QByteArray native = QFile::encodeName(path);
  *address = {};
  address->sun_family = AF_UNIX;
  if (native.size() >= static_cast<qsizetype>(sizeof(address->sun_path))) return false;
  std::memcpy(address->sun_path, native.constData(), static_cast<size_t>(native.size()));
  return true;
}

// Closes its descriptor when it goes.
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int fd = -1) : fd_(fd) {}
  ~OwnedDescriptor() { reset(); }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

using SteadyTime = std::chrono::steady_clock::time_point;

// Waits for `events` on `fd` until `deadline`, through interruptions: the events that came, or 0
// when the time ran out or the wait failed.
short waitFor(int fd, short events, SteadyTime deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready > 0) return watched.revents;
    if (ready < 0 && errno != EINTR) return 0;
  }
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

bool SingleInstanceChannel::ensurePrivateDirectory(const QString& path, QString* error) {
  const QByteArray native = QFile::encodeName(path);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent) || ::mkdir(native.constData(), 0700) != 0) {
      return reportFailure(
          error,
          QStringLiteral("cannot make %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
  }
  struct stat info {};
  if (::lstat(native.constData(), &info) != 0)
    return reportFailure(error, QStringLiteral("cannot read %1").arg(path));
  if (!S_ISDIR(info.st_mode)) return reportFailure(error, QStringLiteral("%1 is not a folder").arg(path));
  if (info.st_uid != ::getuid())
    return reportFailure(error, QStringLiteral("%1 belongs to another user").arg(path));
  if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
    return reportFailure(error, QStringLiteral("%1 is open to other users").arg(path));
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
  reportFailure(error, QStringLiteral("cannot take the lock %1: %2")
                           .arg(lockPath(), QString::fromLocal8Bit(std::strerror(errno))));
  return Role::Failed;
}

bool SingleInstanceChannel::listen(QString* error) {
  if (lock_fd_ < 0) return reportFailure(error, QStringLiteral("the lock is not held"));
  if (listen_fd_ >= 0) return true;
  const auto fail = [&](const QString& reason) {
    return reportFailure(error, QStringLiteral("cannot listen on %1: %2").arg(socketPath(), reason));
  };
  sockaddr_un address{};
  if (!socketAddress(socketPath(), &address)) return fail(QStringLiteral("the path is too long"));
  // A socket left behind by a copy that was killed: we hold the lock, so nobody listens on it.
  ::unlink(address.sun_path);
  OwnedDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return fail(systemError(errno));
  // Linux gives the socket file the mode of the unbound socket less the umask: made user-only
  // before it is bound, so it is never open to others for a moment; the chmod makes sure.
  if (::fchmod(socket.get(), 0600) != 0 ||
      ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return fail(systemError(errno));
  }
  if (::chmod(address.sun_path, 0600) != 0 || ::listen(socket.get(), SOMAXCONN) != 0) {
    const int reason = errno;
    ::unlink(address.sun_path);
    return fail(systemError(reason));
  }
  listen_fd_ = socket.release();
  listen_notifier_ = new QSocketNotifier(listen_fd_, QSocketNotifier::Read, this);
  connect(listen_notifier_, &QSocketNotifier::activated, this, &SingleInstanceChannel::accept);
  return true;
}

void SingleInstanceChannel::stop() {
  if (listen_fd_ >= 0) {
    closeListener();
    ::unlink(QFile::encodeName(socketPath()).constData());
  }
  if (lock_fd_ >= 0) {
    // Removed while still held, so a copy starting now locks a new file, never this one.
    ::unlink(QFile::encodeName(lockPath()).constData());
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

bool SingleInstanceChannel::listening() const { return listen_fd_ >= 0; }

// The notifiers go later, as stop() may be reached from inside one of their signals.
void SingleInstanceChannel::closeListener() {
  while (!peers_.empty()) drop(peers_.back().get());
  accept_pause_.stop();
  listen_notifier_->setEnabled(false);
  listen_notifier_->deleteLater();
  listen_notifier_ = nullptr;
  ::close(listen_fd_);
  listen_fd_ = -1;
}

struct SingleInstanceChannel::Peer {
  int fd = -1;
  // Readable while the request comes in; writable while an answer waits for room.
  QSocketNotifier* reader = nullptr;
  QSocketNotifier* writer = nullptr;
  // The request so far: its length, then its JSON.
  QByteArray request;
  QByteArray unsent_answer;
  bool refused = false;
  bool answered = false;
  Timer deadline;
};

void SingleInstanceChannel::accept() {
  while (listen_fd_ >= 0) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // Out of descriptors or memory: the peers wait in the queue until there is room.
        listen_notifier_->setEnabled(false);
        accept_pause_ =
            platform::clock()->singleShot(kAcceptPause, [this] { listen_notifier_->setEnabled(true); });
      }
      return;
    }
    auto peer = std::make_unique<Peer>();
    Peer* const raw = peer.get();
    peer->fd = fd;
    // A peer of another user is refused once its request is in (answering before that could
    // reach a peer still writing as a broken pipe); its request is never decoded.
    const int64_t uid = peerUid(fd);
    peer->refused = uid < 0 || !options_.peer_allowed(static_cast<uid_t>(uid));
    peer->reader = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(peer->reader, &QSocketNotifier::activated, this, [this, raw] { readFrom(raw); });
    // A peer that does not finish in time is dropped.
    peer->deadline = platform::clock()->singleShot(Duration(kTimeoutMs), [this, raw] { drop(raw); });
    peers_.push_back(std::move(peer));
  }
}

void SingleInstanceChannel::readFrom(Peer* peer) {
  // Only the request is read, the length first: nothing a peer sends beyond it is taken in.
  char chunk[16384];
  for (;;) {
    qsizetype wanted = kHeaderSize - peer->request.size();
    if (wanted <= 0) {
      const quint32 length = qFromBigEndian<quint32>(peer->request.constData());
      if (length == 0 || length > kMaxMessageSize) {
        answer(peer, false);
        return;
      }
      wanted = kHeaderSize + static_cast<qsizetype>(length) - peer->request.size();
      if (wanted == 0) break;
    }
    const ssize_t count =
        ::recv(peer->fd, chunk, static_cast<size_t>(std::min<qsizetype>(wanted, sizeof(chunk))), 0);
    if (count > 0) {
      peer->request.append(chunk, count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      drop(peer);  // hung up or failed before its request was in
      return;
    }
  }
  if (peer->refused) {
    answer(peer, false);
    return;
  }
  const std::optional<InstanceMessage> message = InstanceMessages::decode(peer->request.mid(kHeaderSize));
  answer(peer, message.has_value());
  if (message) emit messageReceived(*message);
}

void SingleInstanceChannel::answer(Peer* peer, bool ok) {
  peer->answered = true;
  peer->reader->setEnabled(false);
  peer->unsent_answer = ok ? kAnswerOk : kAnswerRefused;
  writeAnswer(peer);
}

void SingleInstanceChannel::writeAnswer(Peer* peer) {
  while (!peer->unsent_answer.isEmpty()) {
    const ssize_t count = ::send(peer->fd, peer->unsent_answer.constData(),
                                 static_cast<size_t>(peer->unsent_answer.size()), MSG_NOSIGNAL);
    if (count > 0) {
      peer->unsent_answer.remove(0, count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!peer->writer) {
        peer->writer = new QSocketNotifier(peer->fd, QSocketNotifier::Write, this);
        connect(peer->writer, &QSocketNotifier::activated, this, [this, peer] { writeAnswer(peer); });
      }
      return;
    } else {
      break;  // the peer is gone: nobody is left to tell
    }
  }
  drop(peer);
}

void SingleInstanceChannel::drop(Peer* peer) {
  peer->deadline.stop();
  for (QSocketNotifier* notifier : {peer->reader, peer->writer}) {
    if (!notifier) continue;
    notifier->setEnabled(false);
    disconnect(notifier, nullptr, this, nullptr);
    notifier->deleteLater();  // perhaps inside its own signal
  }
  ::close(peer->fd);
  peers_.erase(std::find_if(peers_.begin(), peers_.end(),
                            [peer](const std::unique_ptr<Peer>& held) { return held.get() == peer; }));
}

bool SingleInstanceChannel::send(const InstanceMessage& message, QString* error) {
  const QByteArray json = InstanceMessages::encode(message);
  if (json.size() > kMaxMessageSize) return reportFailure(error, QStringLiteral("the request is too large"));
  QByteArray request(kHeaderSize, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(json.size()), request.data());
  request += json;
  sockaddr_un address{};
  if (!socketAddress(socketPath(), &address)) {
    return reportFailure(error,
                         QStringLiteral("Pelorin is running but does not answer (the path is too long)"));
  }

  // The running copy may have taken the lock a moment ago and not listen yet.
  OwnedDescriptor socket;
  const auto timeout = std::chrono::milliseconds(kTimeoutMs);
  const SteadyTime connect_deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() >= 0 &&
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      break;
    }
    const int reason = errno;
    if (std::chrono::steady_clock::now() >= connect_deadline) {
      return reportFailure(
          error, QStringLiteral("Pelorin is running but does not answer (%1)").arg(systemError(reason)));
    }
    socket.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // A listener that refuses the peer answers at once and hangs up, perhaps before the request is
  // written: its answer is read whatever became of the writing.
  const SteadyTime write_deadline = std::chrono::steady_clock::now() + timeout;
  qsizetype sent = 0;
  while (sent < request.size()) {
    const ssize_t count = ::send(socket.get(), request.constData() + sent,
                                 static_cast<size_t>(request.size() - sent), MSG_NOSIGNAL);
    if (count > 0) {
      sent += count;
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const short events = waitFor(socket.get(), POLLOUT | POLLIN, write_deadline);
      if (events == 0 || (events & POLLIN)) break;
    } else {
      break;  // hung up: its answer may still wait to be read
    }
  }
  const bool written = sent == request.size();

  const SteadyTime read_deadline = std::chrono::steady_clock::now() + timeout;
  const auto longest = static_cast<qsizetype>(std::strlen(kAnswerRefused));
  QByteArray reply;
  while (reply.size() < longest) {
    char chunk[16];
    const ssize_t count = ::recv(socket.get(), chunk, sizeof(chunk), 0);
    if (count > 0) {
      reply.append(chunk, count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waitFor(socket.get(), POLLIN, read_deadline) == 0) break;
    } else {
      break;  // the listener hung up behind its answer
    }
  }
  if (reply.isEmpty() && !written)
    return reportFailure(error, QStringLiteral("the request could not be sent"));
  if (reply == kAnswerOk) return true;
  return reportFailure(error, reply == kAnswerRefused ? QStringLiteral("Pelorin refused the request")
                                                      : QStringLiteral("Pelorin did not answer"));
}

}  // namespace platform
