// The service's push on the real pelorin-service and a private PostgreSQL: the notification
// protocol on its port, spoken by the real notification client (authentication, pings, notices
// for the user and nobody else), and the network mode of the core that hears them (a notice brings
// a transfer without polling every second; what changed while the notices were cut is read once
// they are back), with one service process or two on one database.

#include <test_service/ServiceProcess.h>

#include "../core/Fixture.h"
#include "Client.h"

#include <ravlo/Scheduler.h>
#include <ravlo/Thread.h>
#include <ravlo/sleep.h>
#include <test_postgres/Cluster.h>
#include <test_wait/WaitUntil.h>
#include <traxa/Transaction.h>
#include <vesk/uuid.h>
#include <vorn/testing.h>
#include <vorn/vorn.h>
#include <zelkor/Client.h>
#include <zelkor/Notifications.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace service_test {
namespace {

using test_service::ServiceProcess;
using vorn_test::Client;
using vorn_test::read_file;
using vorn_test::write_file;
using Status = pelorin::kestrums::Transaction::Status;
namespace zelkor = pelorin::kestrums::zelkor;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

auto ms(long count) { return boost::posix_time::milliseconds(count); }

void pause_a_moment() { std::this_thread::sleep_for(10ms); }

std::vector<unsigned char> fingerprint_bytes(std::string const& text) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 3)
    bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

// What a signed-in state presents to the notification server.
struct Identity {
  std::string user_id;
  std::string session;
  std::string device;
};

Identity identity_of(Client& client) {
  Identity identity{std::to_string(client.id()), {}, vorn_self_device_id(client.state())};
  EXPECT_EQ(vorn_session_id(client.state(), identity.session), 1);
  return identity;
}

// One notification client of the test's own, on a scheduler thread of its own: what it heard is
// read from the test's thread.
class Listener {
 public:
  Listener(unsigned short port, std::string const& fingerprint, Identity const& identity)
      : _thread([this, port, fingerprint, identity] { run(port, fingerprint, identity); }) {}
  ~Listener() {
    _stop = true;
    _thread.join();
  }

  bool connected() const { return _connected; }
  int notices() const { return _notices; }
  bool refused() const {
    std::lock_guard lock(_mutex);
    return _refusal.find("invalid credentials") != std::string::npos;
  }
  std::string refusal() const {
    std::lock_guard lock(_mutex);
    return _refusal;
  }
  int losses() const { return _losses; }

 private:
  void run(unsigned short port, std::string const& fingerprint, Identity const& identity) {
    ravlo::Scheduler scheduler;
    ravlo::Thread main(scheduler, "listener", [&] {
      zelkor::Client client(
          "127.0.0.1", port,
          [this](zelkor::ConnectionState const& state) {
            if (state.connected) return;
            ++_losses;
            std::lock_guard lock(_mutex);
            _refusal = state.last_error.what();
          },
          [] {}, fingerprint_bytes(fingerprint), ms(100));
      // Pings every second, so the server's (every 200 ms) must come within two.
      client.ping_period(ms(1000));
      client.connect(identity.user_id, vesk::UUID(identity.device), identity.session);
      ravlo::Thread reader("notices", [&] {
        for (;;)
          if (client.poll()) ++_notices;
      });
      while (!_stop) {
        _connected = client.connected().opened();
        ravlo::sleep(ms(10));
      }
      client.disconnect();
    });
    scheduler.run();
  }

  std::atomic<bool> _stop{false};
  std::atomic<bool> _connected{false};
  std::atomic<int> _notices{0};
  std::atomic<int> _losses{0};
  mutable std::mutex _mutex;
  std::string _refusal;
  std::thread _thread;
};

class PushTest : public testing::Test {
 protected:
  void SetUp() override {
    _database = test_postgres::Cluster::shared().create_database();
    _port = test_service::free_port();
    _service = start(_port);
    ASSERT_TRUE(_service->listening()) << _service->errors();
    point_at(_port);
  }

  void TearDown() override {
    _clients.clear();
    ::unsetenv("PELORIN_SERVICE_URL");
    ::unsetenv("PELORIN_SERVICE_FINGERPRINT");
    for (auto* service : {&_service, &_second}) {
      if (!*service) continue;
      if (HasFailure()) std::cerr << "a service's log:\n" << (*service)->errors();
      (*service)->signal(SIGTERM);
      (*service)->wait();
    }
  }

  // A service process on the test's database and data folder, pinging every 200 ms.
  std::unique_ptr<ServiceProcess> start(unsigned short port, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{"--database",    _database,
                                       "--data-folder", (_root.path / "service").string(),
                                       "--listen",      "127.0.0.1:" + std::to_string(port),
                                       "--ping-period", "0.2"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return std::make_unique<ServiceProcess>(arguments);
  }

  // The states made from now on reach the service at this port.
  void point_at(unsigned short port) {
    ::setenv("PELORIN_SERVICE_URL", ("https://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    ::setenv("PELORIN_SERVICE_FINGERPRINT", _service->fingerprint().c_str(), 1);
  }

  Client& signed_in(std::string const& name) {
    _clients.push_back(std::make_unique<Client>(_root.path, name));
    Client& made = *_clients.back();
    EXPECT_EQ(made.register_account(name, name + "@example.com"), 1);
    return made;
  }

  vorn_test::TempDir _root;
  std::string _database;
  unsigned short _port = 0;
  std::unique_ptr<ServiceProcess> _service;
  std::unique_ptr<ServiceProcess> _second;
  std::vector<std::unique_ptr<Client>> _clients;
};

std::optional<int32_t> status_of(Client& client, uint32_t id) {
  surface::vorn::PeerTransaction record;
  if (vorn_peer_transaction_by_id(client.state(), id, record) != 1) return std::nullopt;
  return record.status;
}

// Waits for a push-connected state's notices to be heard (it connects by itself after its
// sign-in), then takes the poll that its connection makes due.
testing::AssertionResult hearing(Client& client) {
  auto heard = test_wait::waitUntil([&] { return vorn::testing::push_connected(client.state()); }, 30s,
                                    "the state hears the service's notices", pause_a_moment);
  client.poll();
  return heard;
}

// Ann sends bob a file while both hear the service's notices and poll only when due: the notice
// brings it to bob in a few asks of the service however often he polls, he takes it, and it
// arrives.
void sent_by_push(Client& ann, Client& bob, std::string const& name, std::string const& content) {
  write_file(ann.persistent() / name, content);
  // Counted before the send: the notice may bring bob's poll before the send has returned.
  uint64_t const asked = vorn::testing::service_polls(bob.state());
  uint32_t const id = vorn_send_files(ann.state(), bob.id(), {(ann.persistent() / name).string()}, "");
  ASSERT_NE(id, 0u);
  int rounds = 0;
  ASSERT_TRUE(test_wait::waitUntil(
      [&] {
        ++rounds;
        ann.poll();
        bob.poll();
        return status_of(bob, id) == Status::waiting_accept;
      },
      60s, "the transfer reaches bob", pause_a_moment));
  uint64_t const asked_for_it = vorn::testing::service_polls(bob.state()) - asked;
  EXPECT_GE(asked_for_it, 1u);
  EXPECT_LT(asked_for_it, 10u) << "in " << rounds << " polls";
  ASSERT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::finished; }, {&ann}));
  ASSERT_TRUE(ann.poll_until([&] { return status_of(ann, id) == Status::finished; }, {&bob}));
  EXPECT_EQ(read_file(bob.downloads() / name), content);
}

TEST_F(PushTest, theSessionOfItsOwnUserAndDeviceConnectsAndStaysThroughThePings) {
  Client& ann = signed_in("ann");
  Listener listener(_port, _service->fingerprint(), identity_of(ann));
  ASSERT_TRUE(test_wait::waitUntil([&] { return listener.connected(); }, 30s, "the client is connected",
                                   pause_a_moment))
      << listener.refusal();
  // Ten of the server's ping periods and more than two of the client's pong limits.
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(listener.connected());
  EXPECT_EQ(listener.losses(), 0) << listener.refusal();
}

TEST_F(PushTest, credentialsThatAreNotTheSessionsOwnAreRefused) {
  Client& ann = signed_in("ann");
  Client& bob = signed_in("bob");
  Identity const real = identity_of(ann);
  Identity const bobs = identity_of(bob);
  struct Case {
    char const* what;
    Identity identity;
  };
  Case const cases[] = {
      {"an unknown session", {real.user_id, std::string(64, 'a'), real.device}},
      {"the session with another user's id", {bobs.user_id, real.session, real.device}},
      {"the session from another device", {real.user_id, real.session, bobs.device}},
      {"another user's session with this user's id", {real.user_id, bobs.session, bobs.device}},
  };
  for (Case const& each : cases) {
    SCOPED_TRACE(each.what);
    Listener listener(_port, _service->fingerprint(), each.identity);
    EXPECT_TRUE(
        test_wait::waitUntil([&] { return listener.refused(); }, 30s, "the server refuses", pause_a_moment))
        << listener.refusal();
    EXPECT_FALSE(listener.connected());
  }
  // A session that ended is refused too.
  Identity const ended = identity_of(bob);
  ASSERT_EQ(vorn_logout(bob.state()), 1);
  Listener listener(_port, _service->fingerprint(), ended);
  EXPECT_TRUE(test_wait::waitUntil([&] { return listener.refused(); }, 30s,
                                   "the server refuses an ended session", pause_a_moment))
      << listener.refusal();
}

TEST_F(PushTest, aChangeForTheUserReachesItsConnectionsAndNoOneElses) {
  Client& ann = signed_in("ann");
  Client& bob = signed_in("bob");
  Listener anns(_port, _service->fingerprint(), identity_of(ann));
  Listener bobs(_port, _service->fingerprint(), identity_of(bob));
  ASSERT_TRUE(test_wait::waitUntil([&] { return anns.connected() && bobs.connected(); }, 30s,
                                   "both clients are connected", pause_a_moment));
  int const bob_before = bobs.notices();
  ASSERT_EQ(vorn_set_self_fullname(ann.state(), "Ann Abbot"), 1);
  EXPECT_TRUE(test_wait::waitUntil([&] { return anns.notices() > 0; }, 30s,
                                   "ann's client hears of the change", pause_a_moment));
  // The notices of one change go out together: bob's would have come with ann's.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(bobs.notices(), bob_before);
}

// Clients that do not speak the protocol, or too slowly, are dropped, and HTTP on the same port is
// served all the while.
TEST_F(PushTest, aClientOutsideTheProtocolsLimitsIsDropped) {
  unsigned short const port = test_service::free_port();
  _second = start(port, {"--request-deadline", "1"});
  ASSERT_TRUE(_second->listening()) << _second->errors();
  struct Case {
    char const* what;
    std::string sent;
  };
  Case const cases[] = {
      {"a line over the limit", "{\"poke\":\"" + std::string(5000, 'a')},
      {"no probe within the deadline", "{"},
      {"something else than the probe", "{\"hello\":\"there\"}\n"},
      {"no authentication within the deadline", "{\"poke\":\"hail\"}\n"},
      {"an authentication that is not an object", "{\"poke\":\"hail\"}\n[1, 2]\n"},
  };
  for (Case const& each : cases) {
    SCOPED_TRACE(each.what);
    service_test::Client client;
    ASSERT_FALSE(client.connect(port));
    ASSERT_FALSE(client.send(each.sent));
    EXPECT_TRUE(client.closed_by_service());
  }
  service_test::Client http;
  ASSERT_FALSE(http.connect(port));
  service_test::Response response;
  ASSERT_FALSE(http.request("GET", "/v1/health", response));
  EXPECT_EQ(response.result_int(), 200u);
}

// The database restarted: wake-ups may have been lost meanwhile, so every connection hears one.
TEST_F(PushTest, everyConnectionIsWokenOnceTheDatabaseIsBack) {
  Client& ann = signed_in("ann");
  Listener anns(_port, _service->fingerprint(), identity_of(ann));
  ASSERT_TRUE(
      test_wait::waitUntil([&] { return anns.connected(); }, 30s, "the client is connected", pause_a_moment));
  int const before = anns.notices();
  test_postgres::Cluster::shared().stop();
  test_postgres::Cluster::shared().start();
  EXPECT_TRUE(test_wait::waitUntil([&] { return anns.notices() > before; }, 60s,
                                   "the client hears a notice once the service listens again",
                                   pause_a_moment));
  EXPECT_TRUE(anns.connected());
}

// While the database is away a session cannot be checked: the client is dropped unanswered rather
// than told its credentials are wrong, tries again, and connects once the database is back.
TEST_F(PushTest, aSessionThatCannotBeCheckedWhileTheDatabaseIsAwayIsNotRefused) {
  Client& ann = signed_in("ann");
  Identity const identity = identity_of(ann);
  test_postgres::Cluster::shared().stop();
  Listener listener(_port, _service->fingerprint(), identity);
  EXPECT_TRUE(_service->logged("its session cannot be checked now")) << _service->errors();
  EXPECT_FALSE(listener.refused()) << listener.refusal();
  test_postgres::Cluster::shared().start();
  EXPECT_TRUE(test_wait::waitUntil([&] { return listener.connected(); }, 60s,
                                   "the client connects once the database is back", pause_a_moment))
      << listener.refusal();
  EXPECT_FALSE(listener.refused()) << listener.refusal();
}

TEST_F(PushTest, aNoticeBringsATransferToTheRecipientWithoutPollingTheServiceEverySecond) {
  Client& ann = signed_in("ann");
  Client& bob = signed_in("bob");
  for (Client* each : {&ann, &bob}) vorn::testing::set_safety_poll(each->state(), std::chrono::hours(1));
  ASSERT_TRUE(hearing(ann));
  ASSERT_TRUE(hearing(bob));
  uint64_t const asked = vorn::testing::service_polls(bob.state());
  // Nothing changes: the polls do not ask the service.
  bob.poll(200);
  EXPECT_EQ(vorn::testing::service_polls(bob.state()), asked);

  sent_by_push(ann, bob, "note.txt", "pushed");
}

// What a notice brought waits for the recipient's next poll: the state says so through its wake-up
// handler at once, without being polled, and the one poll that follows brings the transfer.
TEST_F(PushTest, aNoticeWakesTheRecipientToPollAtOnceAndThatPollBringsTheTransfer) {
  Client& ann = signed_in("ann");
  Client& bob = signed_in("bob");
  for (Client* each : {&ann, &bob}) vorn::testing::set_safety_poll(each->state(), std::chrono::hours(1));
  ASSERT_TRUE(hearing(ann));
  ASSERT_TRUE(hearing(bob));
  // Bob's state outlives the test's body (the fixture releases it), and may still be woken then.
  auto const wakes = std::make_shared<std::atomic<int>>(0);
  ASSERT_EQ(vorn_wake_up_callback(bob.state(), [wakes] { ++*wakes; }), 1);

  write_file(ann.persistent() / "note.txt", "wake up");
  uint32_t const id = vorn_send_files(ann.state(), bob.id(), {(ann.persistent() / "note.txt").string()}, "");
  ASSERT_NE(id, 0u);
  // Bob polls only when woken (a wake-up of his connection's start may come first).
  int seen = 0;
  EXPECT_TRUE(test_wait::waitUntil(
      [&] {
        if (wakes->load() > seen) {
          seen = wakes->load();
          bob.poll();
        }
        return bob.last_peer(id).has_value();
      },
      30s, "a wake-up brings the transfer to bob", pause_a_moment));
}

// The sender's view of a transfer moves with the recipient's download, which is not its own data:
// the notices of moving data bring it, at most once a second, without the sender polling.
TEST_F(PushTest, theSenderSeesTheRecipientsDownloadMoveWithoutPolling) {
  Client& ann = signed_in("ann");
  Client& bob = signed_in("bob");
  for (Client* each : {&ann, &bob}) vorn::testing::set_safety_poll(each->state(), std::chrono::hours(1));
  ASSERT_TRUE(hearing(ann));
  ASSERT_TRUE(hearing(bob));
  // Bob takes one step of a MiB per poll.
  vorn::testing::set_transfer_pace(bob.state(), 1 << 20, 1);
  std::size_t const size = 4 << 20;
  write_file(ann.persistent() / "big.bin", vorn_test::pattern(size, 3));
  uint32_t const id = vorn_send_files(ann.state(), bob.id(), {(ann.persistent() / "big.bin").string()}, "");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(test_wait::waitUntil(
      [&] {
        ann.poll();
        bob.poll();
        return status_of(bob, id) == Status::waiting_accept &&
               vorn::testing::data_moved(ann.state()).sent == size;
      },
      60s, "the file is up and offered to bob", pause_a_moment));
  ASSERT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  uint64_t const asked = vorn::testing::service_polls(ann.state());
  int moves_seen = 0;
  for (int step = 0; step < 50 && status_of(ann, id) != Status::finished; ++step) {
    bob.poll();
    float const taken = static_cast<float>(vorn::testing::data_moved(bob.state()).asked) / size;
    if (taken >= 1.0f) break;
    float seen = 0;
    ASSERT_TRUE(test_wait::waitUntil(
        [&] {
          ann.poll();
          seen = vorn_transaction_progress(ann.state(), id);
          return seen >= taken - 0.001f;
        },
        30s, "ann sees bob's download move", pause_a_moment))
        << "ann sees " << seen << ", bob took " << taken;
    if (seen > 0) ++moves_seen;
  }
  EXPECT_GE(moves_seen, 2);
  EXPECT_LT(vorn::testing::service_polls(ann.state()) - asked, 40u);
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::finished; }, {&ann}));
}

// The sender's program is killed in the middle of a transfer, on a machine of its own: once its
// presence lapses (a second here), the recipient, which asks the service only when told and has no
// safety poll due, sees the transfer wait for data, as the embedded mode shows a sender that has
// gone.
TEST_F(PushTest, theRecipientSeesATransferWaitForDataOnceTheSendersProgramIsKilled) {
  _service->signal(SIGTERM);
  ASSERT_EQ(_service->wait(), 0);
  _service = start(_port, {"--away-after", "1"});
  ASSERT_TRUE(_service->listening()) << _service->errors();
  Client& ann = signed_in("ann");
  Client& bob = signed_in("bob");
  vorn::testing::set_safety_poll(bob.state(), std::chrono::hours(1));
  ASSERT_TRUE(hearing(bob));
  // Ann's other machine sends bob a file, a small step at each of its polls, until it is killed.
  fs::path const file = _root.path / "ann-elsewhere" / "big.bin";
  write_file(file, vorn_test::pattern(32 << 20, 7));
  std::vector<std::string> arguments{
      VORN_TEST_HELPER,  "send",        (_root.path / "ann-elsewhere" / "persistent").string(),
      "ann@example.com", "secret-pass", std::to_string(bob.id()),
      file.string()};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t sender = -1;
  ASSERT_EQ(::posix_spawn(&sender, VORN_TEST_HELPER, &quiet, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&quiet);
  struct Killed {
    pid_t& pid;
    ~Killed() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } const killed{sender};

  uint32_t id = 0;
  ASSERT_TRUE(test_wait::waitUntil(
      [&] {
        bob.poll();
        for (auto const& record : bob.heard().peers)
          if (record.sender_id == ann.id() && record.status == Status::waiting_accept) id = record.id;
        return id != 0;
      },
      60s, "the transfer reaches bob", pause_a_moment));
  ASSERT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  ASSERT_TRUE(test_wait::waitUntil(
      [&] {
        bob.poll();
        return vorn_transaction_progress(bob.state(), id) > 0.0f;
      },
      60s, "bob receives the first data", pause_a_moment));
  ::kill(sender, SIGKILL);
  ASSERT_EQ(::waitpid(sender, nullptr, 0), sender);
  sender = -1;

  auto const waits = [&] {
    auto record = bob.last_peer(id);
    return record && record->status == Status::waiting_data;
  };
  EXPECT_TRUE(test_wait::waitUntil(
      [&] {
        bob.poll();
        return waits();
      },
      60s, "bob sees the transfer wait for data", pause_a_moment))
      << "bob sees " << bob.last_peer(id).value_or(surface::vorn::PeerTransaction{}).status;
}

// A device that stops asking (its network cut, its program frozen) and holds no notification
// connection shows as away to its contacts once its lease runs out (a second here), although its
// session stays; it is back as soon as it asks again.
TEST_F(PushTest, aDeviceThatStopsAskingShowsAsAwayOnceItsLeaseRunsOutAndBackWhenItAsksAgain) {
  _service->signal(SIGTERM);
  ASSERT_EQ(_service->wait(), 0);
  _service = start(_port, {"--away-after", "1"});
  ASSERT_TRUE(_service->listening()) << _service->errors();
  _clients.push_back(std::make_unique<Client>(_root.path, "ann"));
  Client& ann = *_clients.back();
  vorn::testing::set_push(ann.state(), false);
  ASSERT_EQ(ann.register_account("ann", "ann@example.com"), 1);
  Client& bob = signed_in("bob");
  ASSERT_TRUE(hearing(bob));
  // A note makes them contacts.
  write_file(ann.persistent() / "note.txt", "hello");
  uint32_t const id = vorn_send_files(ann.state(), bob.id(), {(ann.persistent() / "note.txt").string()}, "");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::waiting_accept; }, {&ann}));

  auto const present = [&] {
    surface::vorn::User user;
    EXPECT_EQ(vorn_user_by_id(bob.state(), ann.id(), user), 1);
    return user.status;
  };
  // Bob's reports of ann's presence, and a wait for one more of them.
  auto const heard = [&](bool online) {
    std::string const line = "status " + std::to_string(ann.id()) + " " + std::to_string(online);
    auto const events = bob.heard().events;
    return std::count(events.begin(), events.end(), line);
  };
  auto const hears = [&](bool online, char const* what) {
    auto const before = heard(online);
    return test_wait::waitUntil(
        [&] {
          bob.poll();
          return heard(online) > before;
        },
        30s, what, pause_a_moment);
  };
  EXPECT_TRUE(present());

  // Ann asks nothing more: bob hears she went away, without asking the service every poll.
  EXPECT_TRUE(hears(false, "bob hears ann went away"));
  EXPECT_FALSE(present());

  // She asks again: she is back.
  ann.poll();
  EXPECT_TRUE(hears(true, "bob hears ann is back"));
  EXPECT_TRUE(present());
}

// A second service process on the same database and data folder: the sender on one, the
// recipient on the other.
TEST_F(PushTest, aNoticeCrossesFromOneServiceProcessToAnotherAndWhatWasMissedIsReadOnReconnecting) {
  unsigned short const second_port = test_service::free_port();
  _second = start(second_port);
  ASSERT_TRUE(_second->listening()) << _second->errors();
  ASSERT_EQ(_second->fingerprint(), _service->fingerprint());
  Client& ann = signed_in("ann");
  point_at(second_port);
  Client& bob = signed_in("bob");
  for (Client* each : {&ann, &bob}) vorn::testing::set_safety_poll(each->state(), std::chrono::hours(1));
  ASSERT_TRUE(hearing(ann));
  ASSERT_TRUE(hearing(bob));

  sent_by_push(ann, bob, "first.txt", "across");

  // Bob's process stops; what ann sends meanwhile is read once bob's notices are back.
  _second->signal(SIGTERM);
  ASSERT_EQ(_second->wait(), 0);
  ASSERT_TRUE(test_wait::waitUntil([&] { return !vorn::testing::push_connected(bob.state()); }, 30s,
                                   "bob's notices are cut", pause_a_moment));
  write_file(ann.persistent() / "second.txt", "meanwhile");
  uint32_t const second =
      vorn_send_files(ann.state(), bob.id(), {(ann.persistent() / "second.txt").string()}, "");
  ASSERT_NE(second, 0u);
  // Ann's program puts it all up to the service (a busy machine's step may take more than one
  // poll), so that bob has a transfer waiting for his answer to read on reconnecting.
  ASSERT_TRUE(ann.poll_until([&] { return status_of(ann, second) == Status::cloud_buffered; }))
      << "ann sees " << status_of(ann, second).value_or(-1);
  _second = start(second_port);
  ASSERT_TRUE(_second->listening()) << _second->errors();
  ASSERT_TRUE(test_wait::waitUntil([&] { return vorn::testing::push_connected(bob.state()); }, 60s,
                                   "bob's notices are back", pause_a_moment));
  // The reconnection's own pass reads it, or his next polls do: a poll made while the service's
  // state of his device is still busy with that pass answers with what it holds and asks for
  // another ("more").
  EXPECT_TRUE(bob.poll_until([&] { return status_of(bob, second) == Status::waiting_accept; }))
      << "bob sees " << status_of(bob, second).value_or(-1);
}

// Failed sign-ins are counted in the database: failures made through one process count on another,
// so a second process does not give a guesser ten more tries.
TEST_F(PushTest, failedSignInsThroughOneServiceProcessCountOnAnother) {
  Client& ann = signed_in("ann");
  unsigned short const second_port = test_service::free_port();
  _second = start(second_port);
  ASSERT_TRUE(_second->listening()) << _second->errors();
  _clients.push_back(std::make_unique<Client>(_root.path, "guesser"));
  Client& guesser = *_clients.back();
  for (int attempt = 0; attempt < 10; ++attempt)
    ASSERT_EQ(guesser.login("ann@example.com", "wrong-pass"), vorn::status::wrong_credentials) << attempt;
  point_at(second_port);
  _clients.push_back(std::make_unique<Client>(_root.path, "elsewhere"));
  Client& elsewhere = *_clients.back();
  EXPECT_EQ(elsewhere.login("ann@example.com"), vorn::status::too_many_attempts);
  EXPECT_TRUE(_second->logged("sign-in refused, too many failed attempts")) << _second->errors();
  // Ann's own session, on the first process, is untouched.
  EXPECT_NE(vorn_poll(ann.state()), vorn::status::session_ended);
}

// HAProxy in TCP mode in front of two service processes: the programs' requests and notification
// connections are spread over both, and what one sends still reaches the other.
class Balancer {
 public:
  Balancer(fs::path const& folder, unsigned short port, std::vector<unsigned short> const& backends) {
    fs::path const config = folder / "haproxy.cfg";
    std::ofstream out(config);
    out << "global\n  maxconn 200\n"
        << "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 5m\n  timeout server 5m\n"
        << "frontend front\n  bind 127.0.0.1:" << port << "\n  default_backend services\n"
        << "backend services\n  balance roundrobin\n";
    for (std::size_t i = 0; i < backends.size(); ++i)
      out << "  server s" << i << " 127.0.0.1:" << backends[i] << "\n";
    out.close();
    std::string const program = "haproxy", foreground = "-db", file = "-f", path = config.string();
    char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(foreground.c_str()),
                         const_cast<char*>(file.c_str()), const_cast<char*>(path.c_str()), nullptr};
    if (::posix_spawnp(&_pid, program.c_str(), nullptr, nullptr, arguments, environ) != 0) _pid = -1;
  }
  ~Balancer() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGTERM);
    ::waitpid(_pid, nullptr, 0);
  }
  bool running() const { return _pid > 0 && ::waitpid(_pid, nullptr, WNOHANG) == 0; }

 private:
  pid_t _pid = -1;
};

bool haproxy_installed() {
  for (char const* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/"})
    if (::access((std::string(folder) + "haproxy").c_str(), X_OK) == 0) return true;
  return false;
}

TEST_F(PushTest, twoServiceProcessesBehindABalancerServeAPairOfProgramsAsOne) {
  if (!haproxy_installed()) GTEST_SKIP() << "haproxy is not installed (./dev installs it)";
  unsigned short const second_port = test_service::free_port();
  _second = start(second_port);
  ASSERT_TRUE(_second->listening()) << _second->errors();
  unsigned short const front = test_service::free_port();
  Balancer balancer(_root.path, front, {_port, second_port});
  ASSERT_TRUE(test_wait::waitUntil(
      [&] {
        int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(front);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool const open = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        return open || !balancer.running();
      },
      30s, "the balancer listens", pause_a_moment));
  ASSERT_TRUE(balancer.running());
  point_at(front);
  Client& ann = signed_in("ann");
  Client& bob = signed_in("bob");
  for (Client* each : {&ann, &bob}) vorn::testing::set_safety_poll(each->state(), std::chrono::hours(1));
  ASSERT_TRUE(hearing(ann));
  ASSERT_TRUE(hearing(bob));

  sent_by_push(ann, bob, "balanced.txt", "through the balancer");
}

}  // namespace
}  // namespace service_test
