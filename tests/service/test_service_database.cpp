// The real pelorin-service program and its database: its work while another session holds the
// write lock, its sign-in throttle across processes, several processes on one new database.

#include "ServiceTest.h"

#include <vorn/service.h>
#include <vorn/status.h>

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace service_test {
namespace {

TEST_F(ServiceTest, answersHealthWhileRegistrationsWaitForTheDatabase) {
  auto service = start();
  ASSERT_TRUE(service->listening());
  // The database opened and migrated before its write lock is taken.
  ASSERT_TRUE(has_status(call(service->port(), call_text("register", registration("first@example.com"))), 1));
  DatabaseSession other(_database);
  ASSERT_TRUE(other.hold_write_lock());
  // More registrations than the service has I/O threads, each waiting for the lock.
  int const io_threads = static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
  std::vector<std::unique_ptr<Client>> registering;
  for (int i = 0; i < io_threads + 4; ++i) {
    registering.push_back(std::make_unique<Client>());
    ASSERT_FALSE(registering.back()->connect(service->port()));
    ASSERT_FALSE(registering.back()->send(
        call_text("register", registration("waiting" + std::to_string(i) + "@example.com"))));
  }
  ASSERT_TRUE(eventually([&] { return other.waiting_for_a_lock() >= io_threads; },
                         "the registrations wait for the write lock"));
  // The order in which the answers come: the registrations' only once the lock is given up or
  // their wait for it ends.
  AnswerOrder order(registering);
  EXPECT_TRUE(healthy(service->port()));
  int const health_order = order.next();
  EXPECT_EQ(health_order, 0) << "the health check was answered after " << health_order << " registrations";
  EXPECT_TRUE(other.release_write_lock());
  for (int registration_order : order.all()) EXPECT_GT(registration_order, health_order);
}

// Sign-ins that fill their lane (each waiting for the write lock that another session holds) hold
// neither a health check nor a poll behind them.
TEST_F(ServiceTest, answersHealthAndPollsWhileSignInsFillTheirLane) {
  auto service = start();
  ASSERT_TRUE(service->listening());
  std::string const session = register_ann(service->port());
  ASSERT_FALSE(session.empty());
  std::string const poll = session_call_text("", R"({"seq":0})", session, "/v1/poll");
  ASSERT_TRUE(has_status(call(service->port(), poll), 1));
  DatabaseSession other(_database);
  ASSERT_TRUE(other.hold_write_lock());
  // More sign-ins than the service has threads for the work that blocks, each from an address of
  // its own: those that have a thread wait for the lock, the others for a thread.
  constexpr int signing_in = 72;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < signing_in; ++i) {
    clients.push_back(std::make_unique<Client>());
    ASSERT_FALSE(clients.back()->connect(service->port(), "127.0.1." + std::to_string(10 + i)));
    ASSERT_FALSE(
        clients.back()->send(call_text("login", sign_in("ann@example.com", "right-pass"), other_device)));
  }
  ASSERT_TRUE(
      eventually([&] { return other.waiting_for_a_lock() >= 16; }, "the sign-ins wait for the write lock"));
  AnswerOrder order(clients);
  EXPECT_TRUE(healthy(service->port()));
  int const health_order = order.next();
  Response const polled = call(service->port(), poll);
  int const poll_order = order.next();
  EXPECT_TRUE(has_status(polled, 1)) << polled.result_int() << " " << polled.body();
  EXPECT_EQ(health_order, 0) << "the health check was answered after " << health_order << " sign-ins";
  EXPECT_EQ(poll_order, 1) << "the poll was answered after " << poll_order - 1 << " sign-ins";
  EXPECT_TRUE(other.release_write_lock());
  for (int sign_in_order : order.all()) EXPECT_GT(sign_in_order, poll_order);
}

// A poll reads what the device's state holds and what the database says: it is answered while
// another request of the same device (a record of its transfer) waits for the write lock.
TEST_F(ServiceTest, answersAPollWhileARecordOfTheSameDeviceWaitsForTheDatabase) {
  auto service = start();
  ASSERT_TRUE(service->listening());
  std::string const session = register_ann(service->port());
  ASSERT_FALSE(session.empty());
  Response const created =
      call(service->port(),
           session_call_text("create_link_transaction",
                             R"({"message":"","screenshot":false,"manifest":{"entries":[{"path":"note.txt",)"
                             R"("dir":false,"size":5,"source":"/home/ann/note.txt","mtime":0}]}})",
                             session));
  ASSERT_TRUE(has_status(created, 1)) << created.body();
  int64_t const id = boost::json::parse(created.body()).as_object().at("id").to_number<int64_t>();
  std::string const poll = session_call_text("", R"({"seq":0})", session, "/v1/poll");
  ASSERT_TRUE(has_status(call(service->port(), poll), 1));

  DatabaseSession other(_database);
  ASSERT_TRUE(other.hold_write_lock());
  std::vector<std::unique_ptr<Client>> recording;
  recording.push_back(std::make_unique<Client>());
  ASSERT_FALSE(recording.back()->connect(service->port()));
  ASSERT_FALSE(recording.back()->send(session_call_text(
      "transfer_failed", R"({"id":)" + std::to_string(id) + R"(,"why":"stopped","source_missing":false})",
      session)));
  ASSERT_TRUE(
      eventually([&] { return other.waiting_for_a_lock() >= 1; }, "the record waits for the write lock"));
  AnswerOrder order(recording);
  Response const polled = call(service->port(), poll);
  int const poll_order = order.next();
  EXPECT_TRUE(has_status(polled, 1)) << polled.result_int() << " " << polled.body();
  EXPECT_EQ(poll_order, 0) << "the poll was answered after the record, once its wait for the lock ended";
  // The device is told to ask again: its state's work was under way when the poll was answered.
  EXPECT_NE(polled.body().find("\"more\":true"), std::string::npos) << polled.body();
  EXPECT_TRUE(other.release_write_lock());
  EXPECT_GT(order.all()[0], poll_order);
}

// Calls that change records, more than the threads of the other quick requests, each waiting for
// the write lock that another session holds: a poll is answered meanwhile, not behind them.
TEST_F(ServiceTest, answersPollsWhileCallsThatWriteFillTheirLane) {
  auto service = start();
  ASSERT_TRUE(service->listening());
  std::string const ann = register_ann(service->port());
  ASSERT_FALSE(ann.empty());
  std::string const poll = session_call_text("", R"({"seq":0})", ann, "/v1/poll");
  ASSERT_TRUE(has_status(call(service->port(), poll), 1));
  Response const registered =
      call(service->port(), call_text("register", registration("bob@example.com"), other_device));
  ASSERT_TRUE(has_status(registered, 1));
  std::string const bob = boost::json::parse(registered.body()).as_object().at("session").as_string().c_str();

  DatabaseSession other(_database);
  ASSERT_TRUE(other.hold_write_lock());
  constexpr int writing = 64;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < writing; ++i) {
    clients.push_back(std::make_unique<Client>());
    ASSERT_FALSE(clients.back()->connect(service->port()));
    ASSERT_FALSE(clients.back()->send(
        session_call_text("set_self_fullname", R"({"fullname":"Bob Renamed"})", bob, {}, other_device)));
  }
  // Every thread of the calls waits for the lock, and the rest of the calls for a thread.
  ASSERT_TRUE(
      eventually([&] { return other.waiting_for_a_lock() >= 48; }, "the calls wait for the write lock"));
  AnswerOrder order(clients);
  Response const polled = call(service->port(), poll);
  int const poll_order = order.next();
  EXPECT_TRUE(has_status(polled, 1)) << polled.result_int() << " " << polled.body();
  EXPECT_EQ(poll_order, 0) << "the poll was answered after " << poll_order << " calls";
  EXPECT_TRUE(other.release_write_lock());
  for (int call_order : order.all()) EXPECT_GT(call_order, poll_order);
}

// The leases of the devices whose notification connections are live are renewed while another
// session holds the write lock: a lease still running decides nothing.
TEST_F(ServiceTest, renewsTheLeasesOfConnectedDevicesWhileAnotherSessionHoldsTheWriteLock) {
  vorn::service::Api api({_database, data_folder().string(), "https://127.0.0.1", 30});
  vorn::service::Request registering{
      "POST", "/v1/call/register", "", test_device, "127.0.0.1", "", "", registration("ann@example.com")};
  vorn::service::Response const registered = api.handle(registering);
  ASSERT_EQ(registered.status, 200u) << registered.body;
  boost::json::object const answer = boost::json::parse(registered.body).as_object();
  ASSERT_EQ(answer.at("status").to_number<int>(), 1) << registered.body;
  std::string const session = answer.at("session").as_string().c_str();
  DatabaseSession other(_database);
  std::string const lease = "SELECT expires FROM owner_leases";
  double const taken = other.number(lease);
  ASSERT_GT(taken, 0);

  ASSERT_TRUE(other.hold_write_lock());
  EXPECT_NO_THROW(api.keep_present({{session, test_device}}));
  EXPECT_GT(other.number(lease), taken);
  EXPECT_TRUE(other.release_write_lock());
}

TEST_F(ServiceTest, countsNoFailureOfTheServiceAsAFailedSignIn) {
  auto service = start();
  ASSERT_TRUE(service->listening());
  ASSERT_TRUE(has_status(call(service->port(), call_text("register", registration("ann@example.com"))), 1));
  // Every new session fails to be stored, as on a database that fails its writes.
  DatabaseSession other(_database);
  ASSERT_TRUE(
      other.run("CREATE FUNCTION refuse_session() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
                "'the disk is full'; END $$ LANGUAGE plpgsql; CREATE TRIGGER failing BEFORE INSERT ON "
                "sessions FOR EACH ROW EXECUTE FUNCTION refuse_session()"));
  // Ann signs in on another device of hers.
  std::string const right = call_text("login", sign_in("ann@example.com", "right-pass"), other_device);
  for (int attempt = 0; attempt < 12; ++attempt) {
    Response const failed = call(service->port(), right);
    EXPECT_EQ(failed.result_int(), 200u) << attempt;
    EXPECT_FALSE(has_status(failed, 1)) << attempt << " " << failed.body();
  }
  ASSERT_TRUE(other.run("DROP TRIGGER failing ON sessions"));
  Response const signed_in = call(service->port(), right);
  EXPECT_TRUE(has_status(signed_in, 1)) << signed_in.result_int() << " " << signed_in.body();
}

TEST_F(ServiceTest, letsAtMostTheLimitOfABurstOfWrongPasswordsBeChecked) {
  auto first = start();
  auto second = start();
  ASSERT_TRUE(first->listening() && second->listening());
  ASSERT_TRUE(has_status(call(first->port(), call_text("register", registration("ann@example.com"))), 1));
  // Forty guesses at once from forty addresses, spread over two service processes.
  std::vector<std::unique_ptr<Client>> guessers;
  for (int i = 0; i < 40; ++i) {
    guessers.push_back(std::make_unique<Client>());
    ASSERT_FALSE(
        guessers.back()->connect((i % 2 ? first : second)->port(), "127.0.0." + std::to_string(10 + i)));
  }
  for (auto& guesser : guessers)
    ASSERT_FALSE(guesser->send(call_text("login", sign_in("ann@example.com", "wrong-pass"))));
  int checked = 0, throttled = 0;
  for (auto& guesser : guessers) {
    Response response;
    ASSERT_FALSE(guesser->receive(response));
    if (has_status(response, vorn::status::wrong_credentials)) ++checked;
    if (response.result_int() == 429u) ++throttled;
  }
  EXPECT_EQ(checked, 10);
  EXPECT_EQ(throttled, 30);
}

// Two processes come up on a new, empty database, and their first requests both find it without
// tables: one makes them while the other waits for it, and neither fails for it.
TEST_F(ServiceTest, twoProcessesOnANewDatabaseBothMakeItReadyAndServe) {
  auto first = start();
  auto second = start();
  ASSERT_TRUE(first->listening() && second->listening());
  // Their first requests meet at the write lock, each having found no tables before it.
  DatabaseSession other(_database);
  ASSERT_TRUE(other.hold_write_lock());
  Client ann, bob;
  ASSERT_FALSE(ann.connect(first->port()));
  ASSERT_FALSE(bob.connect(second->port()));
  ASSERT_FALSE(ann.send(call_text("register", registration("ann@example.com"))));
  ASSERT_FALSE(bob.send(call_text("register", registration("bob@example.com"), other_device)));
  ASSERT_TRUE(eventually([&] { return other.waiting_for_a_lock() >= 2; }, "both wait for the write lock"));
  ASSERT_TRUE(other.release_write_lock());
  Response answer;
  ASSERT_FALSE(ann.receive(answer));
  EXPECT_TRUE(has_status(answer, 1)) << answer.result_int() << " " << answer.body() << first->errors();
  ASSERT_FALSE(bob.receive(answer));
  EXPECT_TRUE(has_status(answer, 1)) << answer.result_int() << " " << answer.body() << second->errors();
}

// Behind a balancer every user signs in from its address: sign-ins under way are not failures,
// so a burst of right passwords from one address is never refused, on one process or two.
TEST_F(ServiceTest, refusesNoneOfABurstOfRightPasswordsFromOneAddress) {
  auto first = start();
  auto second = start();
  ASSERT_TRUE(first->listening() && second->listening());
  ASSERT_TRUE(has_status(call(first->port(), call_text("register", registration("ann@example.com"))), 1));
  std::vector<std::unique_ptr<Client>> signing_in;
  std::vector<std::string> devices;
  for (int i = 0; i < 30; ++i) {
    signing_in.push_back(std::make_unique<Client>());
    ASSERT_FALSE(signing_in.back()->connect((i % 2 ? first : second)->port(), "127.0.0.9"));
    devices.push_back("8f0e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a" + std::to_string(10 + i));
  }
  for (int i = 0; i < 30; ++i)
    ASSERT_FALSE(signing_in[i]->send(
        call_text("login", sign_in("ann@example.com", "right-pass"), devices[i].c_str())));
  int signed_in = 0;
  for (auto& client : signing_in) {
    Response response;
    ASSERT_FALSE(client->receive(response));
    EXPECT_TRUE(has_status(response, 1)) << response.result_int() << " " << response.body();
    signed_in += has_status(response, 1) ? 1 : 0;
  }
  EXPECT_EQ(signed_in, 30);
}

}  // namespace
}  // namespace service_test
