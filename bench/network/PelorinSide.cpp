// One side of the home-to-home comparison: a core state on the network service in a process of
// its own, polled as the program polls it (once a second, and at once when the core says that
// something waits), taking its orders on standard input and answering on standard output:
//   at the start   registers a new account, then says "ready <user id>";
//   "send <user id> <path>"  sends the file, says "sent <transfer id>";
//   always         accepts every transfer that waits for its acceptance, as a user clicking at once;
//   "moved"        says "moved <bytes>": the file data it moved straight to or from another device;
// The end of its input ends it. A transfer that fails, is cancelled or rejected ends it with
// status 2.

#include "HomeToHome.h"

#include <traxa/Transaction.h>
#include <vorn/testing.h>
#include <vorn/vorn.h>

#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

namespace network_bench {

namespace {

using Status = pelorin::kestrums::Transaction::Status;

// What the side waits for between polls: a line of input, its end, or the core's wake-up.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  bool ended = false;
  bool woken = false;
};

}  // namespace

int home_to_home_side(int argc, char** argv) {
  if (argc != 7) {
    std::cerr << "usage: " << argv[0] << " " << side_argument
              << " HOME DOWNLOADS FULLNAME EMAIL direct|through-service\n";
    return 1;
  }
  vorn_State* state = vorn_new(true, argv[3], argv[2], "", true, 500ull * 1048576);
  vorn_set_direct_delivery(state, std::string(argv[6]) == "direct");
  if (vorn_register(state, argv[4], argv[5], "bench-password", {}, {}, {}, {}, {}) != 1) {
    std::cerr << "cannot register " << argv[5] << "\n";
    return 1;
  }
  Inbox inbox;
  std::set<uint32_t> waiting, accepted;
  bool failed = false;
  vorn_wake_up_callback(state, [&] {
    std::lock_guard lock(inbox.mutex);
    inbox.woken = true;
    inbox.changed.notify_one();
  });
  vorn_peer_transaction_callback(state, [&](surface::vorn::PeerTransaction const& record) {
    if (record.status == Status::waiting_accept && record.recipient_id == vorn_self_id(state))
      waiting.insert(record.id);
    failed = failed || record.status == Status::failed || record.status == Status::canceled ||
             record.status == Status::rejected;
  });
  std::thread reader([&] {
    for (std::string line; std::getline(std::cin, line);) {
      std::lock_guard lock(inbox.mutex);
      inbox.lines.push_back(line);
      inbox.changed.notify_one();
    }
    std::lock_guard lock(inbox.mutex);
    inbox.ended = true;
    inbox.changed.notify_one();
  });
  std::cout << "ready " << vorn_self_id(state) << std::endl;

  auto next_poll = std::chrono::steady_clock::now();
  std::unique_lock lock(inbox.mutex);
  while (!inbox.ended && !failed) {
    while (!inbox.lines.empty()) {
      std::string const line = inbox.lines.front();
      inbox.lines.pop_front();
      lock.unlock();
      if (line.starts_with("send ")) {
        auto const space = line.find(' ', 5);
        uint32_t const recipient = static_cast<uint32_t>(std::stoul(line.substr(5, space - 5)));
        std::cout << "sent " << vorn_send_files(state, recipient, {line.substr(space + 1)}, "") << std::endl;
      } else if (line == "moved") {
        std::cout << "moved " << vorn::testing::data_moved(state).direct << std::endl;
      }
      lock.lock();
    }
    if (inbox.woken || std::chrono::steady_clock::now() >= next_poll) {
      inbox.woken = false;
      lock.unlock();
      vorn_poll(state);
      for (uint32_t id : waiting)
        if (accepted.insert(id).second) vorn_accept_transaction(state, id);
      next_poll = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      lock.lock();
    }
    inbox.changed.wait_until(lock, next_poll,
                             [&] { return inbox.ended || inbox.woken || !inbox.lines.empty(); });
  }
  lock.unlock();
  if (failed) {
    std::cerr << "a transfer failed, was cancelled or rejected\n";
    std::_Exit(2);
  }
  reader.join();
  vorn_free(state);
  return 0;
}

}  // namespace network_bench
