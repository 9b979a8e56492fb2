#pragma once

#include "platform/desktop/InstanceMessage.h"

#include "platform/Clock.h"

#include <QObject>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace platform {

// Makes sure one copy of the program runs per user, and lets a second start hand its requests to
// it. The first start takes the lock file "pelorin.lock" in a private folder (0700, owned by the
// user, by default $XDG_RUNTIME_DIR/pelorin) and listens on the user-only socket "pelorin.socket"
// there, after removing a socket left by a copy that was killed. A later start finds the lock
// held, connects, sends one message and waits for the answer.
//
// On the wire each connection carries one request: a 4-byte big-endian length, then at most 1 MiB
// of JSON (InstanceMessages::encode), within 2 s; the listener answers "ok" or "refused". The
// listener reads the peer's user id from the socket (SO_PEERCRED) and refuses any peer that is
// not the same user. The listener serves many peers at once on non-blocking sockets watched from
// the main loop; the sending side blocks, as a second start has nothing else to do. Main thread.
class SingleInstanceChannel : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxMessageSize = 1 << 20;
  static constexpr int kTimeoutMs = 2000;

  enum class Role { Primary, Secondary, Failed };

  struct Options {
    // The private folder; empty: $XDG_RUNTIME_DIR/pelorin (the cache folder when there is no
    // runtime folder).
    QString directory;
    // Whether a peer with this user id may talk to us; by default only our own user.
    std::function<bool(uid_t uid)> peer_allowed;
  };

  explicit SingleInstanceChannel(Options options = {}, QObject* parent = nullptr);
  ~SingleInstanceChannel() override;

  // Takes the lock (Primary), finds another live copy holding it (Secondary), or fails with the
  // reason in `error` (an unsafe or unusable folder). Needs no application object, so a second
  // start learns its role before it connects to the display.
  Role start(QString* error = nullptr);
  // Primary only, once the application exists: listens for requests, after removing a socket left
  // by a copy that was killed.
  bool listen(QString* error = nullptr);
  // Secondary only: hands `message` to the running copy and waits at most 2 s for its answer.
  bool send(const InstanceMessage& message, QString* error = nullptr);
  // Primary only: stops listening, removes the socket and releases the lock.
  void stop();

  const QString& directory() const { return directory_; }
  QString socketPath() const;
  QString lockPath() const;
  bool listening() const;

  // The default folder.
  static QString defaultDirectory();
  // Makes `path` as a private folder, or checks that an existing one is a real folder of ours that
  // nobody else can reach; false with the reason otherwise.
  static bool ensurePrivateDirectory(const QString& path, QString* error = nullptr);
  // The user id of the peer of a connected local socket, or -1.
  static int64_t peerUid(qintptr socket_descriptor);

 signals:
  void messageReceived(const platform::InstanceMessage& message);

 private:
  // A connected peer: its socket, what it has sent so far and its deadline.
  struct Peer;

  void accept();
  void readFrom(Peer* peer);
  void answer(Peer* peer, bool ok);
  void writeAnswer(Peer* peer);
  void drop(Peer* peer);
  void closeListener();

  Options options_;
  QString directory_;
  // The held lock file, or -1.
  int lock_fd_ = -1;
  // The listening socket, or -1, and its watcher.
  int listen_fd_ = -1;
  QSocketNotifier* listen_notifier_ = nullptr;
  // While accepting waits for descriptors to be freed.
  Timer accept_pause_;
  std::vector<std::unique_ptr<Peer>> peers_;
};

}  // namespace platform
