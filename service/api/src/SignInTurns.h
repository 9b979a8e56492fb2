#pragma once

// Failed sign-ins in the last window, per key (an address, or a client address). They live in the
// database, so every service process on it counts the same failures; the keys are kept as digests.
//
// Only refusals count, but the password checks of attempts made at once must not pass the limit on
// one reading either: each attempt is kept beside the failures while it is under way (`pending`),
// so that the failures and the attempts under way together never pass the limit. An attempt that
// would pass it waits for the ones under way to end (or for their process to go): those that end
// refused fill the limit, and the rest make room. So a guesser's burst gets at most the limit's
// password checks, and an honest user's sign-ins, however many at once, are only delayed.

#include "Database.h"

#include <vorn/records.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::service::hosting {

// Sign-in attempts that failed, per address and per client address, before more are refused for a
// while.
constexpr int failed_sign_ins_allowed = 10;
constexpr double sign_in_window_seconds = 300;
// An attempt under way is taken back after this long at most: its process may have ended with it.
constexpr double sign_in_attempt_seconds = 60;
// How long an attempt waits for its turn before it is answered "busy".
constexpr double sign_in_turn_seconds = 30;

enum class SignInTurn { taken, refused, later };

// Counts the attempt `attempt` under way for every key, unless their failures reach the limit
// (refused) or their failures and attempts under way do (later). In the one write transaction
// that reads the count: every writer of the store waits for it, in every process.
SignInTurn take_sign_in_attempt(vorn::detail::Connection& connection, std::vector<std::string> const& keys,
                                std::string const& attempt, double now);

// Ends the attempt under way: a refusal (`refused`) stays as a failure of its keys from `now`,
// anything else leaves nothing.
void settle_sign_in_attempt(vorn::detail::Connection& connection, std::vector<std::string> const& keys,
                            std::string const& attempt, bool refused, double now);

// Wakes the attempts of this process that wait for their turn when one of its attempts ends;
// those of other processes are looked for again every little while.
class SignInTurns {
 public:
  void settled();
  // Waits until an attempt of this process ends, or a little while.
  void wait();

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  uint64_t _settled = 0;
};

// The outcomes of a sign-in that are the user's refusal (a wrong password, an unknown address, a
// token its verifier refused): only these count as failed sign-ins, never a failure of the service.
bool refused_by_credentials(vorn_Status status);

}  // namespace vorn::service::hosting
