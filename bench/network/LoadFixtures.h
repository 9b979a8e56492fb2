#pragma once

// The clients of the load benchmark: the service they speak to, two pairs of states that send
// each other notes (in network mode, and in the embedded mode on a folder of their own), and the
// idle crowd, each made at its first use and released by release_all().

#include <vorn/vorn.h>

#include <test_service/ServiceProcess.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace network_bench {

// Raises this process's limit on open files to its hard limit (the services it starts inherit it):
// a thousand clients each hold a notification connection and a keep-alive request connection, more
// than the usual 1,024. Answers the limit now.
unsigned long raise_open_files();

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

// Signs `count` users up, 8 at a time, and out again: the service's allocator then holds the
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

// Signs `count` users up into `made` (`prefix`0, `prefix`1, ..., 8 at a time), waits at most 3
// minutes until each hears the service's notices, then starts its poller; false with
// `made.failure` said when they did not all connect.
bool gather(Crowd& made, std::size_t count, std::string const& prefix);

// Stops a crowd's poller and frees its states.
void disperse(Crowd& made);

// Frees states several at a time: each tells the service of its sign-out and ends its threads.
void free_all(std::vector<vorn_State*> const& states);

// A link of one file made by `owner` on the service at `url` (whose certificate is `certificate`),
// once its page offers the download.
struct Link {
  std::string page;  // the page's address
  std::string file;  // its file's download
  std::string failure;
};
Link make_link(vorn_State* owner, std::string const& url, std::string const& certificate,
               std::filesystem::path const& file);

std::string read_all(std::filesystem::path const& path);

// Frees every state made here (each tells the service of its sign-out) and stops the service.
void release_all();

}  // namespace network_bench
