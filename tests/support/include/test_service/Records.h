#pragma once

// The network service's records, read beside it by a test with libpq: what a transfer's status
// is, how far its data came, which transfer a user sent last.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;

namespace test_service {

class Records {
 public:
  // Transfer statuses as the service records them.
  static constexpr int kWaitingAccept = 2;
  static constexpr int kWaitingData = 3;
  static constexpr int kFinished = 7;
  static constexpr int kCanceled = 9;
  static constexpr int kRejected = 10;
  static constexpr int kPaused = 12;

  // A libpq connection string of the service's database.
  explicit Records(std::string const& connection);
  ~Records();
  Records(Records const&) = delete;
  Records& operator=(Records const&) = delete;

  // The first column of the first row of `sql` with its $1, $2... bound to `values`; nullopt
  // when there is no row or the query fails (the database away, for one).
  std::optional<std::string> value(char const* sql, std::vector<std::string> const& values = {});
  std::optional<int> status(std::uint32_t transfer);
  // The bytes of the transfer's data the sender uploaded and the recipient downloaded.
  std::optional<std::int64_t> uploaded(std::uint32_t transfer);
  std::optional<std::int64_t> downloaded(std::uint32_t transfer);
  // The newest transfer the user sent (0: none).
  std::uint32_t newestSent(std::uint32_t sender);

 private:
  pg_conn* db_;
};

}  // namespace test_service
