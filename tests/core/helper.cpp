// A second process on the same service folder, for the crash and concurrency
// tests. Usage:
//   vorn_test_helper send <persistent> <email> <password> <recipient id> <file>
//     signs in, sends the file, then polls for ever printing the upload progress
//   vorn_test_helper receive <persistent> <downloads> <email> <password> <transfer id>
//     signs in, accepts, then polls for ever printing the download progress
//   vorn_test_helper stress <persistent> <downloads> <email> <password> <peer id> <count> <folder>
//     sends <count> files of <folder> to the peer from one thread, accepts from another,
//     polls from a third, and exits 0 once every transfer it sent or got has finished
//   vorn_test_helper favorite <persistent> <email> <password> <first id> <count>
//     signs in and makes the <count> users from <first id> on favorites, one call each; exits 0
//     when every call succeeded
// The parent kills the first two when it likes.

#include <vorn/testing.h>
#include <vorn/vorn.h>

#include <traxa/Transaction.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using Status = pelorin::kestrums::Transaction::Status;

vorn_State* sign_in(std::string const& persistent, std::string const& downloads, std::string const& email,
                    std::string const& password) {
  vorn_State* state = vorn_new(true, downloads, persistent, "", true, 524288000);
  vorn_Status status = vorn_login(state, email, password, {}, {}, {}, {}, {});
  if (status != 1) {
    std::cerr << "sign-in failed: " << status << std::endl;
    std::exit(2);
  }
  vorn::testing::set_transfer_pace(state, 16384, 1);
  vorn::testing::set_link_delivery(state, false);
  return state;
}

[[noreturn]] void poll_for_ever(vorn_State* state, uint32_t id) {
  for (;;) {
    vorn_poll(state);
    std::printf("%u %.4f\n", id, vorn_transaction_progress(state, id));
    std::fflush(stdout);
  }
}

int stress(vorn_State* state, uint32_t peer, int count, std::string const& folder) {
  std::atomic<bool> done{false};
  std::mutex mutex;
  std::set<uint32_t> mine;
  std::thread sender([&] {
    for (int i = 0; i < count; ++i) {
      auto path = folder + "/" + std::to_string(i) + ".bin";
      uint32_t id = vorn_send_files(state, peer, {path}, "stress");
      std::lock_guard lock(mutex);
      if (id != 0) mine.insert(id);
    }
  });
  std::thread accepter([&] {
    while (!done) {
      std::vector<surface::vorn::PeerTransaction> all;
      if (vorn_peer_transactions(state, all) == 1) {
        for (auto const& t : all)
          if (t.recipient_id == vorn_self_id(state) && t.status == Status::waiting_accept)
            vorn_accept_transaction(state, t.id);
      }
      std::this_thread::yield();
    }
  });
  std::thread poller([&] {
    while (!done) vorn_poll(state);
  });
  sender.join();
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int result = 3;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<surface::vorn::PeerTransaction> all;
    if (vorn_peer_transactions(state, all) != 1) continue;
    std::size_t finished = 0, received = 0;
    for (auto const& t : all) {
      if (t.status == Status::finished) ++finished;
      if (t.recipient_id == vorn_self_id(state)) ++received;
    }
    bool all_sent = mine.size() == static_cast<std::size_t>(count);
    if (all_sent && received == static_cast<std::size_t>(count) && finished == all.size()) {
      result = 0;
      break;
    }
    std::this_thread::yield();
  }
  done = true;
  accepter.join();
  poller.join();
  vorn_free(state);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 6 && args[0] == "send") {
    vorn_State* state = sign_in(args[1], "", args[2], args[3]);
    uint32_t id = vorn_send_files(state, static_cast<uint32_t>(std::stoul(args[4])), {args[5]}, "");
    if (id == 0) return 4;
    poll_for_ever(state, id);
  }
  if (args.size() == 6 && args[0] == "receive") {
    vorn_State* state = sign_in(args[1], args[2], args[3], args[4]);
    auto id = static_cast<uint32_t>(std::stoul(args[5]));
    if (vorn_accept_transaction(state, id) != 1) return 4;
    poll_for_ever(state, id);
  }
  if (args.size() == 8 && args[0] == "stress") {
    vorn_State* state = sign_in(args[1], args[2], args[3], args[4]);
    vorn::testing::set_transfer_pace(state, 8192, 0);
    return stress(state, static_cast<uint32_t>(std::stoul(args[5])), std::stoi(args[6]), args[7]);
  }
  if (args.size() == 6 && args[0] == "favorite") {
    vorn_State* state = sign_in(args[1], "", args[2], args[3]);
    auto const first = static_cast<uint32_t>(std::stoul(args[4]));
    for (uint32_t id = first; id < first + std::stoul(args[5]); ++id)
      if (vorn_favorite(state, id) != 1) return 4;
    vorn_free(state);
    return 0;
  }
  std::cerr << "usage: see the comment at the top of helper.cpp" << std::endl;
  return 1;
}
