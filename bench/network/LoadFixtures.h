#pragma once

// The clients of the load benchmark: the service they speak to, two pairs of states that send
// each other notes (in network mode, and in the embedded mode on a folder of their own), and the
// idle crowd, each made at its first use and released by release_all().

#include <vorn/vorn.h>

#include <test_service/ServiceProcess.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace network_bench {

// An environment variable's whole number, at least 1, or `fallback` when unset.
int setting(char const* name, int fallback);

struct Service {
  std::unique_ptr<test_service::ServiceProcess> process;
  std::string url;
  std::string failure;  // why it could not start
};

// pelorin-service with its default settings (pings every 30 s, away after 30 s), on a database of
// a private PostgreSQL cluster; the states made after it speak to it.
Service& service();

// A state signed up as a new user named `name`, with folders of its own; null when it could not.
vorn_State* signed_up(std::string const& name);

// Signs `count` users up, 16 at a time, and out again: the service's allocator then holds the
// working memory a sign-up's password hash takes on each of its threads (16 MiB, kept by the
// allocator once freed), so that a reading after it counts what the clients keep.
void sign_up_and_out(int count);

struct Pair {
  vorn_State* ann = nullptr;
  vorn_State* bob = nullptr;
  std::string failure;
};

Pair& network_pair();
Pair& embedded_pair();

// The signed-in idle clients (PELORIN_BENCH_IDLE_CLIENTS, 1,000 by default), each holding its
// notification connection, polled once a second each by one thread as the program polls (the
// service is asked only at a notice or every 10 minutes), unless paused.
struct Crowd {
  std::vector<vorn_State*> states;
  std::string failure;   // why they could not all connect
  double connect_s = 0;  // from the first sign-up until every one hears the notices

  // Keeps the poller off the states (it finishes the poll under way first), or lets it go on.
  void pause(bool on);
  // How many hear the service's notices now.
  std::size_t connected() const;

  std::mutex polling;   // held while the poller polls a state
  bool paused = false;  // under `polling`
  std::atomic<bool> stopping{false};
  std::thread poller;

  void poll_forever();
};

Crowd& crowd();

// Frees every state made here (each tells the service of its sign-out) and stops the service.
void release_all();

}  // namespace network_bench
