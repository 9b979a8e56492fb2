#pragma once

// A service folder of its own for each test, and clients (states) on it that
// record what their callbacks hear.

#include "Database.h"

#include <vorn/testing.h>
#include <vorn/vorn.h>

#include <gtest/gtest.h>
#include <test_postgres/Cluster.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace vorn_test {

namespace fs = std::filesystem;

// A folder removed at the end of the test.
struct TempDir {
  TempDir();
  ~TempDir();
  fs::path path;
};

std::string read_file(fs::path const& path);
void write_file(fs::path const& path, std::string const& content);
// Deterministic bytes of the given size.
std::string pattern(std::size_t size, unsigned seed = 1);

// What the callbacks of one state heard, in order.
struct Heard {
  std::vector<std::string> events;  // "connection 1 0 ", "peer 12 5", ...
  std::vector<surface::vorn::PeerTransaction> peers;
  std::vector<surface::vorn::LinkTransaction> links;
  std::vector<surface::vorn::User> users;
  std::vector<pelorin::kestrums::meta::Account> accounts;
  std::vector<std::vector<pelorin::kestrums::meta::ExternalAccount>> external_accounts;
  std::vector<std::pair<uint32_t, std::string>> contacts_joined;
  std::vector<uint32_t> avatars;
};

// One state of the program: its own persistent and download folders.
class Client {
 public:
  explicit Client(fs::path const& root, std::string const& name);
  ~Client();
  Client(Client const&) = delete;
  Client& operator=(Client const&) = delete;

  vorn_State* state() const { return _state; }
  fs::path const& downloads() const { return _downloads; }
  fs::path const& persistent() const { return _persistent; }

  vorn_Status register_account(std::string const& fullname, std::string const& email,
                               std::string const& password = "secret-pass");
  vorn_Status login(std::string const& email, std::string const& password = "secret-pass");
  uint32_t id() const { return vorn_self_id(_state); }

  void poll(int times = 1);
  // Polls (this and the others given) until the predicate holds; false after
  // `limit` rounds.
  bool poll_until(std::function<bool()> const& done, std::vector<Client*> const& others = {},
                  int limit = 500);

  Heard heard() const;
  void forget();
  // The last record the callbacks brought for a transfer, if any.
  std::optional<surface::vorn::PeerTransaction> last_peer(uint32_t id) const;
  std::optional<surface::vorn::LinkTransaction> last_link(uint32_t id) const;
  // A handler run inside the peer callback, to test calls back into the core.
  void on_peer(std::function<void(surface::vorn::PeerTransaction const&)> handler);

 private:
  vorn_State* _state = nullptr;
  fs::path _persistent;
  fs::path _downloads;
  mutable std::mutex _mutex;
  Heard _heard;
  std::function<void(surface::vorn::PeerTransaction const&)> _on_peer;
};

// Sets PELORIN_SERVICE_DIR to a fresh folder for the test, and, when the run tests the PostgreSQL
// store, PELORIN_SERVICE_DATABASE to a fresh database of the program's private cluster.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Client& client(std::string const& name);
  fs::path service() const { return _root.path / "service"; }
  fs::path root() const { return _root.path; }
  // Two signed-in clients, "ann" and "bob", each other's contacts.
  std::pair<Client*, Client*> two_users();

  // The store's connection string, empty on SQLite.
  std::string const& database() const { return _database; }
  // A connection of the test's own to the store under test, as it is (nothing migrated), to look at
  // or tamper with the records the way another client or an older version could.
  std::unique_ptr<vorn::detail::Connection> store() const;

  TempDir _root;
  std::vector<std::unique_ptr<Client>> _clients;
  std::string _database;
};

// Tests of what only the SQLite store has (its file, its library) skip on PostgreSQL.
#define VORN_SQLITE_ONLY()                                                        \
  do {                                                                            \
    if (test_postgres::testing_postgresql()) GTEST_SKIP() << "SQLite store only"; \
  } while (false)

}  // namespace vorn_test
