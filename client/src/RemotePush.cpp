#include "RemotePush.h"

#include <ravlo/Scheduler.h>
#include <ravlo/Signal.h>
#include <ravlo/Thread.h>
#include <vesk/log.h>
#include <vesk/uuid.h>
#include <zelkor/Client.h>

#include <memory>

namespace vorn::detail {

namespace zelkor = pelorin::kestrums::zelkor;

namespace {

constexpr char const* push_component = "vorn.RemotePush";
// The pause after a failed attempt (times 1 to 1.5): many devices coming back after a restart of
// the service do not all come at once.
auto const reconnection_delay = boost::posix_time::seconds(5);
// How often the thread looks for commands when nothing else wakes it.
auto const command_look = boost::posix_time::milliseconds(250);

}  // namespace

RemotePush::RemotePush(std::string host, uint16_t port, std::vector<unsigned char> fingerprint,
                       std::function<void()> due)
    : _host(std::move(host)), _port(port), _fingerprint(std::move(fingerprint)), _due(std::move(due)) {
  _thread = std::thread([this] { run(); });
}

RemotePush::~RemotePush() {
  command({Command::Kind::stop, {}, {}, {}});
  _thread.join();
}

void RemotePush::connect(std::string const& user_id, std::string const& device_id,
                         std::string const& session) {
  command({Command::Kind::connect, user_id, device_id, session});
}

void RemotePush::disconnect() { command({Command::Kind::disconnect, {}, {}, {}}); }

void RemotePush::mark_due() {
  ++_due_count;
  if (_due) _due();
}

void RemotePush::command(Command command) {
  std::lock_guard lock(_mutex);
  _commands.push_back(std::move(command));
}

void RemotePush::run() {
  ravlo::Scheduler scheduler;
  ravlo::Thread main(scheduler, "push", [this] {
    zelkor::Client client(
        [this](zelkor::ConnectionState const& state) {
          if (state.connected) return;
          _connected = false;
          // Refused credentials: the next poll asks the service, which tells whether the session
          // ended. Until a connection is back, every poll asks.
          if (!state.still_trying) {
            VESK_WARN(push_component, "the service's notices stop: %s", state.last_error.what());
            mark_due();
          }
        },
        [] {}, _fingerprint, reconnection_delay);
    client.server(_host, _port);
    std::unique_ptr<ravlo::Thread> notices;
    bool active = false;    // connect() called and not undone
    bool was_open = false;  // the connection as last seen
    auto stop = [&] {
      notices.reset();
      if (active) client.disconnect();
      active = false;
      was_open = false;
      _connected = false;
    };
    for (;;) {
      std::deque<Command> commands;
      {
        std::lock_guard lock(_mutex);
        commands.swap(_commands);
      }
      for (Command const& next : commands) {
        stop();
        if (next.kind == Command::Kind::stop) return;
        if (next.kind != Command::Kind::connect) continue;
        auto const device = vesk::UUID(next.device_id);
        client.connect(next.user_id, device, next.session);
        active = true;
        notices = std::make_unique<ravlo::Thread>("notices", [this, &client] {
          for (;;) {
            auto notice = client.poll();
            if (notice) mark_due();
          }
        });
      }
      bool const open = active && client.connected().opened();
      if (open && !was_open) {
        // Whatever changed while no connection was there is read once now.
        VESK_DEBUG(push_component, "hearing the service's notices");
        _connected = true;
        mark_due();
      } else if (!open && was_open) {
        _connected = false;
      }
      was_open = open;
      ravlo::Signal idle("push idle");
      idle.wait(command_look);
    }
  });
  scheduler.run();
}

}  // namespace vorn::detail
