/*
 * Builds what the core tests run on: temporary folders, clients that record what they hear, and a
 * service set up through environment variables. A Client hooks callbacks onto its state when
 * constructed; they append to one Heard under a mutex, and tests read it back as copies. Tests
 * drive clients with poll or poll_until, then inspect the records. ServiceTest owns the clients
 * and frees them before it clears the environment and drops the database.
 */
#include "Fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace vorn_test {

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the template has to be a writable string
  // rather than a literal.
  std::string base = (fs::temp_directory_path() / "vorn-test-XXXXXX").string();
  char* made = ::mkdtemp(base.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path = made;
}

TempDir::~TempDir() {
  std::error_code error;
  // Gives the owner back full rights on the top folder, in case a test took them away, since its
  // entries could not be removed otherwise. The error_code overloads keep the destructor from
  // throwing on file system errors.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path, error);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(fs::path const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(fs::path const& path, std::string const& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// The standard fixes the sequence of mt19937, so equal size and seed give equal bytes on any
// platform. Only the low eight bits of each draw are used.
std::string pattern(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

Client::Client(fs::path const& root, std::string const& name)
    : _persistent(root / name / "persistent"), _downloads(root / name / "downloads") {
  fs::create_directories(_persistent);
  fs::create_directories(_downloads);
  _state = vorn_new(true, _downloads.string(), _persistent.string(), (root / name / "cache").string(), true,
                    524288000);
  // Takes the mutex itself, and std::mutex is not recursive, so the callbacks below call it before
  // they lock. They hold it by copy because this local is gone once the constructor returns.
  auto record = [this](std::string const& line) {
    std::lock_guard lock(_mutex);
    _heard.events.push_back(line);
  };
  vorn_connection_callback(_state, [=](bool connected, bool trying, std::string const& error) {
    record("connection " + std::to_string(connected) + " " + std::to_string(trying) + " " + error);
  });
  vorn_peer_transaction_callback(_state, [this, record](surface::vorn::PeerTransaction const& t) {
    record("peer " + std::to_string(t.id) + " " + std::to_string(t.status));
    // The handler is copied under the lock and run after it is released, so it can call heard(),
    // last_peer() or on_peer(), or cause another callback on this thread, without deadlock.
    std::function<void(surface::vorn::PeerTransaction const&)> handler;
    {
      std::lock_guard lock(_mutex);
      _heard.peers.push_back(t);
      handler = _on_peer;
    }
    if (handler) handler(t);
  });
  vorn_link_callback(_state, [this, record](surface::vorn::LinkTransaction const& t) {
    record("link " + std::to_string(t.id) + " " + std::to_string(t.status));
    std::lock_guard lock(_mutex);
    _heard.links.push_back(t);
  });
  vorn_update_user_callback(_state, [this, record](surface::vorn::User const& u) {
    record("user " + std::to_string(u.id));
    std::lock_guard lock(_mutex);
    _heard.users.push_back(u);
  });
  vorn_user_status_callback(_state, [=](uint32_t id, bool online) {
    record("status " + std::to_string(id) + " " + std::to_string(online));
  });
  vorn_deleted_favorite_callback(_state,
                                 [=](uint32_t id) { record("deleted_favorite " + std::to_string(id)); });
  vorn_deleted_swagger_callback(_state,
                                [=](uint32_t id) { record("deleted_swagger " + std::to_string(id)); });
  vorn_avatar_available_callback(_state, [this, record](uint32_t id) {
    record("avatar " + std::to_string(id));
    std::lock_guard lock(_mutex);
    _heard.avatars.push_back(id);
  });
  vorn_ghost_code_used_callback(_state,
                                [=](std::string const& code, bool success, std::string const& reason) {
                                  record("ghost_code " + code + " " + std::to_string(success) + " " + reason);
                                });
  vorn_contact_joined_callback(_state, [this, record](uint32_t id, std::string const& contact) {
    record("contact_joined " + std::to_string(id) + " " + contact);
    std::lock_guard lock(_mutex);
    _heard.contacts_joined.emplace_back(id, contact);
  });
  vorn_external_accounts_changed_callback(
      _state,
      [this, record](std::vector<std::shared_ptr<pelorin::kestrums::meta::ExternalAccount const>> list) {
        record("external_accounts " + std::to_string(list.size()));
        std::vector<pelorin::kestrums::meta::ExternalAccount> copy;
        // Copies the accounts themselves, so the record does not depend on the shared objects in
        // the list.
        for (auto const& account : list) copy.push_back(*account);
        std::lock_guard lock(_mutex);
        _heard.external_accounts.push_back(copy);
      });
  vorn_account_changed_callback(_state, [this, record](pelorin::kestrums::meta::Account const& account) {
    record("account");
    std::lock_guard lock(_mutex);
    _heard.accounts.push_back(account);
  });
  vorn_critical_callback(_state, [=] { record("critical"); });
}

// Runs before the members are destroyed, so the mutex and records the callbacks use still exist
// while the state is freed.
Client::~Client() { vorn_free(_state); }

vorn_Status Client::register_account(std::string const& fullname, std::string const& email,
                                     std::string const& password) {
  return vorn_register(_state, fullname, email, password, {}, {}, {}, {}, {});
}

vorn_Status Client::login(std::string const& email, std::string const& password) {
  return vorn_login(_state, email, password, {}, {}, {}, {}, {});
}

void Client::poll(int times) {
  for (int i = 0; i < times; ++i) vorn_poll(_state);
}

bool Client::poll_until(std::function<bool()> const& done, std::vector<Client*> const& others, int limit) {
  // Sums the service polls of this client and the others, so a round in which none of them asked
  // the service shows as an unchanged count.
  auto asked = [&] {
    uint64_t count = vorn::testing::service_polls(_state);
    for (Client* other : others) count += vorn::testing::service_polls(other->state());
    return count;
  };
  // The predicate is tested before each round and once more after the last, so a limit of 0 still
  // tests it once. It runs without the mutex held and may call heard(). If all 500 default rounds
  // are idle with push connected, the 10 ms sleeps alone add up to about 5 seconds.
  for (int i = 0; i < limit; ++i) {
    if (done()) return true;
    uint64_t const before = asked();
    poll();
    for (Client* other : others) other->poll();
    // States in network mode that hear the service's notices ask it only when told: what another
    // state did reaches them over the network, a moment later.
    if (asked() == before && vorn::testing::push_connected(_state))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

Heard Client::heard() const {
  std::lock_guard lock(_mutex);
  return _heard;
}

// Clears the records only; a handler set with on_peer stays in place.
void Client::forget() {
  std::lock_guard lock(_mutex);
  _heard = Heard{};
}

// Searches from the back, so if transfer 12 was heard with status 1 and later 5, the record with 5
// is returned. After forget() nothing is found until a callback brings the transfer again.
std::optional<surface::vorn::PeerTransaction> Client::last_peer(uint32_t id) const {
  std::lock_guard lock(_mutex);
  for (auto it = _heard.peers.rbegin(); it != _heard.peers.rend(); ++it) {
    if (it->id == id) return *it;
  }
  return std::nullopt;
}

std::optional<surface::vorn::LinkTransaction> Client::last_link(uint32_t id) const {
  std::lock_guard lock(_mutex);
  for (auto it = _heard.links.rbegin(); it != _heard.links.rend(); ++it) {
    if (it->id == id) return *it;
  }
  return std::nullopt;
}

// Replaces the previous handler; an empty function turns it off, since the callback tests it
// before the call.
void Client::on_peer(std::function<void(surface::vorn::PeerTransaction const&)> handler) {
  std::lock_guard lock(_mutex);
  _on_peer = std::move(handler);
}

void ServiceTest::SetUp() {
  ::setenv("PELORIN_SERVICE_DIR", service().c_str(), 1);
  if (test_postgres::testing_postgresql()) {
    // Stays empty on SQLite, which is how TearDown and store() tell the two stores apart.
    _database = test_postgres::Cluster::shared().create_database();
    ::setenv("PELORIN_SERVICE_DATABASE", _database.c_str(), 1);
  }
}

void ServiceTest::TearDown() {
  // The states go first, while their database still exists: PostgreSQL refuses a plain drop while
  // sessions are connected.
  _clients.clear();
  ::unsetenv("PELORIN_SERVICE_DIR");
  if (!_database.empty()) {
    ::unsetenv("PELORIN_SERVICE_DATABASE");
    test_postgres::Cluster::shared().drop_database(_database);
  }
}

std::unique_ptr<vorn::detail::Connection> ServiceTest::store() const {
  if (!_database.empty()) return vorn::detail::open_postgresql(_database);
  // SQLite can create the database file but not its folder, which may not exist yet if no client
  // has run.
  fs::create_directories(service());
  return vorn::detail::open_sqlite((service() / "service.db").string());
}

Client& ServiceTest::client(std::string const& name) {
  // Held by pointer so that references returned earlier stay valid when the vector grows.
  _clients.push_back(std::make_unique<Client>(_root.path, name));
  return *_clients.back();
}

std::pair<Client*, Client*> ServiceTest::two_users() {
  Client& ann = client("ann");
  Client& bob = client("bob");
  EXPECT_EQ(ann.register_account("Ann Archer", "ann@example.com"), 1);
  EXPECT_EQ(bob.register_account("Bob Baker", "bob@example.com"), 1);
  EXPECT_EQ(vorn::testing::add_contact(ann.state(), ann.id(), bob.id()), 1);
  // Lets both hear about the new contact, then forgets it, so the test starts with empty records.
  ann.poll();
  bob.poll();
  ann.forget();
  bob.forget();
  return {&ann, &bob};
}

}  // namespace vorn_test
