#include "log_output.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace vesk::log::output {

namespace {

// Lines waiting beyond this many bytes are dropped (and counted) rather than held: a stalled
// output must not grow the process without bound.
constexpr std::size_t max_pending_bytes = 16 * 1024 * 1024;
// How long the end of the process waits for the queue to drain.
constexpr auto exit_drain_limit = std::chrono::seconds(2);

struct Sink {
  Sink(int fd, bool owned) : fd(fd), owned(owned) {}
  Sink(Sink const&) = delete;
  Sink& operator=(Sink const&) = delete;
  int fd;
  bool owned;
  ~Sink() {
    if (owned) ::close(fd);
  }
};

struct Entry {
  std::shared_ptr<Sink> sink;
  std::string text;
};

void write_all(int fd, char const* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a failing log output
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Writes the queue of one process. The state is never destroyed, so threads that log while the
// process ends still find it; once the writer has stopped (at exit, or in a forked child, which
// has no writer thread) lines are written directly by the thread that sends them.
class Writer {
 public:
  Writer() : _sink(std::make_shared<Sink>(STDERR_FILENO, false)) {
    pthread_atfork(&Writer::_before_fork, &Writer::_after_fork_parent, &Writer::_after_fork_child);
  }

  static Writer& instance() {
    static Writer* writer = new Writer;
    return *writer;
  }

  void write(std::string line) {
    std::unique_lock lock(_mutex);
    if (_direct) {
      // Only at the very end of the process or in a forked child: nobody else writes then.
      write_all(_sink->fd, line.data(), line.size());
      return;
    }
    if (!_started) _start();
    if (_pending_bytes + line.size() > max_pending_bytes) {
      ++_dropped;
      return;
    }
    _pending_bytes += line.size();
    _queue.push_back(Entry{_sink, std::move(line)});
    ++_queued;
    lock.unlock();
    _wake.notify_one();
  }

  bool is_stderr() {
    std::lock_guard lock(_mutex);
    return _sink->fd == STDERR_FILENO;
  }

  void set_sink(std::shared_ptr<Sink> sink) {
    std::lock_guard lock(_mutex);
    _sink = std::move(sink);
  }

  bool flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(_mutex);
    if (_direct || !_started) return true;
    std::uint64_t target = _queued;
    return _written_cv.wait_for(lock, limit, [&] { return _written >= target; });
  }

 private:
  void _start() {
    _started = true;
    _thread = std::thread([this] { _run(); });
    std::atexit([] { instance()._stop(); });
  }

  void _run() {
    std::unique_lock lock(_mutex);
    for (;;) {
      _wake.wait(lock, [&] { return !_queue.empty() || _stopping || _dropped > 0; });
      std::vector<Entry> batch;
      batch.swap(_queue);
      std::uint64_t upto = _queued;
      std::uint64_t dropped = _dropped;
      _dropped = 0;
      _pending_bytes = 0;
      auto sink = _sink;
      bool stopping = _stopping;
      lock.unlock();

      _write_batch(batch);
      if (dropped > 0) {
        std::string note =
            "vesk.log: " + std::to_string(dropped) + " lines dropped while the log output was too slow\n";
        write_all(sink->fd, note.data(), note.size());
      }
      batch.clear();  // may close a replaced file, outside the lock

      lock.lock();
      _written = upto;
      _written_cv.notify_all();
      if (stopping && _queue.empty()) return;
    }
  }

  // Consecutive lines for one output go out in one write.
  static void _write_batch(std::vector<Entry> const& batch) {
    std::string chunk;
    Sink* current = nullptr;
    for (Entry const& entry : batch) {
      if (entry.sink.get() != current) {
        if (current) write_all(current->fd, chunk.data(), chunk.size());
        chunk.clear();
        current = entry.sink.get();
      }
      chunk += entry.text;
    }
    if (current) write_all(current->fd, chunk.data(), chunk.size());
  }

  void _stop() {
    std::unique_lock lock(_mutex);
    if (_direct || !_started) return;
    _stopping = true;
    _wake.notify_one();
    bool drained = _written_cv.wait_for(lock, exit_drain_limit, [&] { return _written >= _queued; });
    _direct = true;
    lock.unlock();
    if (drained)
      _thread.join();
    else
      _thread.detach();  // stuck in a write that will not finish; let the process end
  }

  static void _before_fork() { instance()._mutex.lock(); }
  static void _after_fork_parent() { instance()._mutex.unlock(); }
  static void _after_fork_child() {
    Writer& writer = instance();
    // The parent's writer writes what was queued; the child has no writer thread.
    writer._queue.clear();
    writer._pending_bytes = 0;
    writer._direct = true;
    writer._mutex.unlock();
  }

  std::mutex _mutex;
  std::condition_variable _wake;
  std::condition_variable _written_cv;
  std::shared_ptr<Sink> _sink;
  std::vector<Entry> _queue;
  std::size_t _pending_bytes = 0;
  std::uint64_t _queued = 0;
  std::uint64_t _written = 0;
  std::uint64_t _dropped = 0;
  bool _started = false;
  bool _stopping = false;
  bool _direct = false;
  std::thread _thread;
};

}  // namespace

void write(std::string line) { Writer::instance().write(std::move(line)); }

bool is_stderr() { return Writer::instance().is_stderr(); }

void set_file(std::string const& path) {
  if (path.empty()) {
    set_stderr();
    return;
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string note = "vesk.log: cannot open log file \"" + path + "\" (" + std::strerror(errno) +
                       "); logging to standard error\n";
    set_stderr();
    Writer::instance().write(std::move(note));
    return;
  }
  Writer::instance().set_sink(std::make_shared<Sink>(fd, true));
}

void set_stderr() { Writer::instance().set_sink(std::make_shared<Sink>(STDERR_FILENO, false)); }

bool flush(std::chrono::milliseconds limit) { return Writer::instance().flush(limit); }

}  // namespace vesk::log::output
