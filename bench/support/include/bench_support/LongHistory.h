#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace test_desktop {
class RunningProgram;
}

namespace bench_support {

// One account of the long-history service.
struct LongHistoryPerson {
  std::uint32_t id = 0;
  QString email;
  QString password;
  QString fullname;
};

// A service (PELORIN_SERVICE_DIR) where one account holds a long history: 50,000 transfers with
// 5,000 people, made through the core's public calls (sends between signed-in states; the people
// and the transfers' last statuses through its testing interface). It is made the first time a
// benchmark asks for it (a few minutes) and kept in the build folder (`bench-fixtures/`), so only
// the first run pays; each run works on a copy of the kept folder, so what a run does (sign-ins,
// devices, deletions) never reaches the next one.
//
// The history: the user sends to every person and receives from some of them; one person, the
// conversation peer, shares 5,000 transfers with the user, both ways, for scrolling a long
// conversation. Every transfer has ended (most finished; some cancelled, rejected or failed), so
// a state that signs in finds no data to move. The same service holds an account with no
// transfer, to compare with in the same run.
//
// Link Pelorin::bench_history.
class LongHistory {
 public:
  static constexpr int kTransfers = 50000;
  static constexpr int kPeople = 5000;
  static constexpr int kConversation = 5000;

  // Copies the kept service (made first when missing) into `service_folder`, replacing what it
  // held. Nothing, with the reason in `error`, when it cannot be made or copied.
  static std::optional<LongHistory> prepare(QString const& service_folder, QString* error = nullptr);

  QString const& serviceFolder() const { return service_folder_; }
  // The account with the long history.
  LongHistoryPerson const& user() const { return user_; }
  // The person who shares kConversation transfers with user().
  LongHistoryPerson const& conversationPeer() const { return peer_; }
  // An account on the same service with no transfer and no contact.
  LongHistoryPerson const& emptyUser() const { return empty_; }

  // Stores `who` in `program`'s home as a user who signed in before and answered the one-time
  // questions (first launch, the address book), so the program signs in by itself at its start and
  // shows nothing but its icon. `program` must use serviceFolder() as its service folder; the
  // harness's keyring must run. False with the reason in `error`.
  bool storeAccount(test_desktop::RunningProgram& program, LongHistoryPerson const& who,
                    QString* error = nullptr) const;

 private:
  QString service_folder_;
  LongHistoryPerson user_;
  LongHistoryPerson peer_;
  LongHistoryPerson empty_;
};

}  // namespace bench_support
