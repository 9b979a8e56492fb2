#pragma once

// A private PostgreSQL server for the tests of one test program: its own cluster in a temporary
// folder, reached only through a Unix socket there, started at first use and removed when the
// program ends. Run as root, the server runs as the unprivileged user `nobody` (PostgreSQL refuses
// root). Nothing outside the machine, and no server of the machine's, is touched.

#include <string>

namespace test_postgres {

// The store the tests of this run use: PELORIN_TEST_STORE=postgresql, or SQLite.
bool testing_postgresql();

class Cluster {
 public:
  // The program's cluster, started at the first call.
  static Cluster& shared();
  ~Cluster();
  Cluster(Cluster const&) = delete;
  Cluster& operator=(Cluster const&) = delete;

  // A new, empty database of its own; answers its libpq connection string.
  std::string create_database();
  // Drops a database made by create_database, ending its connections.
  void drop_database(std::string const& connection_string);
  // The connection string of a database that does not exist (yet): as a server that cannot be
  // reached, until create_database_named() makes it.
  std::string connection_string(std::string const& database) const;
  void create_database_named(std::string const& database);

  // Stops the server (its connections end) and starts it again, for the tests of a store that
  // goes away and comes back.
  void stop();
  void start();

 private:
  Cluster();
  void run_as_owner(std::initializer_list<std::string> command) const;
  void administer(std::string const& sql) const;

  std::string _folder;  // the cluster's data, its socket and its log
  unsigned _uid = 0;    // the server's owner when the tests run as root
  unsigned _gid = 0;
  bool _as_nobody = false;
  int _databases = 0;
};

}  // namespace test_postgres
