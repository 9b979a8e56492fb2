// States on different machines (each with its own folders, nothing shared) on one real
// pelorin-service and a private PostgreSQL: what they send arrives byte-identical, strangers can
// neither see nor act on another person's transfers, a restarted service picks up where it was,
// and their metric events are kept as their users'.

#include <test_service/ServiceProcess.h>
#include "Client.h"
#include "Crypto.h"
#include "Reconnection.h"
#include "RemoteMetrics.h"

#include "../core/Fixture.h"

#include <test_postgres/Cluster.h>
#include <test_wait/WaitUntil.h>
#include <traxa/Transaction.h>
#include <vorn/testing.h>
#include <vorn/vorn.h>

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace service_test {
namespace {

using test_service::ServiceProcess;
using vorn::detail::Reconnection;

using vorn_test::Client;
using vorn_test::pattern;
using vorn_test::read_file;
using vorn_test::write_file;
using Status = pelorin::kestrums::Transaction::Status;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The polls a wait for a whole transfer of several MiB may take (the default is for a step or a
// notice): on a busy machine such a transfer takes more than the default's few seconds.
constexpr int kWholeTransferPolls = 3000;

std::optional<int32_t> status_of(Client& client, uint32_t id) {
  surface::vorn::PeerTransaction record;
  if (vorn_peer_transaction_by_id(client.state(), id, record) != 1) return std::nullopt;
  return record.status;
}

class NetworkTest : public testing::Test {
 protected:
  void SetUp() override {
    _database = test_postgres::Cluster::shared().create_database();
    _port = test_service::free_port();
    start();
    ASSERT_TRUE(_service->listening()) << _service->errors();
    ::setenv("PELORIN_SERVICE_URL", ("https://127.0.0.1:" + std::to_string(_port)).c_str(), 1);
    ::setenv("PELORIN_SERVICE_FINGERPRINT", _service->fingerprint().c_str(), 1);
  }

  void TearDown() override {
    _clients.clear();
    ::unsetenv("PELORIN_SERVICE_URL");
    ::unsetenv("PELORIN_SERVICE_FINGERPRINT");
    if (_service) {
      if (HasFailure()) std::cerr << "the service's log:\n" << _service->errors();
      _service->signal(SIGTERM);
      _service->wait();
    }
  }

  void start(std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{"--database",    _database,
                                       "--data-folder", (_root.path / "service").string(),
                                       "--listen",      "127.0.0.1:" + std::to_string(_port)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    _service = std::make_unique<ServiceProcess>(arguments);
  }

  // The service stopped, and started again with more settings.
  void restart(std::vector<std::string> more) {
    _service->signal(SIGTERM);
    _service->wait();
    start(std::move(more));
  }

  // Two people, each on a machine of their own, signed in: _ann and _bob.
  void sign_in_ann_and_bob() {
    _ann = &client("ann");
    _bob = &client("bob");
    EXPECT_EQ(_ann->register_account("Ann Archer", "ann@example.com"), 1);
    EXPECT_EQ(_bob->register_account("Bob Baker", "bob@example.com"), 1);
  }

  // The same, both programs with direct delivery on and their listeners registered.
  void sign_in_ann_and_bob_with_direct_delivery() {
    sign_in_ann_and_bob();
    for (Client* program : {_ann, _bob}) ASSERT_EQ(vorn_set_direct_delivery(program->state(), true), 1);
    _ann->poll(2);
    _bob->poll(2);
  }

  // Ann sends the files to Bob: the transfer, once Bob sees it wait for his answer (0 if he never does).
  uint32_t ann_sends_bob(std::vector<std::string> const& paths) {
    uint32_t const id = vorn_send_files(_ann->state(), _bob->id(), paths, "");
    // Ann's program takes the send up on its own thread: on a busy machine that takes more polls of
    // the two than a step's wait allows.
    if (id == 0 || !_bob->poll_until([&] { return status_of(*_bob, id) == Status::waiting_accept; }, {_ann},
                                     kWholeTransferPolls))
      return 0;
    return id;
  }

  // The same, and a stranger to them, eve.
  Client& sign_in_ann_bob_and_eve() {
    sign_in_ann_and_bob();
    Client& eve = client("eve");
    EXPECT_EQ(eve.register_account("Eve Eaves", "eve@example.com"), 1);
    return eve;
  }

  // Each client is a machine of its own: its own persistent and download folders.
  Client& client(std::string const& name) {
    _clients.push_back(std::make_unique<Client>(_root.path, name));
    return *_clients.back();
  }

  // A raw request with a session of the test's choosing, as a hostile program would send it.
  Response raw(std::string const& target, std::string const& body, std::string const& session,
               std::string const& device) {
    service_test::Client raw_client;
    EXPECT_FALSE(raw_client.connect(_port));
    std::string text =
        "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pelorin-Device: " + device +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
        (session.empty() ? "" : "Authorization: Bearer " + session + "\r\n") + "\r\n" + body;
    Response response;
    EXPECT_FALSE(raw_client.send(text));
    EXPECT_FALSE(raw_client.receive(response));
    return response;
  }

  // A call as the program `as` would send it, with its session and device: the answer's JSON.
  boost::json::object call(Client& as, std::string const& name, boost::json::object const& body) {
    std::string session;
    EXPECT_EQ(vorn_session_id(as.state(), session), 1);
    Response const answer =
        raw("/v1/call/" + name, boost::json::serialize(body), session, vorn_self_device_id(as.state()));
    boost::system::error_code error;
    boost::json::value const parsed = boost::json::parse(answer.body(), error);
    return !error && parsed.is_object() ? parsed.get_object()
                                        : boost::json::object{{"http", answer.result_int()}};
  }

  vorn_test::TempDir _root;
  std::string _database;
  unsigned short _port = 0;
  std::unique_ptr<ServiceProcess> _service;
  std::vector<std::unique_ptr<Client>> _clients;
  Client* _ann = nullptr;
  Client* _bob = nullptr;
};

// Ann offers bob a small note; it waits for bob's answer. Its id (0 when the send failed).
uint32_t offer_note(Client& ann, Client& bob) {
  write_file(ann.persistent() / "note.txt", "for bob");
  uint32_t const id = vorn_send_files(ann.state(), bob.id(), {(ann.persistent() / "note.txt").string()}, "");
  EXPECT_TRUE(id != 0 &&
              bob.poll_until([&] { return status_of(bob, id) == Status::waiting_accept; }, {&ann}));
  return id;
}

// Ann sends `content` as four.bin; Bob accepts and receives a step a poll until at least 2 MiB came.
uint32_t receive_halfway(Client& ann, Client& bob, std::string const& content) {
  vorn::testing::set_transfer_pace(bob.state(), 1 << 20, 1);
  write_file(ann.persistent() / "four.bin", content);
  uint32_t const id = vorn_send_files(ann.state(), bob.id(), {(ann.persistent() / "four.bin").string()}, "");
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::waiting_accept; }, {&ann}));
  EXPECT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  EXPECT_TRUE(
      bob.poll_until([&] { return vorn::testing::data_moved(bob.state()).asked >= 2u << 20; }, {&ann}));
  return id;
}

TEST_F(NetworkTest, aFileAndAFolderSentBetweenTwoMachinesArriveByteIdentical) {
  sign_in_ann_and_bob();
  Client& ann = *_ann;
  Client& bob = *_bob;
  // Small steps, so that a file crosses in several requests and a folder's files share them.
  vorn::testing::set_transfer_pace(ann.state(), 1 << 20, 0);
  vorn::testing::set_transfer_pace(bob.state(), 1 << 20, 0);
  fs::path const outbox = ann.persistent() / "outbox";
  write_file(outbox / "report.bin", pattern(3 * (1 << 20) + 12345, 7));
  write_file(outbox / "photos" / "a.jpg", pattern(70000, 8));
  write_file(outbox / "photos" / "inner" / "b.txt", "bee");
  write_file(outbox / "photos" / "empty.txt", "");
  uint32_t const id = vorn_send_files(
      ann.state(), bob.id(), {(outbox / "report.bin").string(), (outbox / "photos").string()}, "hello");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::waiting_accept; }, {&ann}));
  EXPECT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  ASSERT_TRUE(bob.poll_until(
      [&] { return status_of(bob, id) == Status::finished && status_of(ann, id) == Status::finished; },
      {&ann}, kWholeTransferPolls))
      << "bob sees " << status_of(bob, id).value_or(-1) << ", ann " << status_of(ann, id).value_or(-1);
  EXPECT_EQ(read_file(bob.downloads() / "report.bin"), read_file(outbox / "report.bin"));
  EXPECT_EQ(read_file(bob.downloads() / "photos" / "a.jpg"), read_file(outbox / "photos" / "a.jpg"));
  EXPECT_EQ(read_file(bob.downloads() / "photos" / "inner" / "b.txt"), "bee");
  EXPECT_TRUE(fs::exists(bob.downloads() / "photos" / "empty.txt"));
  EXPECT_FLOAT_EQ(vorn_transaction_progress(bob.state(), id), 1.0f);
  // Every byte went up once and was asked for once.
  uint64_t const sent = 3 * (1 << 20) + 12345 + 70000 + 3;
  EXPECT_EQ(vorn::testing::data_moved(ann.state()).sent, sent);
  EXPECT_EQ(vorn::testing::data_moved(bob.state()).asked, sent);
  EXPECT_EQ(vorn::testing::data_moved(ann.state()).asked, 0u);
  // Nothing of the transfer is left in the download folder but what was sent.
  std::vector<std::string> names;
  for (auto const& entry : fs::directory_iterator(bob.downloads())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"photos", "report.bin"}));
}

TEST_F(NetworkTest, aStrangerCanNeitherSeeNorActOnAnotherPersonsTransfer) {
  Client& eve = sign_in_ann_bob_and_eve();
  Client& ann = *_ann;
  Client& bob = *_bob;
  write_file(ann.persistent() / "secret.txt", "for bob only");
  uint32_t const id =
      vorn_send_files(ann.state(), bob.id(), {(ann.persistent() / "secret.txt").string()}, "");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::waiting_accept; }, {&ann, &eve}));

  surface::vorn::PeerTransaction seen;
  EXPECT_EQ(vorn_peer_transaction_by_id(eve.state(), id, seen), vorn::status::not_found);
  std::vector<surface::vorn::PeerTransaction> listed;
  ASSERT_EQ(vorn_peer_transactions(eve.state(), listed), 1);
  EXPECT_TRUE(listed.empty());
  EXPECT_NE(vorn_accept_transaction(eve.state(), id), 1);
  EXPECT_NE(vorn_cancel_transaction(eve.state(), id), 1);
  EXPECT_NE(vorn_delete_transaction(eve.state(), id), 1);

  // Past the interface: eve's own session asking to be sent bob's data, a forged session, and a
  // send whose names climb out of the download folder.
  std::string eve_session;
  ASSERT_EQ(vorn_session_id(eve.state(), eve_session), 1);
  std::string const eve_device = vorn_self_device_id(eve.state());
  std::string const plan = "{\"id\":" + std::to_string(id) + "}";
  EXPECT_NE(raw("/v1/call/download_plan", plan, eve_session, eve_device).body().find("\"status\":-5"),
            std::string::npos);
  EXPECT_NE(raw("/v1/call/upload_plan", plan, eve_session, eve_device).body().find("\"status\":-5"),
            std::string::npos);
  EXPECT_NE(raw("/v1/call/peer_transactions", "{}", std::string(64, 'a'), eve_device)
                .body()
                .find("\"status\":-101"),
            std::string::npos);
  std::string const climbing =
      "{\"buffering\":true,\"buffer_limit\":0,\"recipient_id\":" + std::to_string(bob.id()) +
      ",\"recipient\":\"\",\"device\":\"\",\"message\":\"\",\"manifest\":{\"entries\":[{\"path\":\"../../"
      ".bashrc\","
      "\"dir\":false,\"size\":1,\"source\":\"/x\",\"mtime\":0}]}}";
  EXPECT_NE(raw("/v1/call/send_files", climbing, eve_session, eve_device).body().find("\"status\":-2"),
            std::string::npos);

  // All the while the transfer is bob's to take.
  EXPECT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::finished; }, {&ann}));
  EXPECT_EQ(read_file(bob.downloads() / "secret.txt"), "for bob only");
}

// The download folder is the recipient machine's own: the service keeps its name for that machine
// and never looks for it on its own disk, where it need not exist.
TEST_F(NetworkTest, anAcceptNamingAFolderOnlyTheRecipientsMachineHasIsTakenByTheService) {
  sign_in_ann_and_bob();
  Client& ann = *_ann;
  Client& bob = *_bob;
  uint32_t const id = offer_note(ann, bob);
  ASSERT_NE(id, 0u);

  std::string session;
  ASSERT_EQ(vorn_session_id(bob.state(), session), 1);
  std::string const accept =
      "{\"id\":" + std::to_string(id) + ",\"download_dir\":\"/home/bob/Downloads on bob's own machine\"}";
  Response const answer =
      raw("/v1/call/accept_transaction", accept, session, vorn_self_device_id(bob.state()));
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_NE(answer.body().find("\"status\":1"), std::string::npos) << answer.body();
  EXPECT_TRUE(bob.poll_until([&] { return status_of(bob, id) != Status::waiting_accept; }, {&ann}));
}

// A recipient that cannot write its download folder is told so on its own machine, before the
// service hears of it: the transfer waits for it as before, and is taken once the folder is back.
TEST_F(NetworkTest, aRecipientThatCannotWriteItsDownloadFolderIsRefusedAndCanAcceptLater) {
  sign_in_ann_and_bob();
  Client& ann = *_ann;
  Client& bob = *_bob;
  uint32_t const id = offer_note(ann, bob);
  ASSERT_NE(id, 0u);

  fs::remove_all(bob.downloads());
  EXPECT_EQ(vorn_accept_transaction(bob.state(), id), vorn::status::file_error);
  bob.poll(3);
  EXPECT_EQ(status_of(bob, id), Status::waiting_accept);

  fs::create_directories(bob.downloads());
  EXPECT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::finished; }, {&ann}));
  EXPECT_EQ(read_file(bob.downloads() / "note.txt"), "for bob");
}

TEST_F(NetworkTest, aServiceKilledInTheMiddleOfATransferIsStartedAgainAndTheTransferFinishes) {
  sign_in_ann_and_bob();
  Client& ann = *_ann;
  Client& bob = *_bob;
  vorn::testing::set_transfer_pace(ann.state(), 1 << 20, 1);
  vorn::testing::set_transfer_pace(bob.state(), 1 << 20, 1);
  std::string const content = pattern(6 * (1 << 20) + 999, 3);
  write_file(ann.persistent() / "big.bin", content);
  uint32_t const id = vorn_send_files(ann.state(), bob.id(), {(ann.persistent() / "big.bin").string()}, "");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::waiting_accept; }, {&ann}));
  ASSERT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  ASSERT_TRUE(bob.poll_until([&] { return vorn_transaction_progress(bob.state(), id) > 0.2f; }, {&ann}));

  _service->signal(SIGKILL);
  _service->wait();
  ann.poll();  // unreachable: the state says it keeps trying
  start();
  ASSERT_TRUE(_service->listening()) << _service->errors();

  ASSERT_TRUE(bob.poll_until(
      [&] { return status_of(bob, id) == Status::finished && status_of(ann, id) == Status::finished; },
      {&ann}))
      << "bob sees " << status_of(bob, id).value_or(-1);
  EXPECT_EQ(read_file(bob.downloads() / "big.bin"), content);
  // What the service had confirmed is not sent again: at most the step that was cut off.
  EXPECT_LE(vorn::testing::data_moved(ann.state()).sent, content.size() + (1 << 20));
  EXPECT_LE(vorn::testing::data_moved(bob.state()).asked, content.size() + (1 << 20));
  EXPECT_NE(ann.heard().events.end(),
            std::find_if(ann.heard().events.begin(), ann.heard().events.end(),
                         [](std::string const& event) { return event.starts_with("connection 0 1"); }));
}

// Killed twice while both machines move data on their mover threads, each readying its next step
// while the last is in flight (the next body read, the next range fetched): the file arrives whole,
// and each kill costs at most the step under way on each side.
TEST_F(NetworkTest, aServiceKilledWhileDataMovesInTheBackgroundCostsAtMostTheStepUnderWay) {
  sign_in_ann_and_bob();
  Client& ann = *_ann;
  Client& bob = *_bob;
  vorn::testing::set_transfer_pace(ann.state(), 1 << 20, 0);
  vorn::testing::set_transfer_pace(bob.state(), 1 << 20, 0);
  std::string const content = pattern(16 * (1 << 20) + 4321, 9);
  write_file(ann.persistent() / "moving.bin", content);
  uint32_t const id =
      vorn_send_files(ann.state(), bob.id(), {(ann.persistent() / "moving.bin").string()}, "");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::waiting_accept; }, {&ann}));
  ASSERT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  auto const kill_and_start = [&] {
    _service->signal(SIGKILL);
    _service->wait();
    start();
    return _service->listening();
  };
  ASSERT_TRUE(
      bob.poll_until([&] { return vorn::testing::data_moved(ann.state()).sent >= 6u << 20; }, {&ann}, 5000));
  ASSERT_TRUE(kill_and_start()) << _service->errors();
  ASSERT_TRUE(bob.poll_until([&] { return vorn::testing::data_moved(bob.state()).asked >= 10u << 20; },
                             {&ann}, 5000));
  ASSERT_TRUE(kill_and_start()) << _service->errors();

  ASSERT_TRUE(bob.poll_until(
      [&] { return status_of(bob, id) == Status::finished && status_of(ann, id) == Status::finished; },
      {&ann}, 5000))
      << "bob sees " << status_of(bob, id).value_or(-1) << ", ann " << status_of(ann, id).value_or(-1);
  EXPECT_EQ(read_file(bob.downloads() / "moving.bin"), content);
  EXPECT_LE(vorn::testing::data_moved(ann.state()).sent, content.size() + 2 * (1 << 20));
  EXPECT_LE(vorn::testing::data_moved(bob.state()).asked, content.size() + 2 * (1 << 20));
}

// The recipient's record of a step is lost (the service went down before it kept it, as it may
// while the next step is fetched alongside): the recipient records what it wrote at its next step
// instead of asking for that data again, and the file still arrives whole and checked.
TEST_F(NetworkTest, aStepTheRecipientWroteWhoseRecordWasLostIsRecordedRatherThanAskedForAgain) {
  sign_in_ann_and_bob();
  Client& ann = *_ann;
  Client& bob = *_bob;
  std::string const content = pattern(4 * (1 << 20) + 77, 5);
  uint32_t const id = receive_halfway(ann, bob, content);
  ASSERT_FALSE(HasFailure());

  using namespace vorn::detail;
  Database store(StoreAddress{StoreAddress::Kind::postgresql, _database});
  auto connection = store.acquire();
  Statement recorded(*connection, "SELECT downloaded FROM transfer_entries WHERE transfer_id = ?");
  ASSERT_TRUE(recorded.with(id).step());
  ASSERT_EQ(static_cast<uint64_t>(recorded.i64(0)), vorn::testing::data_moved(bob.state()).asked);
  recorded.reset();
  int64_t const lost = 1 << 20;
  Statement(*connection, "UPDATE transfer_entries SET downloaded = downloaded - ? WHERE transfer_id = ?")
      .with(lost, id)
      .run();
  Statement(*connection, "UPDATE transfers SET downloaded = downloaded - ? WHERE id = ?")
      .with(lost, id)
      .run();

  ASSERT_TRUE(bob.poll_until(
      [&] { return status_of(bob, id) == Status::finished && status_of(ann, id) == Status::finished; },
      {&ann}))
      << "bob sees " << status_of(bob, id).value_or(-1);
  EXPECT_EQ(read_file(bob.downloads() / "four.bin"), content);
  EXPECT_EQ(vorn::testing::data_moved(bob.state()).asked, content.size());
}

// The partly received file is removed from the downloads folder while it arrives: the transfer
// fails, and no file with a hole where its first bytes were is ever called received.
TEST_F(NetworkTest, aPartlyReceivedFileRemovedMidwayFailsTheTransferRatherThanArriveWithAHole) {
  sign_in_ann_and_bob();
  Client& ann = *_ann;
  Client& bob = *_bob;
  std::string const content = pattern(4 * (1 << 20) + 77, 6);
  uint32_t const id = receive_halfway(ann, bob, content);
  ASSERT_FALSE(HasFailure());
  std::vector<fs::path> partial;
  for (auto const& entry : fs::directory_iterator(bob.downloads()))
    if (entry.path().extension() == ".part") partial.push_back(entry.path());
  ASSERT_EQ(partial.size(), 1u);
  fs::remove(partial.front());

  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::failed; }, {&ann}))
      << "bob sees " << status_of(bob, id).value_or(-1);
  EXPECT_FALSE(fs::exists(bob.downloads() / "four.bin"));
}

// A program that ends in the middle of sending is started again on the same machine: it signs in
// again and finishes the transfer from where the service confirmed it.
TEST_F(NetworkTest, aProgramStartedAgainFinishesWhatItWasSending) {
  restart({"--away-after", "1"});
  ASSERT_TRUE(_service->listening()) << _service->errors();
  sign_in_ann_and_bob();
  Client& bob = *_bob;
  vorn::testing::set_transfer_pace(_ann->state(), 1 << 20, 1);
  std::string const content = pattern(5 * (1 << 20) + 77, 5);
  write_file(_ann->persistent() / "draft.bin", content);
  uint32_t const id =
      vorn_send_files(_ann->state(), bob.id(), {(_ann->persistent() / "draft.bin").string()}, "");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(bob.poll_until([&] { return vorn_transaction_progress(_ann->state(), id) > 0.2f; }, {_ann}));
  ASSERT_LT(vorn_transaction_progress(_ann->state(), id), 1.0f);
  _clients.erase(std::find_if(_clients.begin(), _clients.end(),
                              [&](auto const& client) { return client.get() == _ann; }));

  Client& again = client("ann");  // the same persistent folder: the same device
  ASSERT_EQ(again.login("ann@example.com"), 1);
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::waiting_accept; }, {&again}));
  ASSERT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::finished; }, {&again}, 3000))
      << "bob sees " << status_of(bob, id).value_or(-1);
  EXPECT_EQ(read_file(bob.downloads() / "draft.bin"), content);
}

// A payload store that takes one file and refuses the next (as a disk that fills up does): the
// sender sees the transfer fail, and nothing of it is kept.
TEST_F(NetworkTest, aTransferTheServiceCannotStoreFailsAndLeavesNothingBehind) {
  sign_in_ann_and_bob();
  Client& ann = *_ann;
  vorn::testing::set_transfer_pace(ann.state(), 1 << 20, 1);
  write_file(ann.persistent() / "box" / "first.bin", pattern(1 << 19, 4));
  write_file(ann.persistent() / "box" / "second.bin", pattern(1 << 19, 5));
  uint32_t const id = vorn_send_files(ann.state(), _bob->id(), {(ann.persistent() / "box").string()}, "");
  ASSERT_NE(id, 0u);
  surface::vorn::PeerTransaction record;
  ASSERT_EQ(vorn_peer_transaction_by_id(ann.state(), id, record), 1);
  // Where the second file's payload goes, a folder: the store cannot write it.
  fs::path const payloads = _root.path / "service" / "blobs" / record.meta_id;
  fs::create_directories(payloads / "box" / "second.bin");
  ASSERT_TRUE(ann.poll_until([&] { return status_of(ann, id) == Status::failed; }, {_bob}))
      << "ann sees " << status_of(ann, id).value_or(-1);
  EXPECT_TRUE(_service->logged("the service cannot store the data")) << _service->errors();
  // The first file went in whole before the second was refused; the service's clean-up, every few
  // seconds, takes it away.
  ASSERT_TRUE(test_wait::waitUntil([&] { return !fs::exists(payloads); }, 30s, "the payload is removed",
                                   [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }));
}

// The database server goes away and comes back: the programs say they keep trying, then carry on
// by themselves, and what they send still arrives.
TEST_F(NetworkTest, programsCarryOnByThemselvesWhenTheDatabaseServerComesBack) {
  sign_in_ann_and_bob();
  Client& ann = *_ann;
  Client& bob = *_bob;
  ann.poll();
  ann.forget();
  test_postgres::Cluster::shared().stop();
  EXPECT_EQ(vorn_set_self_fullname(ann.state(), "Ann Abbot"), vorn::status::service_unavailable);
  // A call made, the polls after it ask the service, which cannot answer them now: the first may
  // only take the answer a notice had made her state read before the database went (while her
  // notices are heard, nothing else makes a poll ask); the second asks.
  ann.poll(2);
  test_postgres::Cluster::shared().start();
  auto said = [&](std::string const& line) {
    auto const events = ann.heard().events;
    return std::find(events.begin(), events.end(), line) != events.end();
  };
  // The service says so once it listens to the database again (its reconnection backs off up to 5 s,
  // longer under a sanitizer): ann asks when that notice comes, polling as the program does.
  ASSERT_TRUE(test_wait::waitUntil(
      [&] {
        ann.poll();
        return said("connection 1 0 ");
      },
      60s, "ann says she is connected again",
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }));
  EXPECT_NE(std::find_if(ann.heard().events.begin(), ann.heard().events.end(),
                         [](std::string const& event) { return event.starts_with("connection 0 1"); }),
            ann.heard().events.end());
  EXPECT_EQ(vorn_set_self_fullname(ann.state(), "Ann Abbot"), 1);
  write_file(ann.persistent() / "after.txt", "still here");
  uint32_t const id = vorn_send_files(ann.state(), bob.id(), {(ann.persistent() / "after.txt").string()}, "");
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::waiting_accept; }, {&ann}));
  ASSERT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::finished; }, {&ann}));
  EXPECT_EQ(read_file(bob.downloads() / "after.txt"), "still here");
}

// The service stopped for minutes in the middle of a download (or this machine's network cut):
// the program stays signed in and says it keeps trying, asks again only after waits that grow
// from about a second to half a minute (on the state's clock, which the test moves), at once when
// the network comes back, and carries on by itself once the service answers, the download
// resuming from what was confirmed.
TEST_F(NetworkTest, aServiceAwayForMinutesKeepsTheProgramSignedInTryingAfterGrowingWaits) {
  sign_in_ann_and_bob();
  Client& ann = *_ann;
  Client& bob = *_bob;
  uint32_t const user = bob.id();
  std::string const content = pattern(5 * (1 << 20) + 4321, 12);
  uint32_t const id = receive_halfway(ann, bob, content);
  _service->signal(SIGKILL);
  _service->wait();
  bob.forget();

  // Five minutes of polls, one every tenth of a second: the moments the service was asked.
  constexpr auto tick = 100ms;
  std::vector<std::chrono::milliseconds> asked_at;
  uint64_t asks = vorn::testing::service_polls(bob.state());
  std::chrono::milliseconds elapsed{0};
  for (; elapsed <= 5min; elapsed += tick) {
    bob.poll();
    if (uint64_t const now = vorn::testing::service_polls(bob.state()); now != asks) {
      asks = now;
      asked_at.push_back(elapsed);
    }
    vorn::testing::advance_clock(bob.state(), tick);
  }
  ASSERT_GE(asked_at.size(), 8u);
  EXPECT_LE(asked_at.size(), 18u);
  for (size_t i = 1; i < asked_at.size(); ++i) {
    int const failures = static_cast<int>(i);
    auto const wait = asked_at[i] - asked_at[i - 1];
    SCOPED_TRACE("wait " + std::to_string(i) + ": " + std::to_string(wait.count()) + " ms");
    EXPECT_GE(wait + tick, Reconnection::shortest_wait(failures));
    EXPECT_LE(wait, Reconnection::longest_wait(failures) + tick);
  }
  auto const events = bob.heard().events;
  auto const said = [&](std::string const& start) {
    return std::any_of(events.begin(), events.end(),
                       [&](std::string const& event) { return event.starts_with(start); });
  };
  EXPECT_TRUE(said("connection 0 1")) << "the program says it keeps trying";
  EXPECT_FALSE(said("connection 0 0")) << "an unreachable service signs nobody out";
  EXPECT_EQ(bob.id(), user);

  // The network comes back in the middle of a long wait (the one after the next ask): the service
  // is asked at the next poll.
  for (int ticks = 0; vorn::testing::service_polls(bob.state()) == asks && ticks < 400; ++ticks) {
    vorn::testing::advance_clock(bob.state(), tick);
    bob.poll();
  }
  asks = vorn::testing::service_polls(bob.state());
  bob.poll();
  ASSERT_EQ(vorn::testing::service_polls(bob.state()), asks) << "a wait runs";
  vorn_internet_connection(bob.state(), false);
  bob.poll();
  vorn_internet_connection(bob.state(), true);
  bob.poll();
  EXPECT_EQ(vorn::testing::service_polls(bob.state()), asks + 1) << "asked at once";

  // The service back: both carry on by themselves, and the download resumes.
  start();
  ASSERT_TRUE(_service->listening()) << _service->errors();
  vorn::testing::advance_clock(bob.state(), 31s);
  ASSERT_TRUE(bob.poll_until(
      [&] { return status_of(bob, id) == Status::finished && status_of(ann, id) == Status::finished; },
      {&ann}))
      << "bob sees " << status_of(bob, id).value_or(-1);
  EXPECT_EQ(read_file(bob.downloads() / "four.bin"), content);
  EXPECT_LE(vorn::testing::data_moved(bob.state()).asked, content.size() + (1 << 20));
  auto const after = bob.heard().events;
  EXPECT_NE(std::find(after.begin(), after.end(), "connection 1 0 "), after.end());
}

// A program killed (its lease on the service runs on for a while) and started again on the same
// device signs in at once, taking over its device's session: whatever still used the session
// before hears that the service ended it. Another device of the account signs in beside it and
// takes nothing over.
TEST_F(NetworkTest, aProgramStartedAgainOnTheSameDeviceTakesItsSessionOverAtOnce) {
  Client& before = client("ann");
  ASSERT_EQ(before.register_account("Ann Archer", "ann@example.com"), 1);
  vorn::testing::set_push(before.state(), false);  // every poll asks
  before.poll();
  before.forget();

  Client& again = client("ann");  // the same persistent folder: the same device
  EXPECT_EQ(again.login("ann@example.com"), 1) << "not refused for the lease of the copy before";
  ASSERT_TRUE(before.poll_until([&] {
    auto const events = before.heard().events;
    return std::find(events.begin(), events.end(), "connection 0 0 signed out by the service") !=
           events.end();
  })) << "the session before is over";

  Client& laptop = client("laptop");
  EXPECT_EQ(laptop.login("ann@example.com"), 1);
  vorn::testing::set_push(again.state(), false);
  again.poll(3);
  for (std::string const& event : again.heard().events)
    EXPECT_FALSE(event.starts_with("connection 0 0")) << event;
  EXPECT_EQ(vorn_set_self_fullname(again.state(), "Ann Abbot"), 1);
}

// A program killed in the middle of sending (the service's state of it still holds its lease and
// its claim on the transfer) and started again on the same device takes its transfer over with
// its session: the first polls after the sign-in move data, rather than nothing until the lease
// of the program before runs out.
TEST_F(NetworkTest, aProgramStartedAgainOnTheSameDeviceTakesItsTransferOverWithItsSession) {
  sign_in_ann_and_bob();
  Client& before = *_ann;
  vorn::testing::set_transfer_pace(before.state(), 1 << 20, 1);
  write_file(before.persistent() / "killed.bin", pattern(6 * (1 << 20) + 3, 7));
  uint32_t const id =
      vorn_send_files(before.state(), _bob->id(), {(before.persistent() / "killed.bin").string()}, "");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(before.poll_until([&] { return vorn::testing::data_moved(before.state()).sent >= 2u << 20; }));
  before.forget();

  Client& again = client("ann");  // the same persistent folder: the same device
  ASSERT_EQ(again.login("ann@example.com"), 1);
  vorn::testing::set_transfer_pace(again.state(), 1 << 20, 1);
  vorn::testing::set_push(again.state(), false);  // every poll asks
  again.poll(3);
  EXPECT_GT(vorn::testing::data_moved(again.state()).sent, 0u)
      << "the transfer waits for the lease of the program before";
}

// A program away long enough for the service to release its state catches up with what happened
// meanwhile, on its next poll.
TEST_F(NetworkTest, aProgramAwayForAWhileCatchesUpWithWhatWasSentMeanwhile) {
  restart({"--away-after", "1"});
  ASSERT_TRUE(_service->listening()) << _service->errors();
  sign_in_ann_and_bob();
  Client& ann = *_ann;
  Client& bob = *_bob;
  bob.poll();
  bob.forget();
  // While its notices' connection is up, the program counts as present, polling or not.
  ASSERT_TRUE(test_wait::waitUntil([&] { return vorn::testing::push_connected(bob.state()); }, 30s,
                                   "bob hears the service's notices",
                                   [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }));
  // Longer than the service's release pass (every 5 s) and the away time (1 s).
  std::this_thread::sleep_for(6s);
  EXPECT_EQ(_service->errors().find("their states released"), std::string::npos);
  // Renewed in the database too, for the other processes (several renewals passed meanwhile).
  EXPECT_EQ(_service->errors().find("was not renewed"), std::string::npos) << _service->errors();
  // Gone to sleep: no requests, no notices.
  vorn::testing::set_push(bob.state(), false);
  write_file(ann.persistent() / "while-away.txt", "news");
  uint32_t const id =
      vorn_send_files(ann.state(), bob.id(), {(ann.persistent() / "while-away.txt").string()}, "");
  ASSERT_NE(id, 0u);
  // Ann keeps polling (her data goes up); bob says nothing until the service let his state go.
  ASSERT_TRUE(test_wait::waitUntil(
      [&] {
        ann.poll();
        return _service->errors().find("their states released") != std::string::npos;
      },
      std::chrono::seconds(60), "the service releases the state of the program that is away",
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }));
  ASSERT_TRUE(bob.poll_until([&] { return bob.last_peer(id).has_value(); }, {&ann}));
  EXPECT_EQ(bob.last_peer(id)->status, Status::waiting_accept);
  ASSERT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::finished; }, {&ann}));
  EXPECT_EQ(read_file(bob.downloads() / "while-away.txt"), "news");
}

// Failed sign-ins are counted per address and per client address: past ten, even the right
// password is refused for a while.
TEST_F(NetworkTest, signInsAreRefusedForAWhileAfterTenFailures) {
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann Archer", "ann@example.com"), 1);
  Client& other = client("other");
  for (int attempt = 0; attempt < 10; ++attempt)
    EXPECT_EQ(other.login("ann@example.com", "wrong-pass"), vorn::status::wrong_credentials) << attempt;
  EXPECT_EQ(vorn_retry_after(other.state()), 0u);
  // Refused for a while, not an outage: the program can say when to try again.
  EXPECT_EQ(other.login("ann@example.com"), vorn::status::too_many_attempts);
  EXPECT_EQ(other.login("nobody@example.com"), vorn::status::too_many_attempts);
  EXPECT_GT(vorn_retry_after(other.state()), 290u);
  EXPECT_LE(vorn_retry_after(other.state()), 300u);
  EXPECT_TRUE(_service->logged("sign-in refused, too many failed attempts")) << _service->errors();
}

// Data past what a file holds is refused, and nothing of it is kept.
TEST_F(NetworkTest, dataBeyondAFilesSizeIsRefused) {
  sign_in_ann_and_bob();
  Client& ann = *_ann;
  Client& bob = *_bob;
  // Ann's data moves only when the test polls her, after the forged frames: not on the notice
  // that her own send makes.
  vorn::testing::set_transfer_pace(ann.state(), 1 << 20, 1);
  write_file(ann.persistent() / "ten.txt", "0123456789");
  uint32_t const id = vorn_send_files(ann.state(), bob.id(), {(ann.persistent() / "ten.txt").string()}, "");
  ASSERT_NE(id, 0u);
  std::string session;
  ASSERT_EQ(vorn_session_id(ann.state(), session), 1);
  std::string const device = vorn_self_device_id(ann.state());
  std::string too_long = "0 0 11 -\n0123456789X";
  EXPECT_NE(
      raw("/v1/upload?id=" + std::to_string(id), too_long, session, device).body().find("\"status\":-2"),
      std::string::npos);
  EXPECT_NE(raw("/v1/upload?id=" + std::to_string(id), "0 5 3 -\nabc", session, device)
                .body()
                .find("\"status\":-2"),
            std::string::npos)
      << "a frame past what the service confirmed";
  // The sender's own program sends it right, and it arrives whole.
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::waiting_accept; }, {&ann}));
  ASSERT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::finished; }, {&ann}));
  EXPECT_EQ(read_file(bob.downloads() / "ten.txt"), "0123456789");
}

// The service stores an upload's body as it arrives: a body that stops midway holds nothing of the
// device's (its poll is answered meanwhile), a body cut off records nothing (the sender's own steps
// then send the whole file, from its start), and a frame past the file's size in a body of
// several pieces is refused before any of it is written.
TEST_F(NetworkTest, anUploadCutOffMidwayRecordsNothingAndNothingPastAFilesSizeIsWritten) {
  // A client that stops sending is not dropped while the test looks.
  restart({"--request-deadline", "600"});
  ASSERT_TRUE(_service->listening()) << _service->errors();
  sign_in_ann_and_bob();
  Client& ann = *_ann;
  Client& bob = *_bob;
  // Ann's data moves only when the test polls her, after the forged bodies.
  vorn::testing::set_transfer_pace(ann.state(), 1 << 20, 1);
  std::size_t const size = 3 << 20;
  std::string const content = pattern(size);
  write_file(ann.persistent() / "three.bin", content);
  uint32_t const id = vorn_send_files(ann.state(), bob.id(), {(ann.persistent() / "three.bin").string()}, "");
  ASSERT_NE(id, 0u);
  std::string session;
  ASSERT_EQ(vorn_session_id(ann.state(), session), 1);
  std::string const device = vorn_self_device_id(ann.state());
  std::string const target = "/v1/upload?id=" + std::to_string(id);
  auto header = [&](std::size_t length) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pelorin-Device: " + device +
           "\r\nAuthorization: Bearer " + session + "\r\nContent-Type: application/octet-stream\r\n" +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  {
    // Two frames of a MiB each announced, the first sent whole and half the second, and the
    // connection dropped.
    std::string const first = "0 0 " + std::to_string(1 << 20) + " -\n";
    std::string const second = "0 " + std::to_string(1 << 20) + " " + std::to_string(1 << 20) + " -\n";
    service_test::Client cut;
    ASSERT_FALSE(cut.connect(_port));
    ASSERT_FALSE(cut.send(header(first.size() + second.size() + (2 << 20)) + first +
                          content.substr(0, 1 << 20) + second + content.substr(1 << 20, 1 << 19)));
    EXPECT_NE(raw("/v1/poll", R"({"seq":0})", session, device).body().find("\"status\":1"), std::string::npos)
        << "the device's poll waits for its upload's body";
    // Once the service has read all of it, and has given the body up.
    ASSERT_FALSE(cut.end_sending());
    EXPECT_TRUE(cut.closed_by_service());
  }
  std::string const past = "0 0 " + std::to_string(size + 1) + " -\n";
  EXPECT_NE(raw(target, past + content + "X", session, device).body().find("\"status\":-2"),
            std::string::npos);
  std::error_code error;
  for (auto const& entry : fs::recursive_directory_iterator(_root.path / "service" / "blobs", error)) {
    if (entry.is_regular_file()) {
      EXPECT_LE(entry.file_size(), size) << entry.path();
    }
  }
  ASSERT_FALSE(error) << error.message();
  // Nothing of the cut body was recorded: the sender sends the file once, from its first byte.
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::waiting_accept; }, {&ann}));
  ASSERT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::finished; }, {&ann}));
  EXPECT_EQ(read_file(bob.downloads() / "three.bin"), content);
  EXPECT_EQ(vorn::testing::data_moved(ann.state()).sent, size);
}

// The threads a process runs now (/proc/<pid>/status), 0 when it cannot be read.
int threads_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
  return 0;
}

TEST_F(NetworkTest, uploadsInFlightHoldNoThreadEachAndTheirBodiesStayWithinTheCeiling) {
  // A client that stops sending is not dropped while the test looks.
  restart({"--request-deadline", "600"});
  ASSERT_TRUE(_service->listening()) << _service->errors();
  sign_in_ann_and_bob();
  Client& ann = *_ann;
  vorn::testing::set_transfer_pace(ann.state(), 1 << 20, 1);
  std::size_t const size = 3 << 20;
  std::string const content = pattern(size);
  write_file(ann.persistent() / "three.bin", content);
  uint32_t const id =
      vorn_send_files(ann.state(), _bob->id(), {(ann.persistent() / "three.bin").string()}, "");
  ASSERT_NE(id, 0u);
  std::string session;
  ASSERT_EQ(vorn_session_id(ann.state(), session), 1);
  std::string const device = vorn_self_device_id(ann.state());
  std::string const frame = "0 0 " + std::to_string(1 << 20) + " -\n";
  auto header_of = [&](std::size_t length) {
    return "POST /v1/upload?id=" + std::to_string(id) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pelorin-Device: " + device + "\r\nAuthorization: Bearer " +
           session +
           "\r\nContent-Type: application/octet-stream\r\nExpect: 100-continue\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  };
  std::string const header = header_of(frame.size() + (1 << 20));
  int const before = threads_of(_service->pid());
  ASSERT_GT(before, 0);
  // Uploads whose bodies stop short: each is taken as far as it came, and waits for the rest.
  constexpr int uploads = 100;
  std::vector<std::unique_ptr<service_test::Client>> uploading;
  for (int i = 0; i < uploads; ++i) {
    uploading.push_back(std::make_unique<service_test::Client>());
    ASSERT_FALSE(uploading.back()->connect(_port));
    ASSERT_FALSE(uploading.back()->send(header));
    service_test::Response go_on;
    ASSERT_FALSE(uploading.back()->receive(go_on));
    ASSERT_EQ(go_on.result_int(), 100u);
    ASSERT_FALSE(uploading.back()->send(frame + content.substr(0, 4096)));
  }
  int const during = threads_of(_service->pid());
  EXPECT_LT(during - before, uploads / 2)
      << before << " threads before the uploads, " << during << " during them";
  // The other requests are served meanwhile.
  EXPECT_NE(raw("/v1/poll", R"({"seq":0})", session, device).body().find("\"status\":1"), std::string::npos);

  // With 100 MiB of bodies in flight, 17 more of 9 MiB fit within the 256 MiB that all may hold,
  // and the next is told to come back.
  std::size_t const nine_mib = 9 << 20;
  int admitted = 0;
  service_test::Response answer;
  for (; admitted < 30; ++admitted) {
    uploading.push_back(std::make_unique<service_test::Client>());
    ASSERT_FALSE(uploading.back()->connect(_port));
    ASSERT_FALSE(uploading.back()->send(header_of(nine_mib)));
    ASSERT_FALSE(uploading.back()->receive(answer));
    if (answer.result_int() != 100u) break;
  }
  EXPECT_EQ(admitted, 17);
  EXPECT_EQ(answer.result_int(), 503u);
  EXPECT_EQ(answer[boost::beast::http::field::retry_after], "1");
}

// A metric event as the service kept it.
struct MetricRow {
  uint32_t user = 0;
  std::string event;
  std::string method;
  boost::json::object data;
};

std::vector<MetricRow> metric_rows(std::string const& database) {
  using namespace vorn::detail;
  Database store(StoreAddress{StoreAddress::Kind::postgresql, database});
  auto connection = store.acquire();
  Statement query(*connection, "SELECT user_id, event, method, data FROM metrics ORDER BY id");
  std::vector<MetricRow> rows;
  while (query.step())
    rows.push_back(
        {query.u32(0), query.text(1), query.text(2), boost::json::parse(query.text(3)).as_object()});
  return rows;
}

std::vector<std::string> events_of(std::vector<MetricRow> const& rows, uint32_t user) {
  std::vector<std::string> events;
  for (auto const& row : rows)
    if (row.user == user) events.push_back(row.event);
  return events;
}

MetricRow const* find_row(std::vector<MetricRow> const& rows, uint32_t user, std::string const& event) {
  for (auto const& row : rows)
    if (row.user == user && row.event == event) return &row;
  return nullptr;
}

// Each program's metric events reach the service through its reporter, with its session: the
// sign-ins, the transfer's creation, acceptance and end on both sides, an interface event, a
// favourite, a social post (a refused one reports nothing), and the sign-out (posted before the
// session ends), each kept as its own user's.
TEST_F(NetworkTest, signInsATransferAndASignOutAreKeptAsTheMetricEventsOfTheirUsers) {
  sign_in_ann_and_bob();
  Client& ann = *_ann;
  Client& bob = *_bob;
  uint32_t const ann_id = ann.id(), bob_id = bob.id();
  write_file(ann.persistent() / "notes.txt", "some notes");
  uint32_t const id = vorn_send_files(ann.state(), bob_id, {(ann.persistent() / "notes.txt").string()}, "hi");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::waiting_accept; }, {&ann}));
  ASSERT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  ASSERT_TRUE(bob.poll_until(
      [&] { return status_of(bob, id) == Status::finished && status_of(ann, id) == Status::finished; },
      {&ann}));
  ASSERT_TRUE(
      ann.poll_until([&] { return ann.last_peer(id) && ann.last_peer(id)->status == Status::finished; }));
  EXPECT_EQ(vorn_send_generic_metric(ann.state(), "open", "click", {{"extra", "v"}}), 1);
  ASSERT_EQ(vorn_favorite(ann.state(), bob_id), 1);
  ASSERT_EQ(vorn_performed_social_post(bob.state(), "twitter"), 1);
  EXPECT_EQ(vorn_performed_social_post(bob.state(), "fax"), vorn::status::invalid_argument)
      << "refused: no event";
  ASSERT_EQ(vorn_logout(ann.state()), 1);
  // Releasing the programs lets what they still had queued be posted.
  _clients.clear();

  auto const rows = metric_rows(_database);
  EXPECT_EQ(events_of(rows, ann_id),
            (std::vector<std::string>{"app/register", "created", "transfer_begin", "transfer_end", "ended",
                                      "open", "app/favorite", "app/logout"}));
  EXPECT_EQ(events_of(rows, bob_id), (std::vector<std::string>{"app/register", "accepted", "transfer_begin",
                                                               "transfer_end", "ended", "app/social_post"}));
  // Each side's one attempt at the data, through the service, with the bytes it sent or asked for.
  for (uint32_t user : {ann_id, bob_id}) {
    MetricRow const* begin = find_row(rows, user, "transfer_begin");
    MetricRow const* end = find_row(rows, user, "transfer_end");
    ASSERT_TRUE(begin && end) << user;
    EXPECT_EQ(begin->data.at("transaction"), boost::json::value(std::to_string(id)));
    EXPECT_EQ(begin->data.at("transfer_method"), boost::json::value("cloud-buffering"));
    EXPECT_EQ(begin->data.at("attempt_number"), boost::json::value(1));
    EXPECT_GE(begin->data.at("initialization_time").to_number<double>(), 0.0);
    EXPECT_EQ(end->data.at("exit_reason"), boost::json::value("finished"));
    EXPECT_EQ(end->data.at("bytes_transfered"), boost::json::value(10));
    EXPECT_EQ(end->data.at("attempt_number"), boost::json::value(1));
  }
  MetricRow const* created = find_row(rows, ann_id, "created");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->data.at("transaction"), boost::json::value(std::to_string(id)));
  EXPECT_EQ(created->data.at("sender"), boost::json::value(std::to_string(ann_id)));
  EXPECT_EQ(created->data.at("recipient"), boost::json::value(std::to_string(bob_id)));
  EXPECT_EQ(created->data.at("file_count"), boost::json::value(1));
  EXPECT_EQ(created->data.at("file_size"), boost::json::value(10));
  EXPECT_EQ(created->data.at("extensions"), boost::json::value(boost::json::array{"txt"}));
  std::ostringstream finished;
  traxa_print_transaction_status(finished, Status::finished);
  for (uint32_t user : {ann_id, bob_id}) {
    MetricRow const* ended = find_row(rows, user, "ended");
    ASSERT_NE(ended, nullptr) << user;
    EXPECT_EQ(ended->data.at("transaction"), boost::json::value(std::to_string(id)));
    EXPECT_EQ(ended->data.at("how_ended"), boost::json::value(finished.str()));
    EXPECT_EQ(ended->data.at("by_user"), boost::json::value(false));
  }
  MetricRow const* open = find_row(rows, ann_id, "open");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->method, "click");
  EXPECT_EQ(open->data.at("extra"), boost::json::value("v"));
  MetricRow const* favorite = find_row(rows, ann_id, "app/favorite");
  ASSERT_NE(favorite, nullptr);
  EXPECT_EQ(favorite->data.at("who"), boost::json::value(std::to_string(bob_id)));
  MetricRow const* post = find_row(rows, bob_id, "app/social_post");
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->data.at("medium"), boost::json::value("twitter"));
  MetricRow const* logout = find_row(rows, ann_id, "app/logout");
  ASSERT_NE(logout, nullptr);
  EXPECT_EQ(logout->data.at("status"), boost::json::value("succeed"));
}

// A pause ends the sender's attempt at the data; after the resume another attempt carries on from
// what the service had, and the two together sent the file once.
TEST_F(NetworkTest, aPausedAndResumedTransferReportsTwoAttemptsAtItsData) {
  sign_in_ann_and_bob();
  Client& ann = *_ann;
  Client& bob = *_bob;
  uint32_t const ann_id = ann.id();
  // Both move data only when polled: the pause lands between steps on either side.
  vorn::testing::set_transfer_pace(ann.state(), 1 << 20, 1);
  vorn::testing::set_transfer_pace(bob.state(), 1 << 20, 1);
  std::string const content = pattern(4 * (1 << 20) + 5, 6);
  write_file(ann.persistent() / "four.bin", content);
  uint32_t const id = vorn_send_files(ann.state(), bob.id(), {(ann.persistent() / "four.bin").string()}, "");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::waiting_accept; }, {&ann}));
  ASSERT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  ASSERT_TRUE(
      ann.poll_until([&] { return vorn::testing::data_moved(ann.state()).sent >= 1u << 20; }, {&bob}));
  ASSERT_EQ(vorn_pause_transaction(ann.state(), id), 1);
  ASSERT_TRUE(ann.poll_until([&] { return status_of(ann, id) == Status::paused; }, {&bob}));
  ASSERT_EQ(vorn_resume_transaction(ann.state(), id), 1);
  ASSERT_TRUE(bob.poll_until(
      [&] { return status_of(bob, id) == Status::finished && status_of(ann, id) == Status::finished; },
      {&ann}));
  _clients.clear();

  std::vector<boost::json::object> begins, ends;
  for (auto const& row : metric_rows(_database)) {
    if (row.user != ann_id) continue;
    if (row.event == "transfer_begin") begins.push_back(row.data);
    if (row.event == "transfer_end") ends.push_back(row.data);
  }
  ASSERT_EQ(begins.size(), 2u);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(begins[0].at("attempt_number"), boost::json::value(1));
  EXPECT_EQ(begins[1].at("attempt_number"), boost::json::value(2));
  EXPECT_EQ(ends[0].at("exit_reason"), boost::json::value("terminated"));
  EXPECT_EQ(ends[0].at("message"), boost::json::value("paused"));
  EXPECT_EQ(ends[1].at("exit_reason"), boost::json::value("finished"));
  EXPECT_EQ(ends[1].at("attempt_number"), boost::json::value(2));
  EXPECT_GT(ends[0].at("bytes_transfered").to_number<uint64_t>(), 0u);
  EXPECT_EQ(ends[0].at("bytes_transfered").to_number<uint64_t>() +
                ends[1].at("bytes_transfered").to_number<uint64_t>(),
            content.size());
}

// Attempts are numbered as their data starts: one that moved nothing before it was cut off (the
// service unreachable while the transfer waited for data) does not count.
TEST_F(NetworkTest, anAttemptThatMovedNoDataIsNotNumbered) {
  using pelorin::metrics::TransferExitReason;
  sign_in_ann_and_bob();
  uint32_t const ann_id = _ann->id();
  vorn_State& state = *_ann->state();
  uint32_t const id = 77;
  auto const now = std::chrono::steady_clock::now();
  vorn::detail::metric_step(state, id, true, now, 0, pelorin::metrics::TransferMethod::cloud_buffering);
  vorn::detail::metric_data_cut(state, TransferExitReason::error, "the service could not be reached");
  vorn::detail::metric_step(state, id, true, now, 0, pelorin::metrics::TransferMethod::cloud_buffering);
  vorn::detail::metric_step(state, id, true, now, 5, pelorin::metrics::TransferMethod::cloud_buffering);
  vorn::detail::metric_data_end(state, id, true, TransferExitReason::finished, "");
  _clients.clear();

  std::vector<boost::json::object> moved;
  for (auto const& row : metric_rows(_database))
    if (row.user == ann_id && (row.event == "transfer_begin" || row.event == "transfer_end"))
      moved.push_back(row.data);
  ASSERT_EQ(moved.size(), 2u) << "the attempt without data reports nothing";
  EXPECT_EQ(moved[0].at("attempt_number"), boost::json::value(1));
  EXPECT_EQ(moved[1].at("attempt_number"), boost::json::value(1));
  EXPECT_EQ(moved[1].at("bytes_transfered"), boost::json::value(5));
}

// The service keeps an event only from a session of the device that posts it, and only a JSON
// object with a name; a refused post keeps nothing.
TEST_F(NetworkTest, metricEventsWithoutAValidSessionOrWellFormedAreRefusedAndKeepNothing) {
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann Archer", "ann@example.com"), 1);
  uint32_t const ann_id = ann.id();
  std::string session;
  ASSERT_EQ(vorn_session_id(ann.state(), session), 1);
  std::string const device = vorn_self_device_id(ann.state());
  Client& other = client("other");
  std::string const other_device = vorn_self_device_id(other.state());
  std::string const event = R"({"event":"probe","method":"m"})";
  struct Case {
    char const* what;
    std::string target, body, session, device;
    unsigned status;
  } const cases[] = {
      {"no session", "/v1/metrics/users", event, "", device, 401},
      {"a made-up session", "/v1/metrics/users", event, std::string(64, 'a'), device, 401},
      {"another device's session", "/v1/metrics/users", event, session, other_device, 401},
      {"not JSON", "/v1/metrics/users", "{\"event\":", session, device, 400},
      {"not an object", "/v1/metrics/users", "[\"probe\"]", session, device, 400},
      {"no event name", "/v1/metrics/users", R"({"method":"m"})", session, device, 400},
      {"a name that is not text", "/v1/metrics/users", R"({"event":7})", session, device, 400},
      {"too large", "/v1/metrics/users", R"({"event":"probe","pad":")" + std::string(64 * 1024, 'x') + "\"}",
       session, device, 413},
      {"an unknown destination", "/v1/metrics/elsewhere", event, session, device, 404},
  };
  for (auto const& c : cases)
    EXPECT_EQ(raw(c.target, c.body, c.session, c.device).result_int(), c.status) << c.what;
  auto const kept = [&] {
    int count = 0;
    for (auto const& row : metric_rows(_database)) count += row.event == "probe";
    return count;
  };
  EXPECT_EQ(kept(), 0);
  // The same event, well sent, is kept as ann's.
  Response const answer = raw("/v1/metrics/ui", event, session, device);
  EXPECT_EQ(answer.result_int(), 200u);
  EXPECT_NE(answer.body().find("\"status\":1"), std::string::npos);
  auto const rows = metric_rows(_database);
  MetricRow const* probe = find_row(rows, ann_id, "probe");
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->method, "m");
  EXPECT_EQ(kept(), 1);
  // After the sign-out, its session keeps nothing more.
  ASSERT_EQ(vorn_logout(ann.state()), 1);
  EXPECT_EQ(raw("/v1/metrics/ui", event, session, device).result_int(), 401u);
  EXPECT_EQ(kept(), 1);
}

// The digest that ends a file is checked against what the service stored, whether the service took
// the file's earlier steps in order (its digest taken as they came) or only after a restart (the
// file read again): a byte changed on the way fails the transfer, and the right bytes pass.
TEST_F(NetworkTest, aFileThatDoesNotMatchItsDigestFailsWhicheverWayTheServiceTookItsSteps) {
  sign_in_ann_and_bob();
  Client& ann = *_ann;
  // Ann's own data moves only when the test polls her, after the frames made here.
  vorn::testing::set_transfer_pace(ann.state(), 1 << 20, 1);
  std::string session;
  ASSERT_EQ(vorn_session_id(ann.state(), session), 1);
  std::string const device = vorn_self_device_id(ann.state());
  std::string const digest = vorn::detail::sha256_hex("0123456789");
  auto upload = [&](uint32_t id, std::string const& frames) {
    return raw("/v1/upload?id=" + std::to_string(id), frames, session, device).body();
  };
  auto send = [&](std::string const& name) {
    write_file(ann.persistent() / name, "0123456789");
    return vorn_send_files(ann.state(), _bob->id(), {(ann.persistent() / name).string()}, "");
  };
  struct Case {
    char const* name;
    bool restart;  // between the two steps
    char const* last;
  };
  for (Case const& c : {Case{"changed.txt", false, "5678X"}, Case{"restarted.txt", true, "5678X"},
                        Case{"right.txt", false, "56789"}, Case{"right-restarted.txt", true, "56789"}}) {
    SCOPED_TRACE(c.name);
    uint32_t const id = send(c.name);
    ASSERT_NE(id, 0u);
    std::string const first = upload(id, "0 0 5 -\n01234");
    EXPECT_NE(first.find("\"status\":1"), std::string::npos);
    // The answer carries the next step's plan: the rest of the file, from what was stored.
    boost::json::object const plan = boost::json::parse(first).at("plan").as_object();
    EXPECT_EQ(plan.at("next").as_string(), "copy");
    EXPECT_EQ(plan.at("entries").as_array().at(0).as_object().at("offset").to_number<int64_t>(), 5);
    if (c.restart) {
      _service->signal(SIGKILL);
      _service->wait();
      start();
      ASSERT_TRUE(_service->listening()) << _service->errors();
    }
    bool const right = std::string(c.last) == "56789";
    EXPECT_NE(upload(id, "0 5 5 " + digest + "\n" + c.last).find(right ? "\"status\":1" : "\"status\":-6"),
              std::string::npos);
    // The right file is all in the service; the changed one failed.
    ASSERT_TRUE(ann.poll_until([&] {
      return right ? vorn_transaction_progress(ann.state(), id) == 1.0f
                   : status_of(ann, id) == Status::failed;
    })) << "ann sees "
        << status_of(ann, id).value_or(-1);
  }
}

// Direct delivery's brokering: with both devices registered, the service copies nothing ahead of
// the acceptance; once accepted it hands the one-time secret, and each side the other's
// fingerprint (the sender also the recipient's addresses), to those two devices only; a stranger's
// device gets nothing, and a round that failed leaves the data to the service with no secret kept.
TEST_F(NetworkTest, theServiceBrokersADirectLinkOnlyForTheTwoDevicesOfAnAcceptedTransfer) {
  Client& eve = sign_in_ann_bob_and_eve();
  Client& ann = *_ann;
  Client& bob = *_bob;
  // Ann's data moves only within her polls, so that the test sees each step.
  vorn::testing::set_transfer_pace(ann.state(), 1 << 20, 1);
  std::string const ann_print(64, 'a'), bob_print(64, 'b'), eve_print(64, 'e');
  // More addresses than a device may register: the service keeps the first sixteen.
  boost::json::array bob_places{"192.0.2.20:4100", "[2001:db8::20]:4100"};
  for (int i = 1; bob_places.size() < 20; ++i)
    bob_places.emplace_back("198.51.100." + std::to_string(i) + ":4100");
  boost::json::array const bob_kept(bob_places.begin(), bob_places.begin() + 16);
  EXPECT_EQ(call(ann, "direct_register", {{"fingerprint", ann_print}, {"candidates", {"192.0.2.10:4100"}}})
                .at("status"),
            1);
  EXPECT_EQ(
      call(bob, "direct_register", {{"fingerprint", bob_print}, {"candidates", bob_places}}).at("status"), 1);
  EXPECT_EQ(call(eve, "direct_register", {{"fingerprint", eve_print}, {"candidates", {"192.0.2.30:4100"}}})
                .at("status"),
            1);
  // Malformed registrations are refused.
  for (boost::json::object const& bad :
       {boost::json::object{{"fingerprint", "not-hex"}, {"candidates", boost::json::array()}},
        boost::json::object{{"fingerprint", ann_print}, {"candidates", {"example.com:4100"}}},
        boost::json::object{{"fingerprint", ann_print}, {"candidates", {"192.0.2.10:0"}}},
        boost::json::object{{"fingerprint", ann_print}, {"candidates", {"2001:db8::1:4100"}}}})
    EXPECT_NE(call(ann, "direct_register", bad).at("status"), 1) << boost::json::serialize(bad);

  write_file(ann.persistent() / "note.bin", pattern(3 << 20, 3));
  uint32_t const id = vorn_send_files(ann.state(), bob.id(), {(ann.persistent() / "note.bin").string()}, "");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(bob.poll_until([&] { return status_of(bob, id) == Status::waiting_accept; }, {&ann}));
  ann.poll(3);
  // Both sides take direct transfers and bob is there: nothing is copied ahead of his answer.
  EXPECT_EQ(vorn::testing::data_moved(ann.state()).sent, 0u);
  boost::json::object const ask{{"id", id}};
  EXPECT_EQ(call(ann, "direct_ticket", ask).at("route"), "service");  // not accepted yet

  EXPECT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  // Ann's step that asked before the answer copies nothing into the service now: a round comes first.
  EXPECT_EQ(call(ann, "upload_plan", ask).at("next"), "nothing");
  EXPECT_EQ(call(eve, "direct_ticket", ask).at("status"), vorn::status::not_permitted);
  // The sender waits until the recipient's device expects it.
  EXPECT_EQ(call(ann, "direct_ticket", ask).at("route"), "wait");
  boost::json::object const bobs = call(bob, "direct_ticket", ask);
  ASSERT_EQ(bobs.at("route"), "direct") << boost::json::serialize(bobs);
  boost::json::object const anns = call(ann, "direct_ticket", ask);
  ASSERT_EQ(anns.at("route"), "direct") << boost::json::serialize(anns);
  std::string const secret(bobs.at("secret").as_string());
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(anns.at("secret"), bobs.at("secret"));
  EXPECT_EQ(bobs.at("fingerprint"), boost::json::value(ann_print));
  EXPECT_EQ(bobs.at("candidates"), boost::json::array());
  EXPECT_EQ(anns.at("fingerprint"), boost::json::value(bob_print));
  EXPECT_EQ(anns.at("candidates"), bob_kept);
  int64_t const round = bobs.at("round").as_int64();
  // A stranger can neither plan nor record the round, nor end it.
  boost::json::object const direct_plan{{"id", id}, {"direct", round}};
  EXPECT_EQ(call(eve, "download_plan", direct_plan).at("status"), vorn::status::not_permitted);
  EXPECT_EQ(call(eve, "direct_end", {{"id", id}, {"round", round}, {"failed", true}}).at("status"),
            vorn::status::not_permitted);
  // While the round is under way nothing goes into the service: the sender's plan copies nothing,
  // and reads the entries for the recipient instead.
  EXPECT_EQ(call(ann, "upload_plan", ask).at("next"), "nothing");
  EXPECT_EQ(call(ann, "upload_plan", {{"id", id}, {"direct", true}}).at("next"), "copy");
  boost::json::object const plan = call(bob, "download_plan", direct_plan);
  ASSERT_EQ(plan.at("next"), "copy") << boost::json::serialize(plan);
  EXPECT_EQ(plan.at("entries").as_array().at(0).at("uploaded"), 3 << 20);
  ann.poll(3);
  EXPECT_EQ(vorn::testing::data_moved(ann.state()).sent, 0u);

  // The recipient confirms a step it took straight from the sender: both counts move.
  boost::json::object const recorded =
      call(bob, "download_record",
           {{"id", id},
            {"direct", round},
            {"written", {boost::json::object{{"idx", 0}, {"downloaded", 1 << 20}}}}});
  ASSERT_EQ(recorded.at("status"), 1) << boost::json::serialize(recorded);
  // A completed file needs the digest it was checked against.
  EXPECT_NE(call(bob, "download_record",
                 {{"id", id},
                  {"direct", round},
                  {"written", {boost::json::object{{"idx", 0}, {"downloaded", 3 << 20}}}}})
                .at("status"),
            1);

  // The link failed: the service carries the rest, from the byte confirmed, with no secret kept.
  EXPECT_EQ(call(ann, "direct_end", {{"id", id}, {"round", round}, {"failed", true}}).at("status"), 1);
  EXPECT_EQ(call(bob, "direct_ticket", ask).at("route"), "service");
  EXPECT_EQ(call(bob, "download_plan", direct_plan).at("status"), vorn::status::not_permitted);
  {
    using namespace vorn::detail;
    Database store(StoreAddress{StoreAddress::Kind::postgresql, _database});
    auto connection = store.acquire();
    Statement row(*connection, "SELECT direct_secret, uploaded, downloaded FROM transfers WHERE id = ?");
    ASSERT_TRUE(row.with(id).step());
    EXPECT_TRUE(row.is_null(0));
    EXPECT_EQ(row.i64(1), 1 << 20);
    EXPECT_EQ(row.i64(2), 1 << 20);
  }
  // The sender copies the rest into the service, from the confirmed byte on; the service cannot
  // take the digest of a file whose start it never had and keeps the sender's.
  using namespace vorn::detail;
  Database store(StoreAddress{StoreAddress::Kind::postgresql, _database});
  auto uploaded = [&] {
    auto connection = store.acquire();
    Statement row(*connection, "SELECT uploaded FROM transfers WHERE id = ?");
    return row.with(id).step() ? row.i64(0) : -1;
  };
  ASSERT_TRUE(ann.poll_until([&] { return uploaded() == 3 << 20; }));
  EXPECT_EQ(vorn::testing::data_moved(ann.state()).sent, 2u << 20);
  {
    auto connection = store.acquire();
    Statement row(*connection,
                  "SELECT t.uploaded, t.status, e.sha256 FROM transfers t JOIN transfer_entries e "
                  "ON e.transfer_id = t.id WHERE t.id = ?");
    ASSERT_TRUE(row.with(id).step());
    EXPECT_EQ(row.i64(0), 3 << 20);
    EXPECT_NE(row.i64(1), Status::failed);
    EXPECT_EQ(row.text(2), vorn::detail::sha256_hex(read_file(ann.persistent() / "note.bin")));
  }
}

// The files of the service's payload store, of any transfer.
std::vector<std::string> payload_files(fs::path const& data_folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(data_folder / "blobs", error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error))
    if (it->is_regular_file()) files.push_back(it->path().string());
  return files;
}

// Two programs with direct delivery on that reach each other: a file of several steps and a folder
// go straight between them, byte-identical, with every step recorded by the service (both sides
// finished, progress whole), nothing sent to or fetched from the service, nothing in its payload
// store, and each side's metric events naming the way the data went.
TEST_F(NetworkTest, anAcceptedTransferBetweenTwoReachableProgramsGoesStraightBetweenThem) {
  sign_in_ann_and_bob_with_direct_delivery();
  Client& ann = *_ann;
  Client& bob = *_bob;
  uint32_t const ann_id = ann.id(), bob_id = bob.id();
  fs::path const outbox = ann.persistent() / "outbox";
  write_file(outbox / "big.bin", pattern(20 * (1 << 20) + 777, 11));
  write_file(outbox / "album" / "a.jpg", pattern(70000, 12));
  write_file(outbox / "album" / "empty.txt", "");
  uint32_t const id = ann_sends_bob({(outbox / "big.bin").string(), (outbox / "album").string()});
  ASSERT_NE(id, 0u);
  EXPECT_EQ(vorn::testing::data_moved(ann.state()).sent, 0u) << "copied ahead of the answer";
  EXPECT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  ASSERT_TRUE(bob.poll_until(
      [&] { return status_of(bob, id) == Status::finished && status_of(ann, id) == Status::finished; },
      {&ann}, kWholeTransferPolls))
      << "bob sees " << status_of(bob, id).value_or(-1) << ", ann " << status_of(ann, id).value_or(-1);
  EXPECT_EQ(read_file(bob.downloads() / "big.bin"), read_file(outbox / "big.bin"));
  EXPECT_EQ(read_file(bob.downloads() / "album" / "a.jpg"), read_file(outbox / "album" / "a.jpg"));
  EXPECT_TRUE(fs::exists(bob.downloads() / "album" / "empty.txt"));
  EXPECT_FLOAT_EQ(vorn_transaction_progress(bob.state(), id), 1.0f);
  uint64_t const total = 20 * (1 << 20) + 777 + 70000;
  EXPECT_EQ(vorn::testing::data_moved(ann.state()).sent, 0u);
  EXPECT_EQ(vorn::testing::data_moved(bob.state()).asked, 0u);
  EXPECT_EQ(vorn::testing::data_moved(ann.state()).direct, total);
  EXPECT_EQ(vorn::testing::data_moved(bob.state()).direct, total);
  EXPECT_EQ(payload_files(_root.path / "service"), std::vector<std::string>());

  _clients.clear();
  auto const rows = metric_rows(_database);
  for (uint32_t user : {ann_id, bob_id}) {
    MetricRow const* begin = find_row(rows, user, "transfer_begin");
    MetricRow const* end = find_row(rows, user, "transfer_end");
    ASSERT_TRUE(begin && end) << user;
    EXPECT_EQ(begin->data.at("transfer_method"), boost::json::value("peer-to-peer"));
    EXPECT_EQ(end->data.at("transfer_method"), boost::json::value("peer-to-peer"));
    EXPECT_EQ(end->data.at("exit_reason"), boost::json::value("finished"));
  }
}

// The service fails to say which way an accepted transfer's data goes (its database busy): the
// sender copies nothing into the service meanwhile, and the data goes straight once it answers.
TEST_F(NetworkTest, aRouteTheServiceFailedToGiveCopiesNothingIntoIt) {
  sign_in_ann_and_bob_with_direct_delivery();
  Client& ann = *_ann;
  Client& bob = *_bob;
  std::string const data = pattern(3 * (1 << 20) + 9, 5);
  write_file(ann.persistent() / "data.bin", data);
  uint32_t const id = ann_sends_bob({(ann.persistent() / "data.bin").string()});
  ASSERT_NE(id, 0u);
  EXPECT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  // The sender's step comes first, and its question fails.
  vorn::testing::fail_next(ann.state(), "direct_ticket", vorn::status::service_unavailable);
  ann.poll(1);
  EXPECT_EQ(vorn::testing::data_moved(ann.state()).sent, 0u);
  ASSERT_TRUE(bob.poll_until(
      [&] { return status_of(bob, id) == Status::finished && status_of(ann, id) == Status::finished; },
      {&ann}, kWholeTransferPolls));
  EXPECT_EQ(read_file(bob.downloads() / "data.bin"), data);
  EXPECT_EQ(vorn::testing::data_moved(ann.state()).sent, 0u);
  EXPECT_EQ(vorn::testing::data_moved(ann.state()).direct, data.size());
  EXPECT_EQ(payload_files(_root.path / "service"), std::vector<std::string>());
}

// A pair that cannot reach each other (the recipient's listener is at an address nobody answers)
// goes through the service as before: byte-identical, every byte once up and once down, none direct.
TEST_F(NetworkTest, aPairThatCannotReachEachOtherGoesThroughTheService) {
  sign_in_ann_and_bob_with_direct_delivery();
  Client& ann = *_ann;
  Client& bob = *_bob;
  // Bob's listener as the service knows it: nobody answers there.
  std::string const bob_print(64, 'b');
  write_file(ann.persistent() / "data.bin", pattern(3 * (1 << 20) + 5, 4));
  uint32_t const id = ann_sends_bob({(ann.persistent() / "data.bin").string()});
  ASSERT_NE(id, 0u);
  ASSERT_EQ(call(bob, "direct_register", {{"fingerprint", bob_print}, {"candidates", {"192.0.2.254:9"}}})
                .at("status"),
            1);
  EXPECT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  // The dial to the silent address runs out first (about a second), then the data goes up and down.
  ASSERT_TRUE(bob.poll_until(
      [&] { return status_of(bob, id) == Status::finished && status_of(ann, id) == Status::finished; },
      {&ann}, kWholeTransferPolls));
  EXPECT_EQ(read_file(bob.downloads() / "data.bin"), read_file(ann.persistent() / "data.bin"));
  EXPECT_EQ(vorn::testing::data_moved(ann.state()).sent, 3u * (1 << 20) + 5);
  EXPECT_EQ(vorn::testing::data_moved(bob.state()).asked, 3u * (1 << 20) + 5);
  EXPECT_EQ(vorn::testing::data_moved(ann.state()).direct, 0u);
}

// Whether something accepts a TCP connection at "address:port" (IPv4).
bool accepts(std::string const& place) {
  std::size_t const colon = place.rfind(':');
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(place.substr(colon + 1))));
  if (::inet_pton(AF_INET, place.substr(0, colon).c_str(), &address.sin_addr) != 1) return false;
  int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool const connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Direct delivery turned off: the program withdraws its registration and closes its port; on, it
// listens and the service knows where.
TEST_F(NetworkTest, aProgramWithDirectDeliveryOffHasNoListenerAndNoRegistration) {
  sign_in_ann_and_bob();
  Client& ann = *_ann;
  using namespace vorn::detail;
  Database store(StoreAddress{StoreAddress::Kind::postgresql, _database});
  auto registered = [&]() -> std::optional<std::string> {
    auto connection = store.acquire();
    Statement row(*connection, "SELECT candidates FROM direct_endpoints WHERE user_id = ?");
    if (!row.with(ann.id()).step()) return std::nullopt;
    return row.text(0);
  };
  ann.poll(2);
  EXPECT_EQ(registered(), std::nullopt) << "off until the program turns it on";
  ASSERT_EQ(vorn_set_direct_delivery(ann.state(), true), 1);
  ann.poll(2);
  std::optional<std::string> const places = registered();
  ASSERT_TRUE(places.has_value());
  boost::json::array const list = boost::json::parse(*places).as_array();
  ASSERT_FALSE(list.empty());
  std::string place;
  for (auto const& candidate : list)
    if (candidate.as_string().find('[') == boost::json::string::npos) place = candidate.as_string().c_str();
  ASSERT_FALSE(place.empty()) << *places;
  EXPECT_TRUE(accepts(place));
  ASSERT_EQ(vorn_set_direct_delivery(ann.state(), false), 1);
  ann.poll(2);
  EXPECT_EQ(registered(), std::nullopt);
  EXPECT_FALSE(accepts(place)) << "the port stays open";
}
}  // namespace
}  // namespace service_test
