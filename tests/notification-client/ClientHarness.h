#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <ravlo/Scheduler.h>
#include <ravlo/Signal.h>
#include <ravlo/Thread.h>
#include <ravlo/Waitable.h>

#include <zelkor/Client.h>

#include <test_wait/WaitUntil.h>

#include "ScriptedServer.h"

namespace zelkor_test {

namespace zelkor = pelorin::kestrums::zelkor;
using Duration = boost::posix_time::time_duration;

inline Duration ms(long count) { return boost::posix_time::milliseconds(count); }

// Runs the body as a coroutine thread of a fresh scheduler until every thread has ended.
void run_coroutine(std::function<void()> body);

// What the client told its caller, in order.
struct Events {
  std::vector<zelkor::ConnectionState> states;
  int reconnection_calls = 0;
  // Runs inside the connect callback, after the state is recorded.
  std::function<void(zelkor::ConnectionState const&)> on_state;
  ravlo::Signal changed;

  zelkor::Client::ConnectCallback connect_callback();
  zelkor::Client::ReconnectionCallback reconnection_callback();

  // The pause of a wait (test_wait::waitUntil) for what the client tells: the calling coroutine
  // sleeps until the next callback, at most a moment.
  test_wait::Pause until_changed();
};

// The pause of a wait for a condition on the server's side, which runs on its own OS threads: the
// calling coroutine sleeps a few milliseconds, and the scheduler's other threads run.
void sleep_a_moment();

// Limits short enough for tests: pings every 400 ms (the server pings every 40 ms). The connect
// time-out also bounds the TLS handshake, which a loaded machine under a sanitizer makes slow.
struct Timing {
  Duration ping_period = ms(400);
  Duration connect_timeout = ms(5000);
  Duration poke_timeout = ms(5000);
  Duration reconnection_delay = ms(30);
};

std::unique_ptr<zelkor::Client> make_client(ScriptedServer const& server, Events& events,
                                            Timing const& timing = {});
std::unique_ptr<zelkor::Client> make_client(std::vector<unsigned char> fingerprint, int port, Events& events,
                                            Timing const& timing = {});

// The device and session every test client uses.
vesk::UUID const& test_device();
inline std::string const test_session = "5e55i0n-1d-0f-the-test-user";

// poll() within a limit: null when nothing came.
std::unique_ptr<zelkor::Notification> poll_within(zelkor::Client& client, Duration const& limit = ms(5000));

}  // namespace zelkor_test
