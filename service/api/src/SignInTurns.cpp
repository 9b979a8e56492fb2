// The sign-in attempts' turns and failures, counted in the service's database.

#include "SignInTurns.h"

#include "Crypto.h"

#include <vorn/status.h>

#include <chrono>

namespace vorn::service::hosting {

using namespace vorn::detail;

namespace {

// What the failures and the attempts under way of `keys` leave an attempt made `now`.
SignInTurn sign_in_turn(Connection& connection, std::vector<std::string> const& keys, double now) {
  SignInTurn turn = SignInTurn::taken;
  for (std::string const& key : keys) {
    // The first sum counts failures only, the second both failures and attempts under way. With 7
    // failures and 3 pending rows they are 7 and 10, which gives `later`; 10 failures give
    // `refused`.
    Statement count(
        connection,
        "SELECT COALESCE(SUM(1 - pending), 0), COUNT(*) FROM sign_in_failures WHERE key_digest = ? "
        "AND ((pending = 0 AND at > ?) OR (pending = 1 AND at > ?))");
    if (!count.with(sha256_hex(key), now - sign_in_window_seconds, now - sign_in_attempt_seconds).step())
      continue;
    if (count.i64(0) >= failed_sign_ins_allowed) return SignInTurn::refused;
    // Only remembered, not returned, because a key further on may still be refused, and that
    // outweighs waiting.
    if (count.i64(1) >= failed_sign_ins_allowed) turn = SignInTurn::later;
  }
  return turn;
}

}  // namespace

SignInTurn take_sign_in_attempt(Connection& connection, std::vector<std::string> const& keys,
                                std::string const& attempt, double now) {
  // Looked at first without the write lock, so that the attempts waiting for their turn do not
  // queue on it each time they look again.
  {
    ReadTransaction reading(connection);
    if (SignInTurn const seen = sign_in_turn(connection, keys, now); seen != SignInTurn::taken) return seen;
  }
  WriteTransaction transaction(connection);
  // Clears the expired rows of every key, not just these. Its bounds mirror the count's: a row
  // exactly at the limit is deleted here and not counted there.
  Statement(connection,
            "DELETE FROM sign_in_failures WHERE (pending = 0 AND at <= ?) OR (pending = 1 AND at <= ?)")
      .with(now - sign_in_window_seconds, now - sign_in_attempt_seconds)
      .run();
  // Counted again under the write lock, since other attempts may have taken the remaining room
  // after the first look.
  SignInTurn const turn = sign_in_turn(connection, keys, now);
  if (turn == SignInTurn::taken)
    for (std::string const& key : keys)
      Statement(connection,
                "INSERT INTO sign_in_failures (key_digest, at, pending, attempt) VALUES (?, ?, 1, ?)")
          .with(sha256_hex(key), now, attempt)
          .run();
  // Committed even when no turn was taken, so the removal of expired rows stays.
  transaction.commit();
  return turn;
}

void settle_sign_in_attempt(Connection& connection, std::vector<std::string> const& keys,
                            std::string const& attempt, bool refused, double now) {
  WriteTransaction transaction(connection);
  // One attempt has a row for each of its keys, and its id removes them all, so ids must differ
  // between attempts under way. If the rows have already expired, nothing is deleted and a refusal
  // is still recorded below.
  Statement(connection, "DELETE FROM sign_in_failures WHERE attempt = ?").with(attempt).run();
  if (refused)
    for (std::string const& key : keys)
      Statement(connection, "INSERT INTO sign_in_failures (key_digest, at) VALUES (?, ?)")
          .with(sha256_hex(key), now)
          .run();
  transaction.commit();
}

void SignInTurns::settled() {
  {
    std::lock_guard lock(_mutex);
    ++_settled;
  }
  _changed.notify_all();
}

void SignInTurns::wait() {
  std::unique_lock lock(_mutex);
  // Only a settlement after this point ends the wait early. One that came just before is missed,
  // and the 50 ms limit covers it, as it does attempts settled in other processes.
  uint64_t const seen = _settled;
  _changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return _settled != seen; });
}

bool refused_by_credentials(vorn_Status status) {
  return status == vorn::status::wrong_credentials || status == vorn::status::facebook_refused;
}

}  // namespace vorn::service::hosting
