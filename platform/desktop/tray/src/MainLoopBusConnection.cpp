#include "MainLoopBusConnection.h"

#include <platform/Clock.h>
#include <platform/MainThread.h>

#include <QSocketNotifier>

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <chrono>

namespace platform {

namespace {

// The notifiers of one watch: libdbus asks for reading, writing or both on one descriptor.
struct WatchNotifiers {
  QSocketNotifier* read = nullptr;
  QSocketNotifier* write = nullptr;
  // The notifier whose signal is running now, of any watch (main thread only).
  static inline QSocketNotifier* active = nullptr;
};

void freeWatchNotifiers(void* data) {
  auto* notifiers = static_cast<WatchNotifiers*>(data);
  for (QSocketNotifier* notifier : {notifiers->read, notifiers->write}) {
    if (!notifier) continue;
    notifier->setEnabled(false);
    // The one whose signal runs goes once the signal is done; the others at once, as the event
    // loop may not run again (a connection closed as the program ends).
    if (notifier == WatchNotifiers::active) {
      notifier->deleteLater();
    } else {
      delete notifier;
    }
  }
  delete notifiers;
}

void freeTimer(void* data) {
  auto* timer = static_cast<Timer*>(data);
  timer->stop();
  delete timer;
}

}  // namespace

std::unique_ptr<MainLoopBusConnection> MainLoopBusConnection::connectToSessionBus() {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  dbus_error_free(&error);
  if (!connection) return nullptr;
  return std::unique_ptr<MainLoopBusConnection>(new MainLoopBusConnection(connection));
}

MainLoopBusConnection::MainLoopBusConnection(DBusConnection* connection) : connection_(connection) {
  // A lost bus must not end the program (libdbus's default for bus connections).
  dbus_connection_set_exit_on_disconnect(connection_, FALSE);
  dbus_connection_set_watch_functions(connection_, addWatch, removeWatch, toggleWatch, this, nullptr);
  dbus_connection_set_timeout_functions(connection_, addTimeout, removeTimeout, toggleTimeout, this, nullptr);
  dbus_connection_set_dispatch_status_function(connection_, dispatchStatusChanged, this, nullptr);
  if (dbus_connection_get_dispatch_status(connection_) == DBUS_DISPATCH_DATA_REMAINS)
    dispatchStatusChanged(connection_, DBUS_DISPATCH_DATA_REMAINS, this);
}

MainLoopBusConnection::~MainLoopBusConnection() {
  // Removes every watch and time-out through the functions above, before closing.
  dbus_connection_set_dispatch_status_function(connection_, nullptr, nullptr, nullptr);
  dbus_connection_set_watch_functions(connection_, nullptr, nullptr, nullptr, nullptr, nullptr);
  dbus_connection_set_timeout_functions(connection_, nullptr, nullptr, nullptr, nullptr, nullptr);
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

bool MainLoopBusConnection::send(DBusMessage* message) {
  if (writing_together_) {
    together_.emplace_back(dbus_message_ref(message));
    return true;
  }
  return dbus_connection_send(connection_, message, nullptr);
}

void MainLoopBusConnection::beginWritingTogether() { writing_together_ = true; }

void MainLoopBusConnection::endWritingTogether() {
  writing_together_ = false;
  std::vector<DBusMessagePtr> messages;
  messages.swap(together_);
  if (messages.size() > 1 && !dbus_connection_has_messages_to_send(connection_) && writeTogether(messages))
    return;
  for (const DBusMessagePtr& message : messages) dbus_connection_send(connection_, message.get(), nullptr);
}

bool MainLoopBusConnection::writeTogether(const std::vector<DBusMessagePtr>& messages) {
  int fd = -1;
  if (!dbus_connection_get_socket(connection_, &fd)) return false;
  // Each message in its wire form.
  struct Marshalled {
    char* data = nullptr;
    ~Marshalled() { dbus_free(data); }
  };
  std::vector<Marshalled> marshalled(messages.size());
  std::vector<iovec> parts(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    DBusMessage* message = messages[i].get();
    if (dbus_message_get_serial(message) == 0) dbus_message_set_serial(message, next_serial_++);
    int length = 0;
    if (!dbus_message_marshal(message, &marshalled[i].data, &length)) return false;
    parts[i] = {marshalled[i].data, static_cast<std::size_t>(length)};
  }
  msghdr header{};
  header.msg_iov = parts.data();
  header.msg_iovlen = parts.size();
  ssize_t written = ::sendmsg(fd, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (written < 0) {
    // No room now: libdbus writes them when there is. Else the connection is broken, which
    // libdbus finds at its next read or write, and drops them.
    return !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
  // What is left of a part written must follow before anything else.
  std::size_t first = 0;
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRestWaitMs);
  for (;;) {
    while (first < parts.size() && static_cast<std::size_t>(written) >= parts[first].iov_len)
      written -= static_cast<ssize_t>(parts[first++].iov_len);
    if (first == parts.size()) return true;
    parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + written;
    parts[first].iov_len -= static_cast<std::size_t>(written);
    header.msg_iov = &parts[first];
    header.msg_iovlen = parts.size() - first;
    auto const left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd room{fd, POLLOUT, 0};
    if (left.count() <= 0 || ::poll(&room, 1, static_cast<int>(left.count())) == 0) {
      // The bus reads nothing: the stream cannot go on after half a message.
      ::shutdown(fd, SHUT_RDWR);
      return true;
    }
    written = ::sendmsg(fd, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
    if (written < 0) written = 0;
  }
}

void MainLoopBusConnection::dispatch() {
  dispatch_queued_ = false;
  // A handler's own call: the loop below runs on.
  if (dispatching_) return;
  dispatching_ = true;
  while (dbus_connection_dispatch(connection_) == DBUS_DISPATCH_DATA_REMAINS) {
  }
  dispatching_ = false;
}

void MainLoopBusConnection::holdReading(bool hold) {
  if (hold == hold_reading_) return;
  hold_reading_ = hold;
  if (read_watch_) enableNotifiers(read_watch_, hold_reading_);
}

void MainLoopBusConnection::readNow() {
  if (dispatching_ || reading_) return;
  if (read_watch_ && dbus_watch_get_enabled(read_watch_)) {
    reading_ = true;
    dbus_watch_handle(read_watch_, DBUS_WATCH_READABLE);
    reading_ = false;
  }
  dispatch();
}

dbus_bool_t MainLoopBusConnection::addWatch(DBusWatch* watch, void* data) {
  auto* self = static_cast<MainLoopBusConnection*>(data);
  const int fd = dbus_watch_get_unix_fd(watch);
  const unsigned int flags = dbus_watch_get_flags(watch);
  auto* notifiers = new WatchNotifiers;
  auto make = [&](QSocketNotifier::Type type, unsigned int condition) {
    auto* notifier = new QSocketNotifier(fd, type);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [self, watch, condition, notifier] {
      // What is read is handled right after, not on a later turn of the loop.
      self->reading_ = true;
      WatchNotifiers::active = notifier;
      dbus_watch_handle(watch, condition);
      WatchNotifiers::active = nullptr;
      self->reading_ = false;
      self->dispatch();
    });
    return notifier;
  };
  if (flags & DBUS_WATCH_READABLE) {
    notifiers->read = make(QSocketNotifier::Read, DBUS_WATCH_READABLE);
    self->read_watch_ = watch;
  }
  if (flags & DBUS_WATCH_WRITABLE) notifiers->write = make(QSocketNotifier::Write, DBUS_WATCH_WRITABLE);
  dbus_watch_set_data(watch, notifiers, freeWatchNotifiers);
  toggleWatch(watch, data);
  return TRUE;
}

void MainLoopBusConnection::removeWatch(DBusWatch* watch, void* data) {
  auto* self = static_cast<MainLoopBusConnection*>(data);
  if (watch == self->read_watch_) self->read_watch_ = nullptr;
  // Frees the notifiers (freeWatchNotifiers).
  dbus_watch_set_data(watch, nullptr, nullptr);
}

void MainLoopBusConnection::toggleWatch(DBusWatch* watch, void* data) {
  enableNotifiers(watch, static_cast<MainLoopBusConnection*>(data)->hold_reading_);
}

void MainLoopBusConnection::enableNotifiers(DBusWatch* watch, bool hold_reading) {
  auto* notifiers = static_cast<WatchNotifiers*>(dbus_watch_get_data(watch));
  if (!notifiers) return;
  const bool enabled = dbus_watch_get_enabled(watch);
  if (notifiers->read) notifiers->read->setEnabled(enabled && !hold_reading);
  if (notifiers->write) notifiers->write->setEnabled(enabled);
}

dbus_bool_t MainLoopBusConnection::addTimeout(DBusTimeout* timeout, void* data) {
  dbus_timeout_set_data(timeout, new Timer, freeTimer);
  toggleTimeout(timeout, data);
  return TRUE;
}

void MainLoopBusConnection::removeTimeout(DBusTimeout* timeout, void*) {
  dbus_timeout_set_data(timeout, nullptr, nullptr);
}

void MainLoopBusConnection::toggleTimeout(DBusTimeout* timeout, void*) {
  auto* timer = static_cast<Timer*>(dbus_timeout_get_data(timeout));
  if (!timer) return;
  timer->stop();
  if (!dbus_timeout_get_enabled(timeout)) return;
  *timer = clock()->repeating(Duration(dbus_timeout_get_interval(timeout)),
                              [timeout] { dbus_timeout_handle(timeout); });
}

void MainLoopBusConnection::dispatchStatusChanged(DBusConnection*, DBusDispatchStatus status, void* data) {
  auto* self = static_cast<MainLoopBusConnection*>(data);
  if (status != DBUS_DISPATCH_DATA_REMAINS || self->dispatch_queued_ || self->reading_) return;
  // libdbus forbids dispatching from inside this notice.
  self->dispatch_queued_ = true;
  postToMain([self, alive = std::weak_ptr<int>(self->alive_)] {
    if (!alive.expired()) self->dispatch();
  });
}

}  // namespace platform
