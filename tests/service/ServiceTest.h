#pragma once

// What the tests of the real pelorin-service program share: a fixture that starts it on a database
// of its own, requests as programs send them, and another session of its database.

#include "Client.h"

#include <test_postgres/Cluster.h>
#include <test_service/ServiceProcess.h>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace service_test {

using test_service::ServiceProcess;
namespace fs = std::filesystem;

// Each test's own database on the shared cluster and its own folder, and the real program on them.
class ServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string folder = (fs::temp_directory_path() / "pelorin-service-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    _folder = folder;
    _database = test_postgres::Cluster::shared().create_database();
  }
  void TearDown() override { fs::remove_all(_folder); }

  fs::path data_folder() const { return _folder / "data"; }

  std::vector<std::string> arguments(std::vector<std::string> more = {}) const {
    std::vector<std::string> words{"--database",           _database,  "--data-folder",
                                   data_folder().string(), "--listen", "127.0.0.1:0"};
    words.insert(words.end(), more.begin(), more.end());
    return words;
  }

  // A started service; the test fails at once if it does not listen.
  std::unique_ptr<ServiceProcess> start(std::vector<std::string> more = {}) {
    auto service = std::make_unique<ServiceProcess>(arguments(std::move(more)));
    EXPECT_TRUE(service->listening()) << "the service did not start: " << service->errors();
    return service;
  }

  static void expect_clean_stop(ServiceProcess& service) {
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(), 0) << service.errors();
    EXPECT_NE(service.errors().find("stopped"), std::string::npos) << service.errors();
  }

  static void expect_health(Client& client) {
    Response response;
    ASSERT_FALSE(client.request("GET", "/v1/health", response));
    EXPECT_EQ(response.result_int(), 200u);
    EXPECT_EQ(response[boost::beast::http::field::cache_control], "no-store");
  }

  fs::path _folder;
  std::string _database;
};

// Waits for a condition outside the test's control (the service, a socket), looking every few ms.
testing::AssertionResult eventually(std::function<bool()> const& condition, std::string_view what);
// The service's log is written by a thread of its own: a line shows up a moment after its event.
testing::AssertionResult logged(ServiceProcess const& service, std::string const& text);

// Device ids as programs send them.
inline constexpr char const* test_device = "8f0e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b";
inline constexpr char const* other_device = "1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5";

// A call as a program sends it: its JSON body and a device id.
std::string call_text(std::string const& call, std::string const& body, char const* device = test_device);
// A call (or, with `target`, another request) of the signed-in test device, with its session.
std::string session_call_text(std::string const& call, std::string const& body, std::string const& session,
                              std::string const& target = {}, char const* device = test_device);
std::string registration(std::string const& email, std::string const& password = "right-pass");
std::string sign_in(std::string const& email, std::string const& password);
bool has_status(Response const& response, int status);
// A call on a connection of its own, and its answer.
Response call(unsigned short port, std::string const& text, std::string const& from = {});
// Registers ann on the test device: her session, "" when the service refused.
std::string register_ann(unsigned short port);
// A health check on a connection of its own; says whether it was answered 200.
bool healthy(unsigned short port);

// Another session of the service's database, as an administrator's or a second program's would be.
class DatabaseSession {
 public:
  explicit DatabaseSession(std::string const& database) : _connection(PQconnectdb(database.c_str())) {}
  ~DatabaseSession() { PQfinish(_connection); }
  DatabaseSession(DatabaseSession const&) = delete;
  DatabaseSession& operator=(DatabaseSession const&) = delete;

  // Runs statements; says whether they succeeded.
  testing::AssertionResult run(std::string const& sql);
  // Takes the write lock that every writer of every service process waits for, until release().
  testing::AssertionResult hold_write_lock();
  testing::AssertionResult release_write_lock() { return run("COMMIT"); }
  // How many other sessions wait for an advisory lock.
  int waiting_for_a_lock();
  // The first column of the first row of a query, as a number; -1 when there is none.
  double number(std::string const& sql);

 private:
  PGconn* _connection;
};

// The order in which answers come: each of `clients`' read by a thread of its own, numbered
// together with the answers that the test reads itself and counts (next()).
class AnswerOrder {
 public:
  explicit AnswerOrder(std::vector<std::unique_ptr<Client>>& clients);
  ~AnswerOrder() { join(); }
  AnswerOrder(AnswerOrder const&) = delete;
  AnswerOrder& operator=(AnswerOrder const&) = delete;

  // The place of an answer the test read itself.
  int next() { return _answers++; }
  // The places of the clients' answers (-1: none came), once every one has come.
  std::vector<int> const& all() {
    join();
    return _order;
  }

 private:
  void join();

  std::atomic<int> _answers = 0;
  std::vector<int> _order;
  std::vector<std::thread> _readers;
};

}  // namespace service_test
