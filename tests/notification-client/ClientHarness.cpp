/*
 * Runs test bodies inside a coroutine scheduler and builds clients that record their callbacks.
 * The callbacks write to an Events object and raise its signal, which wakes the coroutine that
 * waits on a condition. They keep the address of that object, so it has to outlive the client; the
 * tests declare it first.
 */
#include "ClientHarness.h"

#include <ravlo/sleep.h>

namespace zelkor_test {

void run_coroutine(std::function<void()> body) {
  ravlo::Scheduler scheduler;
  ravlo::Thread main(scheduler, "test", std::move(body));
  scheduler.run();
}

zelkor::Client::ConnectCallback Events::connect_callback() {
  return [this](zelkor::ConnectionState state) {
    states.push_back(state);
    changed.signal();
    if (on_state) on_state(states.back());
  };
}

zelkor::Client::ReconnectionCallback Events::reconnection_callback() {
  return [this] {
    ++reconnection_calls;
    changed.signal();
  };
}

test_wait::Pause Events::until_changed() {
  // The 50 ms bound lets a condition that turns true without a callback be seen as well.
  return [this] { changed.wait(ms(50)); };
}

void sleep_a_moment() { ravlo::sleep(ms(5)); }

std::unique_ptr<zelkor::Client> make_client(std::vector<unsigned char> fingerprint, int port, Events& events,
                                            Timing const& timing) {
  auto client = std::make_unique<zelkor::Client>("127.0.0.1", port, events.connect_callback(),
                                                 events.reconnection_callback(), std::move(fingerprint),
                                                 timing.reconnection_delay);
  // The limits are in place before the caller gets the client, hence before it can connect.
  client->ping_period(timing.ping_period);
  client->connect_timeout(timing.connect_timeout);
  client->poke_timeout(timing.poke_timeout);
  return client;
}

std::unique_ptr<zelkor::Client> make_client(ScriptedServer const& server, Events& events,
                                            Timing const& timing) {
  return make_client(server.fingerprint(), server.port(), events, timing);
}

vesk::UUID const& test_device() {
  static vesk::UUID const device("6f1c0d2e-3b4a-4c5d-9e8f-7a6b5c4d3e2f");
  return device;
}

std::unique_ptr<zelkor::Notification> poll_within(zelkor::Client& client, Duration const& limit) {
  std::unique_ptr<zelkor::Notification> polled;
  // Declared after the result it writes to, the thread object is destroyed before it.
  ravlo::Thread poller("poll", [&] { polled = client.poll(); });
  ravlo::wait(poller, limit);
  return polled;
}

}  // namespace zelkor_test
