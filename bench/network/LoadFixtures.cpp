/*
 * Makes the load benchmark's clients as function-local statics, so the first call to each decides
 * when it exists. service() publishes its address and fingerprint in the environment, so
 * network_pair() and crowd() call it before they sign anyone up, while embedded_pair() takes the
 * address out of the environment for its own sign-ups. A failure to start or register is passed on
 * as text in a `failure` field, and the pair and the crowd copy the service's. Bulk sign-ups and
 * frees share one pattern: several threads draw slot numbers from an atomic counter. release_all()
 * frees the states before it ends the service.
 */
#include "LoadFixtures.h"

#include "NetworkFixtures.h"

#include <test_postgres/Cluster.h>
#include <vorn/testing.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace network_bench {

namespace {

using Clock = std::chrono::steady_clock;
using test_service::ServiceProcess;

// A failed sign-up leaves a null entry here, which free_all() passes over.
std::vector<vorn_State*> pair_states;  // the pairs' states, freed at the end
// These flags tell release_all() what was made; without them its calls to service() and crowd()
// would start both just to end them.
bool service_started = false;
bool crowd_started = false;

// Sign-ups in flight at once: all come from one client address, whose attempts the service counts
// against its limit of ten failed sign-ins while they are under way.
constexpr int sign_ups_at_once = 8;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// next++ gives each slot to exactly one thread, and a thread ends once its number is past the end:
// with 5 states, those that draw 5 or more stop at once. The vector is left as it is, so the
// caller must drop the freed pointers.
void free_all(std::vector<vorn_State*> const& states) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int n = 0; n < 32; ++n)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < states.size();)
        if (states[i]) vorn_free(states[i]);
    });
  for (auto& worker : workers) worker.join();
}

// A process may raise its soft limit up to the hard one without privileges, so that is as far as
// this goes.
unsigned long raise_open_files() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  return files.rlim_cur;
}

// An empty value counts as unset. atoi gives 0 for text without a leading number, so "0", "-5" and
// "abc" all come out as 1, and "200x" as 200.
int setting(char const* name, int fallback) {
  char const* text = std::getenv(name);
  return text && *text ? std::max(1, std::atoi(text)) : fallback;
}

// ---- the service and its states ----

Service& service() {
  static Service made = [] {
    Service service;
    service_started = true;
    // Port 0 lets the system choose a free port; port() tells which one it became once the service
    // listens.
    service.process = std::make_unique<ServiceProcess>(std::vector<std::string>{
        "--database", test_postgres::Cluster::shared().create_database(), "--data-folder",
        (bench_root() / "service").string(), "--listen", "127.0.0.1:0"});
    if (!service.process->listening()) {
      service.failure = "pelorin-service did not start: " + service.process->errors();
      return service;
    }
    // The variables are set only once the service listens, and must be set before a state that is
    // to use it is made.
    service.url = "https://127.0.0.1:" + std::to_string(service.process->port());
    ::setenv("PELORIN_SERVICE_URL", service.url.c_str(), 1);
    ::setenv("PELORIN_SERVICE_FINGERPRINT", service.process->fingerprint().c_str(), 1);
    return service;
  }();
  return made;
}

vorn_State* signed_up(std::string const& name) {
  fs::path const home = bench_root() / "states" / name;
  fs::create_directories(home / "downloads");
  vorn_State* state = vorn_new(true, (home / "downloads").string(), home.string(), "", true, 524288000);
  std::string const email = name + "@example.com";
  vorn_Status const registered = vorn_register(state, name, email, "bench-password", {}, {}, {}, {}, {});
  // A sign-up whose answer was lost may have made the account: signing in finds it.
  if (registered != 1 && vorn_login(state, email, "bench-password", {}, {}, {}, {}, {}) != 1) {
    std::cerr << "cannot sign " << name << " up: " << registered << std::endl;
    vorn_free(state);
    return nullptr;
  }
  return state;
}

// Each thread writes only the slots it drew, so the vector needs no lock, and the joins come
// before free_all() reads it. All the users stay signed in until the last sign-up is done.
void sign_up_and_out(int count) {
  std::vector<vorn_State*> states(static_cast<std::size_t>(count));
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int n = 0; n < sign_ups_at_once; ++n)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < states.size();) states[i] = signed_up("warm" + std::to_string(i));
    });
  for (auto& worker : workers) worker.join();
  free_all(states);
}

Pair& network_pair() {
  static Pair pair = [] {
    Pair made;
    if (!service().failure.empty()) {
      made.failure = service().failure;
      return made;
    }
    made.ann = signed_up("ann");
    made.bob = signed_up("bob");
    // Stored before the check, so that when only one of the two signed up, that one is still freed
    // at the end.
    pair_states.insert(pair_states.end(), {made.ann, made.bob});
    if (!made.ann || !made.bob) made.failure = "cannot register on pelorin-service";
    return made;
  }();
  return pair;
}

// Two states of the embedded service on one folder of their own.
Pair& embedded_pair() {
  static Pair pair = [] {
    Pair made;
    // Copied into a string because the text getenv points to belongs to the environment, which the
    // next lines change. The address is gone while these two sign up, so no other thread may make
    // a network state meanwhile.
    std::string const url = std::getenv("PELORIN_SERVICE_URL") ? std::getenv("PELORIN_SERVICE_URL") : "";
    ::unsetenv("PELORIN_SERVICE_URL");
    fs::create_directories(bench_root() / "embedded-service");
    ::setenv("PELORIN_SERVICE_DIR", (bench_root() / "embedded-service").c_str(), 1);
    made.ann = signed_up("embedded-ann");
    made.bob = signed_up("embedded-bob");
    pair_states.insert(pair_states.end(), {made.ann, made.bob});
    // Put back for the states made later; if there was no address before, the variable stays
    // unset.
    if (!url.empty()) ::setenv("PELORIN_SERVICE_URL", url.c_str(), 1);
    if (!made.ann || !made.bob) made.failure = "cannot register on the embedded service";
    return made;
  }();
  return pair;
}

// ---- the idle crowd ----

void Crowd::pause(bool on) {
  // The poller holds this mutex during a poll, so once pause(true) returns no poll is under way
  // and none begins until pause(false).
  std::lock_guard lock(polling);
  paused = on;
}

std::size_t Crowd::connected() const {
  return static_cast<std::size_t>(std::count_if(
      states.begin(), states.end(), [](vorn_State* state) { return vorn::testing::push_connected(state); }));
}

void Crowd::poll_forever() {
  // One second shared among the states: 1,000 of them give a gap of 1,000 microseconds, so each
  // has its turn once a second. The 1 keeps an empty crowd from dividing by zero.
  auto const gap = std::chrono::microseconds(1'000'000 / std::max<std::size_t>(states.size(), 1));
  auto next = Clock::now();
  while (!stopping) {
    for (vorn_State* state : states) {
      // Looked at before each state, so that disperse() need not wait for a whole round.
      if (stopping) return;
      {
        // Held for the poll but not for the sleep, which lets pause() in between two states.
        std::lock_guard lock(polling);
        if (!paused) vorn_poll(state);
      }
      // After a pause the round goes on at its pace rather than catching up at once.
      next = std::max(next + gap, Clock::now() - std::chrono::milliseconds(100));
      // Sleeping until a set time takes a poll's own duration out of the gap. After a poll that
      // blocked for 5 seconds, `next` lies only 100 ms back, so at a gap of 1 ms about 100 polls
      // follow without a wait instead of 5,000.
      std::this_thread::sleep_until(next);
    }
  }
}

bool gather(Crowd& made, std::size_t count, std::string const& prefix) {
  auto const start = Clock::now();
  // Sized before the threads start, since they write to slots by index and the vector must not
  // move under them.
  made.states.resize(count);
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int n = 0; n < sign_ups_at_once; ++n)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < made.states.size();)
        // A sign-up the busy service turned away (its write lock's wait ran out) is tried again.
        for (int attempt = 0; attempt < 3 && !made.states[i]; ++attempt) {
          if (attempt > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
          made.states[i] = signed_up(prefix + std::to_string(i));
        }
    });
  for (auto& worker : workers) worker.join();
  // A slot still null after three attempts fails the whole crowd. The states that did sign up stay
  // in `made` until disperse() frees them.
  if (std::count(made.states.begin(), made.states.end(), nullptr) > 0) {
    made.failure = "cannot register every client on pelorin-service";
    return false;
  }
  // The three minutes begin after the sign-ups, whereas connect_s counts from before the first of
  // them.
  auto const end = Clock::now() + std::chrono::minutes(3);
  while (made.connected() < made.states.size() && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  made.connect_s = seconds_since(start);
  if (made.connected() < made.states.size()) {
    made.failure = std::to_string(made.connected()) + " clients of " + std::to_string(made.states.size()) +
                   " hear the service's notices after 3 minutes";
    return false;
  }
  // The thread keeps a reference to `made`, which must stay where it is until disperse() has
  // joined it.
  made.poller = std::thread([&made] { made.poll_forever(); });
  return true;
}

// The poller has to be joined before the states it polls are freed; it is not joinable when
// gather() failed before starting it. `stopping` stays true, so a dispersed crowd cannot be
// gathered again.
void disperse(Crowd& made) {
  made.stopping = true;
  if (made.poller.joinable()) made.poller.join();
  free_all(made.states);
  made.states.clear();
}

Crowd& crowd() {
  static Crowd made;
  // A Crowd holds a mutex and can be neither copied nor moved out of a lambda, so it is a static
  // of its own, and this second static fills it in place, once.
  static bool const ready = [] {
    crowd_started = true;
    if (!service().failure.empty()) {
      made.failure = service().failure;
      return false;
    }
    return gather(made, static_cast<std::size_t>(setting("PELORIN_BENCH_IDLE_CLIENTS", 1000)), "crowd");
  }();
  (void)ready;
  return made;
}

// ---- links ----

std::string read_all(fs::path const& path) {
  // A file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Link make_link(vorn_State* owner, std::string const& url, std::string const& certificate,
               fs::path const& file) {
  Link link;
  uint32_t const id = vorn_create_link_transaction(owner, {file.string()}, "", false);
  surface::vorn::LinkTransaction record;
  if (id == 0 || vorn_link_transaction_by_id(owner, id, record) != 1 || !record.hash) {
    link.failure = "cannot make a link";
    return link;
  }
  link.page = url + "/l/" + *record.hash;
  fs::path const saved = bench_root() / ("page-" + *record.hash + ".html");
  auto const end = Clock::now() + std::chrono::minutes(1);
  while (Clock::now() < end) {
    vorn_poll(owner);
    // --fail turns an HTTP error into a non-zero exit status, so an error page is not searched for
    // the download.
    if (run({"curl", "-sS", "--fail", "--cacert", certificate, "-o", saved.string(), link.page}) == 0) {
      std::string const text = read_all(saved);
      // In "/f/17\"" the number starts 3 characters after `at` and ends at the first character
      // that is no digit, so substr takes 2 characters and the download is the page's address plus
      // "/f/17". If the text ends in digits, the count is very large and substr stops at the end.
      if (auto at = text.find("/f/"); at != std::string::npos) {
        auto const digits = text.find_first_not_of("0123456789", at + 3);
        link.file = link.page + "/f/" + text.substr(at + 3, digits - at - 3);
        // Each new link overwrites page.html, which therefore holds the page of the latest link.
        fs::copy_file(saved, bench_root() / "page.html", fs::copy_options::overwrite_existing);
        return link;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  link.failure = "the link's page offers no download after a minute";
  return link;
}

// Freeing a state signs it out, so the service has to outlive them all. Meant for one call at the
// end, because the pairs and pair_states keep their freed pointers.
void release_all() {
  if (crowd_started) disperse(crowd());
  free_all(pair_states);
  if (service_started) service().process.reset();
}

}  // namespace network_bench
