#include <bench_support/LongHistory.h>

#include <test_desktop/RunningProgram.h>

#include <PelorinApp/PAAddressBookSettings.h>
#include <PelorinApp/PAUserPrefs.h>

#include <traxa/Transaction.h>
#include <vorn/testing.h>
#include <vorn/vorn.h>

#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace bench_support {

namespace {

namespace fs = std::filesystem;
using Status = pelorin::kestrums::Transaction::Status;

// Raised when the recipe changes, so a kept service of an older recipe is made again.
constexpr char const* kHistoryVersion = "long-history-2";
// People who send to the user (the conversation peer aside), each kHistoryIncomingEach times.
constexpr int kHistorySenders = 250;
constexpr int kHistoryIncomingEach = 10;
// Source files the transfers name (one to three each).
constexpr int kHistorySources = 240;

constexpr std::array<char const*, 50> kFirstNames = {
    "Ada",  "Ben",   "Cleo",  "Dario", "Edda", "Finn",  "Greta", "Hugo",  "Ines",  "Jonas",
    "Kaia", "Lars",  "Mila",  "Nico",  "Olga", "Pavel", "Quinn", "Rosa",  "Sami",  "Tilde",
    "Uma",  "Viggo", "Wanda", "Xavi",  "Yara", "Zeno",  "Alma",  "Bruno", "Carla", "Dag",
    "Elin", "Felix", "Gaia",  "Hanna", "Ivo",  "Jule",  "Kemal", "Lena",  "Malte", "Nora",
    "Otto", "Pia",   "Rune",  "Sofia", "Timo", "Ulla",  "Vera",  "Wim",   "Ylva",  "Zora"};
constexpr std::array<char const*, 100> kLastNames = {
    "Abel",   "Baker",  "Castro", "Dahl",   "Eriksen", "Fischer", "Garcia", "Hale",   "Ibsen",  "Jansen",
    "Kowal",  "Lund",   "Moreau", "Novak",  "Olsen",   "Petrov",  "Quist",  "Reyes",  "Sato",   "Tanaka",
    "Ulrich", "Varga",  "Weber",  "Xu",     "Young",   "Zimmer",  "Amari",  "Berg",   "Costa",  "Dorn",
    "Engel",  "Falk",   "Grimm",  "Holm",   "Iversen", "Jovic",   "Keller", "Larsen", "Meyer",  "Nagy",
    "Ortiz",  "Pohl",   "Rossi",  "Stein",  "Thorne",  "Unger",   "Vogel",  "Wolff",  "Yilmaz", "Zeller",
    "Aalto",  "Bauer",  "Carver", "Dunn",   "Ekberg",  "Frost",   "Gruber", "Hart",   "Ismail", "Jensen",
    "Krause", "Lopez",  "Marsh",  "Nilsen", "Oakes",   "Palmer",  "Rahman", "Silva",  "Torres", "Urban",
    "Vance",  "Wagner", "Yates",  "Zhou",   "Adler",   "Brandt",  "Cole",   "Diaz",   "Ellis",  "Ford",
    "Gray",   "Hayes",  "Ivanov", "Joshi",  "Kim",     "Lange",   "Moss",   "Nash",   "Otero",  "Price",
    "Ruiz",   "Shaw",   "Tran",   "Ueda",   "Voss",    "Walsh",   "Yoon",   "Zamora", "Ahn",    "Blake"};
constexpr std::array<char const*, 12> kSourceNames = {
    "IMG_%04d.jpg",     "Screenshot %04d.png", "report-%04d.pdf", "holiday-%04d.mov",
    "notes %04d.txt",   "invoice-%04d.pdf",    "draft %04d.docx", "sketch-%04d.svg",
    "budget %04d.xlsx", "track-%04d.mp3",      "slides-%04d.key", "scan %04d.tiff"};

// Where the kept services live: the build folder's bench-fixtures/.
fs::path keptRoot() { return fs::path(PELORIN_BENCH_FIXTURES) / kHistoryVersion; }

QString fromStd(std::string const& text) { return QString::fromStdString(text); }

LongHistoryPerson personNumber(int n) {
  LongHistoryPerson person;
  std::string const first = kFirstNames[static_cast<size_t>(n) % kFirstNames.size()];
  std::string const last = kLastNames[static_cast<size_t>(n) / kFirstNames.size() % kLastNames.size()];
  person.fullname = fromStd(first + " " + last);
  person.email = fromStd(first + "." + last + "@example.org").toLower();
  person.password = QStringLiteral("history-person");
  return person;
}

// Sets PELORIN_SERVICE_DIR for as long as it lives, then puts the old value back.
class ServiceFolderSetting {
 public:
  explicit ServiceFolderSetting(fs::path const& folder) {
    if (char const* old = std::getenv("PELORIN_SERVICE_DIR")) old_ = old;
    ::setenv("PELORIN_SERVICE_DIR", folder.c_str(), 1);
  }
  ~ServiceFolderSetting() {
    if (old_)
      ::setenv("PELORIN_SERVICE_DIR", old_->c_str(), 1);
    else
      ::unsetenv("PELORIN_SERVICE_DIR");
  }
  ServiceFolderSetting(ServiceFolderSetting const&) = delete;
  ServiceFolderSetting& operator=(ServiceFolderSetting const&) = delete;

 private:
  std::optional<std::string> old_;
};

// A state of its own device (persistent folder) under `root`.
vorn_State* newState(fs::path const& root, std::string const& name) {
  fs::create_directories(root / "states" / name / "downloads");
  return vorn_new(true, (root / "states" / name / "downloads").string(), (root / "states" / name).string(),
                  "", true, 524288000);
}

bool login(vorn_State* state, LongHistoryPerson const& who) {
  return vorn_login(state, who.email.toStdString(), who.password.toStdString(), {}, {}, {}, {}, {}) == 1;
}

// The files a transfer names: one, sometimes two or three, of the sources.
std::vector<std::string> filesFor(std::vector<std::string> const& sources, int n) {
  std::vector<std::string> files{sources[static_cast<size_t>(n * 7) % sources.size()]};
  if (n % 5 == 0) files.push_back(sources[static_cast<size_t>(n * 7 + 1) % sources.size()]);
  if (n % 11 == 0) files.push_back(sources[static_cast<size_t>(n * 7 + 2) % sources.size()]);
  return files;
}

std::string messageFor(int n) {
  return n % 9 == 0 ? "here you go, number " + std::to_string(n) : std::string();
}

// Folds the service's write-ahead log back into its database and empties it. Made this fast, the
// log outgrows the core's own checkpoints, and each write then spends most of its time looking
// pages up in it.
void foldLog(fs::path const& service) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((service / "service.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}

// Leaves the service as the states of a long-used account would have: every ended transfer's
// leftovers cleaned up (a poll cleans a batch of them) and the day's events read and swept away
// (the sweep removes those older than a day: the state's clock moves two days on for it).
// Otherwise the program's polls would spend their first minutes doing that work.
void settle(vorn_State* state, fs::path const& service) {
  auto uncleaned = [&service] {
    sqlite3* db = nullptr;
    std::int64_t count = -1;
    if (sqlite3_open_v2((service / "service.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* query = nullptr;
      sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM transfers WHERE cleaned < 3", -1, &query, nullptr);
      if (query && sqlite3_step(query) == SQLITE_ROW) count = sqlite3_column_int64(query, 0);
      sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return count;
  };
  for (int polls = 0; polls < 2 * LongHistory::kTransfers / 100; ++polls) {
    vorn_poll(state);
    if (polls % 50 == 49) {
      foldLog(service);
      if (uncleaned() == 0) break;
    }
  }
  vorn::testing::advance_clock(state, std::chrono::hours(48));
  vorn_poll(state);
}

// How a transfer ended: most finished, some cancelled, rejected or failed.
int32_t endingFor(int n) {
  switch (n % 25) {
    case 3:
      return Status::canceled;
    case 8:
      return Status::rejected;
    case 17:
      return Status::failed;
    default:
      return Status::finished;
  }
}

// Makes the service in `root` (a fresh folder); the three accounts' ids in `ids`.
bool makeHistory(fs::path const& root, std::array<std::uint32_t, 3>* ids, QString* error) {
  fs::path const service = root / "service";
  ServiceFolderSetting const setting(service);
  std::vector<std::string> sources;
  fs::create_directories(root / "sources");
  for (int i = 0; i < kHistorySources; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, kSourceNames[static_cast<size_t>(i) % kSourceNames.size()],
                  1000 + i * 37);
    fs::path const path = root / "sources" / name;
    std::ofstream(path) << std::string(static_cast<size_t>(100 + i * 13), 'x');
    sources.push_back(path.string());
  }

  LongHistoryPerson const user{0, QStringLiteral("history@example.org"), QStringLiteral("history-pass"),
                               QStringLiteral("Bea Fox")};
  vorn_State* owner = newState(root, "user");
  if (vorn_register(owner, user.fullname.toStdString(), user.email.toStdString(), user.password.toStdString(),
                    {}, {}, {}, {}, {}) != 1) {
    vorn_free(owner);
    if (error) *error = QStringLiteral("cannot register the long history's account");
    return false;
  }
  (*ids)[0] = vorn_self_id(owner);

  // The people, one at a time: each account's password is hashed with a memory-hard function
  // inside the service's write transaction, so a second thread would only wait for the first.
  std::vector<std::uint32_t> people(LongHistory::kPeople + 1, 0);
  for (int n = 0; n <= LongHistory::kPeople; ++n) {
    LongHistoryPerson const person =
        n == LongHistory::kPeople
            ? LongHistoryPerson{0, QStringLiteral("empty@example.org"), QStringLiteral("history-pass"),
                                QStringLiteral("Eli Moor")}
            : personNumber(n);
    vorn::testing::NewUser made;
    made.fullname = person.fullname.toStdString();
    made.email = person.email.toStdString();
    made.password = person.password.toStdString();
    people[static_cast<size_t>(n)] = vorn::testing::add_user(owner, made);
    if (people[static_cast<size_t>(n)] == 0) break;
  }
  for (std::uint32_t id : people) {
    if (id == 0) {
      vorn_free(owner);
      if (error) *error = QStringLiteral("cannot add the long history's people");
      return false;
    }
  }
  (*ids)[1] = people[0];
  (*ids)[2] = people[LongHistory::kPeople];

  // The transfers, in the order they happen: every tenth one is with the conversation peer, one
  // way or the other; the rest go from the user to the people in turn, or come from one of the
  // senders.
  vorn_State* peer = newState(root, "peer");
  vorn_State* other = newState(root, "other");
  if (!login(peer, personNumber(0))) {
    if (error) *error = QStringLiteral("the conversation peer cannot sign in");
    vorn_free(owner);
    vorn_free(peer);
    vorn_free(other);
    return false;
  }
  std::vector<std::pair<vorn_State*, std::uint32_t>> made;
  made.reserve(LongHistory::kTransfers);
  int const incoming = kHistorySenders * kHistoryIncomingEach;
  int const outgoing = LongHistory::kTransfers - LongHistory::kConversation - incoming;
  int sent_out = 0;
  int received = 0;
  int with_peer = 0;
  int signed_in_sender = -1;
  for (int n = 0; n < LongHistory::kTransfers; ++n) {
    std::uint32_t id = 0;
    vorn_State* by = owner;
    if (n % 10 == 0 && with_peer < LongHistory::kConversation) {
      by = with_peer % 2 == 0 ? owner : peer;
      id = vorn_send_files(by, with_peer % 2 == 0 ? people[0] : (*ids)[0], filesFor(sources, n),
                           messageFor(n));
      ++with_peer;
    } else if (sent_out < outgoing && (n % 10 != 5 || received >= incoming)) {
      std::uint32_t const to = people[1 + static_cast<size_t>(sent_out) % (LongHistory::kPeople - 1)];
      id = vorn_send_files(owner, to, filesFor(sources, n), messageFor(n));
      ++sent_out;
    } else {
      int const sender = 1 + received / kHistoryIncomingEach;
      if (sender != signed_in_sender) {
        if (signed_in_sender > 0) vorn_logout(other);
        if (!login(other, personNumber(sender))) break;
        signed_in_sender = sender;
      }
      by = other;
      id = vorn_send_files(other, (*ids)[0], filesFor(sources, n), messageFor(n));
      ++received;
    }
    if (id == 0) break;
    made.emplace_back(by, id);
    if (n % 1000 == 999) foldLog(service);
  }
  bool const all = made.size() == static_cast<size_t>(LongHistory::kTransfers);
  for (size_t i = 0; all && i < made.size(); ++i) {
    if (vorn::testing::set_transaction_status(owner, made[i].second, endingFor(static_cast<int>(i))) != 1) {
      made.clear();
    }
    if (i % 1000 == 999) foldLog(service);
  }
  bool const ended = all && !made.empty();
  vorn_free(other);
  vorn_free(peer);
  if (ended) settle(owner, service);
  vorn_free(owner);
  foldLog(service);
  if (!ended && error) *error = QStringLiteral("cannot make the long history's transfers");
  return ended;
}

// The kept service's accounts: "<user> <peer> <empty>" in `ids` once it is whole.
std::optional<std::array<std::uint32_t, 3>> keptIds(fs::path const& root) {
  std::ifstream in(root / "ids");
  std::array<std::uint32_t, 3> ids{};
  if (in >> ids[0] >> ids[1] >> ids[2]) return ids;
  return std::nullopt;
}

}  // namespace

std::optional<LongHistory> LongHistory::prepare(QString const& service_folder, QString* error) {
  fs::path const kept = keptRoot();
  auto ids = keptIds(kept);
  if (!ids) {
    // Made aside and renamed into place whole, so a run that stops half way leaves nothing behind
    // that looks kept, and two runs at once keep one.
    fs::create_directories(kept.parent_path());
    fs::path const making = kept.string() + ".making-" + std::to_string(::getpid());
    fs::remove_all(making);
    std::array<std::uint32_t, 3> made{};
    std::fprintf(stderr, "making the long history's service in %s (once; a few minutes)\n", kept.c_str());
    if (!makeHistory(making, &made, error)) return std::nullopt;
    fs::remove_all(making / "states");
    std::ofstream(making / "ids") << made[0] << ' ' << made[1] << ' ' << made[2] << '\n';
    std::error_code renamed;
    fs::rename(making, kept, renamed);
    if (renamed) fs::remove_all(making);
    ids = keptIds(kept);
    if (!ids) {
      if (error) *error = QStringLiteral("cannot keep the long history in %1").arg(fromStd(kept.string()));
      return std::nullopt;
    }
  }

  std::error_code failed;
  fs::path const target(service_folder.toStdString());
  fs::remove_all(target, failed);
  fs::create_directories(target, failed);
  if (!failed) fs::copy(kept / "service", target, fs::copy_options::recursive, failed);
  if (failed) {
    if (error) *error = QStringLiteral("cannot copy the long history: %1").arg(fromStd(failed.message()));
    return std::nullopt;
  }
  LongHistory history;
  history.service_folder_ = service_folder;
  history.user_ = {(*ids)[0], QStringLiteral("history@example.org"), QStringLiteral("history-pass"),
                   QStringLiteral("Bea Fox")};
  history.peer_ = personNumber(0);
  history.peer_.id = (*ids)[1];
  history.empty_ = {(*ids)[2], QStringLiteral("empty@example.org"), QStringLiteral("history-pass"),
                    QStringLiteral("Eli Moor")};
  return history;
}

bool LongHistory::storeAccount(test_desktop::RunningProgram& program, LongHistoryPerson const& who,
                               QString* error) const {
  if (program.serviceFolder() != service_folder_) {
    if (error) *error = QStringLiteral("the program does not use the long history's service folder");
    return false;
  }
  if (!program.storeAccount(who.email, who.password)) {
    if (error) *error = program.lastError();
    return false;
  }
  PAUserPrefs prefs(program.preferencesPath());
  prefs.setPrefNow(PAAddressBookSettings::consentText(PAAddressBookSettings::Consent::suggestions),
                   PAPrefKeys::addressbook_consent);
  return true;
}

}  // namespace bench_support
