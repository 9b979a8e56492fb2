#include "NotificationServer.h"

#include "Coroutines.h"
#include "NoticeStream.h"

#include <vesk/log.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace pelorin::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char const* push_component = "pelorin.service.NotificationServer";

// The lines the server sends; every message is one JSON object on one line.
std::string const ping_line = "{\"notification_type\": 208}\n";
std::string const enabled_line =
    "{\"notification_type\": -666, \"response_code\": 200, \"response_details\": \"connection enabled\"}\n";
std::string const refused_line = "{\"notification_type\": 12}\n";
// A notice: something changed for the user (its events), or data it sees moved. The client reads
// what changed from the service.
std::string const change_line = "{\"notification_type\": 42, \"changed\": \"events\"}\n";
std::string const progress_line = "{\"notification_type\": 42, \"changed\": \"progress\"}\n";

std::optional<json::object> object_of(std::string const& line) {
  error_code error;
  json::value value = json::parse(line, error);
  if (error || !value.is_object()) return std::nullopt;
  return std::move(value.get_object());
}

std::string text_member(json::object const& object, char const* key) {
  auto const* found = object.if_contains(key);
  return found && found->is_string() ? std::string(found->get_string()) : std::string();
}

std::optional<uint32_t> user_number(std::string const& text) {
  uint32_t user = 0;
  auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), user);
  if (error != std::errc() || end != text.data() + text.size() || user == 0) return std::nullopt;
  return user;
}

// Why a connection was dropped at a step, unless the client simply left.
void log_drop(error_code const& error, std::string const& address, std::size_t line_bytes, char const* step) {
  if (error == beast::error::timeout)
    VESK_WARN(push_component, "dropped %s: no %s within the deadline", address, step);
  else if (error == asio::error::not_found)
    VESK_WARN(push_component, "dropped %s: a line over %d bytes", address, line_bytes);
  else if (!client_left(error))
    VESK_WARN(push_component, "dropped %s: %s", address, error.message());
}

}  // namespace

// One authenticated connection. Its members are touched on the connections' thread only, but for
// the identity, which never changes.
struct Subscriber {
  Subscriber(std::shared_ptr<NoticeStream> stream, std::string const& address, uint32_t user,
             std::string session, std::string device)
      : stream(std::move(stream)),
        wakeup(this->stream->get_executor()),
        writer_ended(this->stream->get_executor()),
        address(address),
        user(user),
        session(std::move(session)),
        device(std::move(device)) {}

  void notify(bool progress) {
    (progress ? progress_due : change_due) = true;
    wakeup.cancel();
  }
  void close() { stream->close(); }

  std::shared_ptr<NoticeStream> const stream;
  asio::steady_timer wakeup;
  asio::steady_timer writer_ended;
  std::string const address;
  uint32_t const user;
  std::string const session;
  std::string const device;
  bool change_due = false;
  bool progress_due = false;
  bool ended = false;
  bool writer_done = false;
  // When the client last sent a line. The writer, which wakes for the pings anyway, drops a client
  // silent for the limit: the reader waits on the socket without a timer of its own, which would
  // be set and cancelled at every ping it reads.
  Clock::time_point heard = Clock::now();
};

struct NotificationServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io, asio::io_context& connections, BlockingPool& pool, vorn::service::Api& api,
       Limits limits)
      : io(io),
        connections(connections),
        pool(pool),
        api(api),
        limits(limits),
        presence_timer(asio::make_strand(io)) {}

  asio::awaitable<std::optional<std::string>> read_line(NoticeStream& stream, std::string& buffer,
                                                        Duration limit, error_code& error);
  asio::awaitable<void> run(std::shared_ptr<NoticeStream> stream, std::string address, std::string buffer);
  asio::awaitable<std::optional<bool>> session_holds(std::string const& user, std::string const& session,
                                                     std::string const& device);
  asio::awaitable<void> write_notices(std::shared_ptr<Subscriber> listener);
  asio::awaitable<void> keep_present();
  bool add(std::shared_ptr<Subscriber> const& listener);
  void remove(std::shared_ptr<Subscriber> const& listener);
  void deliver(uint32_t user, bool progress);
  void wake(uint32_t user, bool progress);

  asio::io_context& io;           // the requests' threads: the timers
  asio::io_context& connections;  // the connections' thread
  BlockingPool& pool;             // the work that waits on the database
  vorn::service::Api& api;
  Limits const limits;
  asio::steady_timer presence_timer;
  std::atomic<bool> stopped = false;

  struct Spacing {
    Clock::time_point last;
    bool scheduled = false;
  };
  mutable std::mutex mutex;
  std::unordered_multimap<uint32_t, std::shared_ptr<Subscriber>> listeners;
  // Every connection, authenticated or not, for the stop to close and wait for.
  std::set<std::shared_ptr<NoticeStream>> streams;
  std::condition_variable closed;
  // Takes a connection out of `streams` when it ends.
  struct Forget {
    Impl& impl;
    std::shared_ptr<NoticeStream> const& stream;
    ~Forget() {
      std::lock_guard lock(impl.mutex);
      impl.streams.erase(stream);
      if (impl.streams.empty()) impl.closed.notify_all();
    }
  };
  // Per user with connections: when data that moved last woke them.
  std::unordered_map<uint32_t, Spacing> spacing;
};

asio::awaitable<std::optional<std::string>> NotificationServer::Impl::read_line(NoticeStream& stream,
                                                                                std::string& buffer,
                                                                                Duration limit,
                                                                                error_code& error) {
  bool const bounded = limit != NoticeStream::unbounded;
  auto const deadline = bounded ? Clock::now() + limit : Clock::time_point::max();
  std::size_t searched = 0;
  for (;;) {
    if (auto const end = buffer.find('\n', searched); end != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      co_return line;
    }
    searched = buffer.size();
    if (buffer.size() >= limits.line_bytes) {
      error = asio::error::not_found;
      co_return std::nullopt;
    }
    auto const now = Clock::now();
    if (bounded && now >= deadline) {
      error = beast::error::timeout;
      co_return std::nullopt;
    }
    // A few pings at a time: the buffer of an idle connection stays small.
    std::array<char, 256> chunk;
    std::size_t const read =
        co_await stream.read_some(chunk.data(), std::min(chunk.size(), limits.line_bytes - buffer.size()),
                                  bounded ? deadline - now : NoticeStream::unbounded, error);
    if (error) co_return std::nullopt;
    buffer.append(chunk.data(), read);
  }
}

asio::awaitable<void> NotificationServer::serve(TlsStream& tls, std::string const& address,
                                                std::string already) {
  auto impl = _impl;
  error_code error;
  std::shared_ptr<NoticeStream> stream =
      NoticeStream::take_over(tls, already, impl->connections.get_executor(), error);
  if (!stream) {
    VESK_WARN(push_component, "dropped %s: its connection cannot be taken over (%s)", address,
              error.message());
    co_return;
  }
  {
    std::lock_guard lock(impl->mutex);
    if (impl->stopped) co_return;
    impl->streams.insert(stream);
  }
  auto const executor = stream->get_executor();
  asio::co_spawn(executor, impl->run(std::move(stream), address, std::move(already)),
                 logged_end(push_component, "the connection of " + address));
}

asio::awaitable<std::optional<bool>> NotificationServer::Impl::session_holds(std::string const& user,
                                                                             std::string const& session,
                                                                             std::string const& device) {
  // On the pool: the check waits on the database, and the connections' thread serves every other
  // connection meanwhile.
  co_return co_await pool.run(
      [this, &user, &session, &device] { return api.session_holds(user, session, device); });
}

asio::awaitable<void> NotificationServer::Impl::run(std::shared_ptr<NoticeStream> stream, std::string address,
                                                    std::string buffer) {
  auto self = shared_from_this();
  Forget const forget{*this, stream};
  if (stopped) co_return;
  buffer.shrink_to_fit();
  error_code error;

  // The probe, echoed.
  auto line = co_await read_line(*stream, buffer, limits.deadline, error);
  if (!line) co_return log_drop(error, address, limits.line_bytes, "probe");
  auto probe = object_of(*line);
  if (!probe || text_member(*probe, "poke").empty()) {
    VESK_WARN(push_component, "dropped %s: not a probe", address);
    co_return;
  }
  co_await stream->write(json::serialize(*probe) + "\n", limits.deadline, error);
  if (error) co_return log_drop(error, address, limits.line_bytes, "answer taken");

  // The authentication: the session must be open, and the user's and the device's.
  line = co_await read_line(*stream, buffer, limits.deadline, error);
  if (!line) co_return log_drop(error, address, limits.line_bytes, "authentication");
  auto request = object_of(*line);
  if (!request) {
    VESK_WARN(push_component, "dropped %s: a malformed authentication", address);
    co_return;
  }
  std::string const user_text = text_member(*request, "user_id");
  std::string session = text_member(*request, "session_id");
  std::string device = text_member(*request, "device_id");
  auto const user = user_number(user_text);
  // A session that cannot be checked now (the database away, the service stopping) is not refused:
  // the connection closes unanswered and the client comes back after its back-off, its session
  // intact.
  std::optional<bool> holds = false;
  if (user && stopped)
    holds.reset();
  else if (user)
    holds = co_await session_holds(user_text, session, device);
  if (!holds) {
    VESK_INFO(push_component, "dropped %s: its session cannot be checked now", address);
    co_return;
  }
  if (!*holds) {
    VESK_INFO(push_component, "refused %s: invalid credentials", address);
    co_await stream->write(refused_line, limits.deadline, error);
    co_return;
  }

  stream->watch_peer(limits.unanswered, error);
  if (error) {
    VESK_WARN(push_component, "%s: a cut network would not end its connection: %s", address, error.message());
    error.clear();
  }
  // Registered before it is told so: nothing that changes after its answer is missed.
  auto listener = std::make_shared<Subscriber>(stream, address, *user, std::move(session), std::move(device));
  if (!add(listener)) co_return;
  co_await stream->write(enabled_line, limits.deadline, error);
  if (error) {
    remove(listener);
    co_return log_drop(error, address, limits.line_bytes, "answer taken");
  }
  VESK_DEBUG(push_component, "%s: user %d connected", address, *user);
  buffer.shrink_to_fit();
  listener->heard = Clock::now();
  asio::co_spawn(stream->get_executor(), write_notices(listener),
                 logged_end(push_component, "the connection of " + address));

  // The client's pings; what else it sends is ignored. The writer drops a client silent for the
  // limit.
  while (!listener->ended) {
    line = co_await read_line(*stream, buffer, NoticeStream::unbounded, error);
    if (!line) {
      if (!listener->ended) log_drop(error, address, limits.line_bytes, "ping");
      break;
    }
    listener->heard = Clock::now();
  }
  listener->ended = true;
  listener->close();
  listener->wakeup.cancel();
  remove(listener);
  // The writer uses the stream: it ends before the stream goes.
  while (!listener->writer_done) {
    listener->writer_ended.expires_after(std::chrono::hours(1));
    co_await listener->writer_ended.async_wait(redirected(error));
  }
}

namespace {

// When a ping falls due: a period after `now`, rounded up to a whole tick of a thirtieth of the
// period (a second at the default period). The connections whose pings fall within one tick are
// then written in one wake-up of the connections' thread, rather than in one each.
Clock::time_point ping_due(Clock::time_point now, Clock::duration period) {
  Clock::duration const tick = std::max<Clock::duration>(period / 30, std::chrono::milliseconds(1));
  Clock::duration const due = (now + period).time_since_epoch();
  return Clock::time_point((due + tick - Clock::duration(1)) / tick * tick);
}

}  // namespace

asio::awaitable<void> NotificationServer::Impl::write_notices(std::shared_ptr<Subscriber> listener) {
  auto next_ping = ping_due(Clock::now(), limits.ping_period);
  error_code error;
  while (!listener->ended) {
    auto const now = Clock::now();
    auto const silent_from = listener->heard + limits.silence;
    if (now >= silent_from) {
      VESK_INFO(push_component, "dropped %s: silent for the limit", listener->address);
      listener->ended = true;
      listener->close();
      break;
    }
    if (!listener->change_due && !listener->progress_due && now < next_ping) {
      listener->wakeup.expires_at(std::min(next_ping, silent_from));
      co_await listener->wakeup.async_wait(redirected(error));
      continue;
    }
    std::string const* line = &ping_line;
    if (listener->change_due || listener->progress_due) {
      line = listener->change_due ? &change_line : &progress_line;
      listener->change_due = listener->progress_due = false;
    } else {
      next_ping = ping_due(Clock::now(), limits.ping_period);
    }
    co_await listener->stream->write(*line, limits.deadline, error);
    if (error) {
      // The reader sees the connection end and says why.
      listener->ended = true;
      listener->close();
    }
  }
  listener->writer_done = true;
  listener->writer_ended.cancel();
}

bool NotificationServer::Impl::add(std::shared_ptr<Subscriber> const& listener) {
  std::lock_guard lock(mutex);
  // A stop that came meanwhile has closed the others already.
  if (stopped) return false;
  listeners.emplace(listener->user, listener);
  return true;
}

void NotificationServer::Impl::remove(std::shared_ptr<Subscriber> const& listener) {
  std::lock_guard lock(mutex);
  auto [first, last] = listeners.equal_range(listener->user);
  for (auto it = first; it != last; ++it)
    if (it->second == listener) {
      listeners.erase(it);
      break;
    }
  if (listeners.count(listener->user) == 0) spacing.erase(listener->user);
}

void NotificationServer::Impl::deliver(uint32_t user, bool progress) {
  std::vector<std::shared_ptr<Subscriber>> targets;
  {
    std::lock_guard lock(mutex);
    auto [first, last] = listeners.equal_range(user);
    for (auto it = first; it != last; ++it) targets.push_back(it->second);
  }
  for (auto& target : targets)
    asio::post(target->stream->get_executor(), [target, progress] {
      if (!target->ended) target->notify(progress);
    });
}

void NotificationServer::Impl::wake(uint32_t user, bool progress) {
  if (progress) {
    std::lock_guard lock(mutex);
    if (listeners.count(user) == 0) return;
    auto& spaced = spacing[user];
    if (spaced.scheduled) return;
    auto const now = Clock::now();
    if (now - spaced.last < limits.progress_spacing) {
      // Later, once: what moved meanwhile is in the same read.
      spaced.scheduled = true;
      auto timer = std::make_shared<asio::steady_timer>(io, spaced.last + limits.progress_spacing);
      timer->async_wait([self = shared_from_this(), timer, user](error_code) {
        {
          std::lock_guard lock(self->mutex);
          auto found = self->spacing.find(user);
          if (found == self->spacing.end()) return;
          found->second.scheduled = false;
          found->second.last = Clock::now();
        }
        self->deliver(user, true);
      });
      return;
    }
    spaced.last = now;
  }
  deliver(user, progress);
}

asio::awaitable<void> NotificationServer::Impl::keep_present() {
  error_code error;
  while (!stopped) {
    presence_timer.expires_after(limits.presence_period);
    co_await presence_timer.async_wait(redirected(error));
    if (stopped) co_return;
    std::vector<vorn::service::Api::Presence> present;
    {
      std::lock_guard lock(mutex);
      present.reserve(listeners.size());
      for (auto const& [user, listener] : listeners) present.push_back({listener->session, listener->device});
    }
    co_await pool.run([this, &present] {
      try {
        api.keep_present(present);
      } catch (std::exception const& e) {
        VESK_WARN(push_component, "the presence of %d devices was not renewed: %s", present.size(), e.what());
      }
      return true;
    });
  }
}

NotificationServer::NotificationServer(asio::io_context& io, BlockingPool& pool, vorn::service::Api& api,
                                       Limits limits)
    : _impl(std::make_shared<Impl>(io, _connections, pool, api, limits)) {}

NotificationServer::~NotificationServer() {
  stop();
  wait_until_closed(std::chrono::seconds(5));
  _running.reset();
  _connections.stop();
  if (_thread.joinable()) _thread.join();
}

void NotificationServer::wake(uint32_t user, bool progress) { _impl->wake(user, progress); }

void NotificationServer::wake_all() {
  std::vector<uint32_t> users;
  {
    std::lock_guard lock(_impl->mutex);
    for (auto const& [user, listener] : _impl->listeners) users.push_back(user);
  }
  std::sort(users.begin(), users.end());
  users.erase(std::unique(users.begin(), users.end()), users.end());
  for (uint32_t user : users) _impl->deliver(user, false);
}

void NotificationServer::start() {
  auto impl = _impl;
  if (!_thread.joinable()) {
    _running.emplace(_connections.get_executor());
    _thread = std::thread([this] { _connections.run(); });
  }
  asio::co_spawn(impl->presence_timer.get_executor(), impl->keep_present(),
                 logged_end(push_component, "renewing the connected devices' presence"));
}

void NotificationServer::stop() {
  auto impl = _impl;
  if (impl->stopped.exchange(true)) return;
  asio::post(impl->presence_timer.get_executor(), [impl] { impl->presence_timer.cancel(); });
  std::lock_guard lock(impl->mutex);
  for (auto const& entry : impl->listeners)
    asio::post(entry.second->stream->get_executor(), [listener = entry.second] {
      if (listener->ended) return;
      listener->ended = true;
      listener->close();
    });
  // Those not authenticated yet.
  for (auto const& stream : impl->streams) asio::post(stream->get_executor(), [stream] { stream->close(); });
}

bool NotificationServer::wait_until_closed(Duration limit) {
  std::unique_lock lock(_impl->mutex);
  return _impl->closed.wait_for(lock, limit, [&] { return _impl->streams.empty(); });
}

std::size_t NotificationServer::connections() const {
  std::lock_guard lock(_impl->mutex);
  return _impl->listeners.size();
}

}  // namespace pelorin::service
