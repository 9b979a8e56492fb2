#pragma once

#include <dbus/dbus.h>

#include <memory>
#include <vector>

namespace platform {

// Owns a libdbus message reference.
struct DBusMessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using DBusMessagePtr = std::unique_ptr<DBusMessage, DBusMessageUnref>;

// A private connection to the session bus whose reading, writing and dispatching all happen on
// the main thread, in Qt's event loop: the socket is watched by socket notifiers, libdbus's
// time-outs run on the platform clock, and incoming messages are dispatched right after they are
// read. A message sent from the main thread is written at once, with no hop to another thread
// (Qt's own bus connection does its input and output on a thread of its own).
//
// Main thread only. Handlers registered on connection() run inside dispatch(): they may send,
// but must not destroy this object.
class MainLoopBusConnection {
 public:
  // Connects and says hello to the bus (one round trip); nullptr when there is no session bus.
  static std::unique_ptr<MainLoopBusConnection> connectToSessionBus();
  ~MainLoopBusConnection();
  MainLoopBusConnection(const MainLoopBusConnection&) = delete;
  MainLoopBusConnection& operator=(const MainLoopBusConnection&) = delete;

  DBusConnection* connection() const { return connection_; }
  // Sends a message (written at once when the socket takes it); false when out of memory or
  // disconnected.
  bool send(DBusMessage* message);
  // Runs the handlers of every message read so far.
  void dispatch();

  // While reading is held the connection's socket is not watched: what arrives waits there until
  // readNow() or until reading resumes. An owner that comes back soon anyway (with the next image
  // of an animation) so saves the wake-up that each message arriving would cost.
  void holdReading(bool hold);
  bool readingHeld() const { return hold_reading_; }
  // Reads what has arrived and runs its handlers, held or not; nothing when called from a handler.
  void readNow();

  // The messages sent from beginWritingTogether() to endWritingTogether() are written to the
  // socket together, in the order sent, with one system call (libdbus writes each message with one
  // of its own), so that an owner answering a read and announcing a change at one moment wakes
  // the bus once. They are handed to libdbus instead when it still has messages of its own to
  // write (which go first), when the socket takes nothing now, or when there is only one.
  void beginWritingTogether();
  void endWritingTogether();
  // How long the rest of messages written together may wait for room in the socket, once part of
  // them is written; then the connection is shut, since nothing else may follow a part.
  static constexpr int kRestWaitMs = 5000;

 private:
  explicit MainLoopBusConnection(DBusConnection* connection);
  static dbus_bool_t addWatch(DBusWatch* watch, void* data);
  static void removeWatch(DBusWatch* watch, void* data);
  static void toggleWatch(DBusWatch* watch, void* data);
  static dbus_bool_t addTimeout(DBusTimeout* timeout, void* data);
  static void removeTimeout(DBusTimeout* timeout, void* data);
  static void toggleTimeout(DBusTimeout* timeout, void* data);
  static void dispatchStatusChanged(DBusConnection* connection, DBusDispatchStatus status, void* data);

  static void enableNotifiers(DBusWatch* watch, bool hold_reading);
  // Writes `messages` to the socket; false when nothing was written (they are left to libdbus).
  bool writeTogether(const std::vector<DBusMessagePtr>& messages);

  DBusConnection* connection_;
  DBusWatch* read_watch_ = nullptr;  // the watch that reads the socket
  bool hold_reading_ = false;
  bool dispatch_queued_ = false;
  bool reading_ = false;      // in a watch's handling, which dispatches when done
  bool dispatching_ = false;  // in dispatch(), running handlers
  bool writing_together_ = false;
  std::vector<DBusMessagePtr> together_;
  // Serials of the messages we write ourselves: libdbus counts its own up from 1, ours count from
  // the upper half, so the two never meet.
  dbus_uint32_t next_serial_ = 0x80000000u;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace platform
