/*
 * Moves one 1 GiB file between two sides on this machine with Syncthing, magic-wormhole and
 * Pelorin, the last both through its service and directly, and compares time, CPU and peak memory.
 * Each way of moving it implements the same interface, and measure drives that through one run:
 * untimed preparation, timed hand-over, polling until the file has its full size, then the CPU and
 * memory readings, checks and cleanup. home_to_home repeats this over the rounds and stores good
 * runs in two namespace-level containers. home_to_home_summary reads those, so it has to run
 * afterwards; it prints the medians and judges the direct path against Syncthing.
 */
#include "HomeToHome.h"

#include "NetworkFixtures.h"
#include "Processes.h"

#include <bench_support/Disk.h>
#include <bench_support/Goals.h>
#include <test_service/ServiceProcess.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace network_bench {

namespace {

constexpr uint64_t gib = uint64_t{1} << 30;
constexpr char const* file_name = "one.gib";

// A part of a contender whose work counts: a process and everything under it, or a program the
// run started, whose own use is read when it has ended.
struct Part {
  std::string name;
  pid_t pid = -1;
  // Set only for a program that may have ended by the time its use is read. It points into an
  // object the contender owns, so a Part must not be kept past finish.
  Child* child = nullptr;
};

// A process that has ended can no longer be looked up by pid, so the figure then comes from the
// Child that ran it. While it runs, or when no Child is given, the process tree under the pid is
// read. The result is a running total; measure subtracts an earlier reading from it.
double cpu_of(Part const& part) {
  if (part.child && part.child->ended()) return part.child->cpu_seconds();
  return ProcessTree::cpu_seconds(part.pid);
}

// Chooses its source as cpu_of does, but the result is a peak, so measure compares it between
// parts and does not subtract or add it.
double peak_of(Part const& part) {
  if (part.child && part.child->ended()) return part.child->peak_mib();
  return ProcessTree::peak_mib(part.pid);
}

// One way of moving the file. A run: prepare (untimed), send, the file in place, settle, finish.
class Contender {
 public:
  virtual ~Contender() = default;
  virtual std::string name() const = 0;
  // Starts what runs before the file goes; why it cannot, or empty.
  virtual std::string prepare(int round) = 0;
  // Hands the file over, the timed start; why it failed, or empty.
  virtual std::string send(fs::path const& file) = 0;
  // Depends on the folder prepare chose for the round, so it has no meaning before prepare.
  virtual fs::path destination() const = 0;
  // Called by measure once before the file goes and once after it has settled. The list may grow
  // in between, but a part has to keep its name, because the two CPU readings are matched by name.
  virtual std::vector<Part> parts() = 0;
  // Why the file can no longer arrive (a part ended badly), or empty.
  virtual std::string broken() { return {}; }
  // Why the run does not show what its row names (the way the data went), or empty.
  virtual std::string went_its_way() { return {}; }
  // Waits for the work that follows the file in place (the sender hearing of it, records).
  virtual void settle() { std::this_thread::sleep_for(std::chrono::seconds(1)); }
  // Stops what prepare started and removes what the run wrote.
  virtual void finish() = 0;

 protected:
  // The round is part of the name, so kind "syncthing" in round 0 gets a folder ending in
  // syncthing-0. Two contenders must not share a kind: finish removes the whole folder.
  static fs::path folder_for(std::string const& kind, int round) {
    return bench_root() / "home-to-home" / (kind + "-" + std::to_string(round));
  }
};

// Returns the last line without trailing white space, so that anything a program prints before its
// answer is dropped: "note\nABC\n" first becomes "note\nABC", then "ABC". Text without a line
// break comes back whole, and blank text comes back empty.
std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text.substr(text.find_last_of('\n') == std::string::npos ? 0 : text.find_last_of('\n') + 1);
}

// Tests the condition before looking at the clock, so it is tried at least once and a condition
// that already holds costs no sleep. The limit is checked only between tries, so a slow condition
// can overrun it.
bool waited_for(std::function<bool()> const& done, std::chrono::seconds limit) {
  auto const end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// ---- Syncthing: two instances, each with its home and folder, that know each other ----

class Syncthing : public Contender {
 public:
  std::string name() const override { return "Syncthing"; }

  std::string prepare(int round) override {
    root_ = folder_for("syncthing", round);
    // Keys, ids and ports of both instances have to exist before either configuration is written,
    // since each one names the other's id and listening port. Hence the separate passes:
    // identities here, then the two configurations, then the processes.
    for (auto* instance : {&a_, &b_}) {
      std::string const letter = instance == &a_ ? "a" : "b";
      instance->home = root_ / (letter + "-home");
      instance->folder = root_ / (letter + "-folder");
      // Syncthing takes this entry as the marker that the folder is really there and refuses to
      // sync a folder without it. The configuration is written by hand, so the marker has to be
      // made by hand too.
      fs::create_directories(instance->folder / ".stfolder");
      if (!output_of({"syncthing", "generate", "--home=" + instance->home.string(), "--no-default-folder",
                      "--skip-port-probing"}))
        return "syncthing cannot make its keys (is it installed?)";
      auto const id = output_of({"syncthing", "serve", "--home=" + instance->home.string(), "--device-id"});
      if (!id) return "syncthing does not tell its device id";
      instance->id = trimmed(*id);
      instance->listen = test_service::free_port();
      instance->gui = test_service::free_port();
    }
    configure(a_, b_);
    configure(b_, a_);
    for (auto* instance : {&a_, &b_})
      instance->process = std::make_unique<Child>(
          std::vector<std::string>{"syncthing", "serve", "--home=" + instance->home.string(), "--no-browser",
                                   "--no-restart", "--no-upgrade", "--skip-port-probing"},
          Child::Options{.log = instance->home / "log", .environment = {"STNODEFAULTFOLDER=1"}});
    // Ready means connected and with the empty folder idle on both sides. Without this wait the
    // start-up, the connection and the first scan would fall into the timed span.
    bool const ready = waited_for(
        [&] {
          auto const connections = get(a_, "/rest/system/connections");
          return connections && connections->find("\"connected\": true") != std::string::npos && idle(a_) &&
                 idle(b_);
        },
        std::chrono::seconds(60));
    return ready ? "" : "the two instances did not connect within a minute (see " + root_.string() + ")";
  }

  std::string send(fs::path const& file) override {
    // A hard link puts the full file into the folder without copying 1 GiB inside the timed span.
    // It needs the source and the run's folder on one file system, and removing the folder later
    // drops only this name, not the source.
    fs::create_hard_link(file, a_.folder / file_name);
    // The folder is not watched: the scan is asked for at once, as a watcher would after its delay.
    return http("POST", a_.gui, "/rest/db/scan?folder=bench", "X-API-Key: " + key_) ? "" : "the scan failed";
  }

  fs::path destination() const override { return b_.folder / file_name; }

  std::vector<Part> parts() override {
    // Both instances keep running until finish, so no Child is given and their use is read by pid.
    // Valid only after prepare has succeeded, as the processes do not exist before.
    return {{"sender", a_.process->pid(), nullptr}, {"recipient", b_.process->pid(), nullptr}};
  }

  std::string broken() override {
    return a_.process->ended() || b_.process->ended() ? "a syncthing instance ended" : "";
  }

  void finish() override {
    // The processes are let go before their folder is removed, since they hold files in it. The
    // error code keeps a failed removal from throwing and hiding the result of the run.
    a_.process.reset();
    b_.process.reset();
    std::error_code error;
    fs::remove_all(root_, error);
  }

 private:
  struct Instance {
    fs::path home, folder;
    std::string id;
    unsigned short listen = 0, gui = 0;
    std::unique_ptr<Child> process;
  };

  // Direct connections on loopback only: no discovery, relays, NAT traversal, reports or
  // upgrades; the folder rescanned only when asked. Syncthing does not lower its own priority,
  // as Pelorin does not.
  void configure(Instance const& self, Instance const& other) const {
    // Replaces the configuration that the generate step wrote, while the keys it made stay in the
    // home and still match the id used here. It has to be complete before the instance starts.
    std::ofstream(self.home / "config.xml")
        << "<configuration version=\"36\">\n"
        << "  <folder id=\"bench\" label=\"bench\" path=\"" << self.folder.string()
        << "\" type=\"sendreceive\" rescanIntervalS=\"3600\" fsWatcherEnabled=\"false\">\n"
        << "    <filesystemType>basic</filesystemType>\n"
        << "    <device id=\"" << self.id << "\"></device>\n    <device id=\"" << other.id << "\"></device>\n"
        << "  </folder>\n"
        << "  <device id=\"" << self.id << "\" name=\"self\"><address>dynamic</address></device>\n"
        << "  <device id=\"" << other.id << "\" name=\"other\"><address>tcp://127.0.0.1:" << other.listen
        << "</address></device>\n"
        << "  <gui enabled=\"true\" tls=\"false\"><address>127.0.0.1:" << self.gui << "</address><apikey>"
        << key_ << "</apikey></gui>\n"
        << "  <options>\n    <listenAddress>tcp://127.0.0.1:" << self.listen << "</listenAddress>\n"
        << "    <globalAnnounceEnabled>false</globalAnnounceEnabled>\n"
        << "    <localAnnounceEnabled>false</localAnnounceEnabled>\n"
        << "    <relaysEnabled>false</relaysEnabled>\n    <natEnabled>false</natEnabled>\n"
        << "    <startBrowser>false</startBrowser>\n    <urAccepted>-1</urAccepted>\n"
        << "    <autoUpgradeIntervalH>0</autoUpgradeIntervalH>\n"
        << "    <crashReportingEnabled>false</crashReportingEnabled>\n"
        << "    <setLowPriority>false</setLowPriority>\n"
        << "  </options>\n</configuration>\n";
  }

  // Empty when the request fails, which the callers treat as not ready yet, so an instance that is
  // still starting is simply asked again.
  std::optional<std::string> get(Instance const& instance, std::string const& path) const {
    return http("GET", instance.gui, path, "X-API-Key: " + key_);
  }

  // Looks for the exact text, including the space after the colon, instead of parsing the JSON. A
  // different layout of the answer would read as never idle and end in the one-minute timeout of
  // prepare.
  bool idle(Instance const& instance) const {
    auto const status = get(instance, "/rest/db/status?folder=bench");
    return status && status->find("\"state\": \"idle\"") != std::string::npos;
  }

  Instance a_, b_;
  fs::path root_;
  // Written into both configurations and sent with each REST request, so the two uses have to
  // agree.
  std::string const key_ = "pelorin-bench-key";
};

// ---- magic-wormhole: one send and one receive, with its mailbox and transit relay here ----

class Wormhole : public Contender {
 public:
  ~Wormhole() override {
    mailbox_.reset();
    transit_.reset();
  }

  std::string name() const override { return "magic-wormhole"; }

  std::string prepare(int round) override {
    root_ = folder_for("wormhole", round);
    fs::create_directories(root_ / "received");
    // A fixed code: the two sides start together, as two people who agreed on it.
    code_ = std::to_string(round + 7) + "-pelorin-bench";
    // The two servers are started in the first round and kept for later ones; finish leaves them
    // running. Later rounds change only the folder and the code, round 0 using number 7 and round
    // 1 number 8, so rounds sharing a mailbox do not share a code.
    if (mailbox_) return "";
    fs::path const servers = bench_root() / "wormhole-servers";
    fs::create_directories(servers);
    mailbox_port_ = test_service::free_port();
    transit_port_ = test_service::free_port();
    mailbox_ = std::make_unique<Child>(
        std::vector<std::string>{"twist3", "wormhole-mailbox",
                                 "--port=tcp:" + std::to_string(mailbox_port_) + ":interface=127.0.0.1",
                                 "--channel-db=" + (servers / "relay.sqlite").string()},
        Child::Options{.log = servers / "mailbox.log", .folder = servers});
    transit_ = std::make_unique<Child>(
        std::vector<std::string>{"twist3", "transitrelay",
                                 "--port=tcp:" + std::to_string(transit_port_) + ":interface=127.0.0.1"},
        Child::Options{.log = servers / "transit.log", .folder = servers});
    // A started process does not yet listen. Waiting for both ports keeps the first client, whose
    // start is timed, from meeting a closed one.
    if (!waited_for([&] { return port_open(mailbox_port_) && port_open(transit_port_); },
                    std::chrono::seconds(30)))
      return "the wormhole mailbox and transit relay did not start (are magic-wormhole's servers installed?)";
    return "";
  }

  std::string send(fs::path const& file) override {
    // Both programs start inside the timed span, so their start-up counts towards the time. They
    // are also missing from the CPU reading taken before the send, so their whole CPU use is
    // counted.
    sender_ = start({"send", "--hide-progress", "--code", code_, file.string()}, "send.log");
    recipient_ = start({"receive", "--hide-progress", "--accept-file", "-o", destination().string(), code_},
                       "receive.log");
    return sender_->started() && recipient_->started() ? "" : "wormhole cannot run (is it installed?)";
  }

  fs::path destination() const override { return root_ / "received" / file_name; }

  std::vector<Part> parts() override {
    // The servers are there from prepare on, the two clients only after send. The clients carry
    // their Child because they end by themselves, normally before their CPU use is read.
    std::vector<Part> parts{{"mailbox", mailbox_->pid(), nullptr},
                            {"transit relay", transit_->pid(), nullptr}};
    if (sender_) parts.push_back({"sender", sender_->pid(), sender_.get()});
    if (recipient_) parts.push_back({"recipient", recipient_->pid(), recipient_.get()});
    return parts;
  }

  std::string broken() override {
    // Ending with status 0 is the normal course and no failure, even if the file has not been seen
    // yet. Both pointers are set by send, so this may be called only after it.
    for (auto* side : {sender_.get(), recipient_.get()})
      if (side->ended() && side->status() != 0)
        return "wormhole ended with status " + std::to_string(side->status());
    return "";
  }

  // Both sides end once the recipient has confirmed the file.
  void settle() override {
    // The clock has already stopped, so these waits do not lengthen the result. They let both
    // programs end, after which cpu_of and peak_of take the final figures from the Child objects.
    sender_->wait(std::chrono::seconds(30));
    recipient_->wait(std::chrono::seconds(30));
  }

  void finish() override {
    sender_.reset();
    recipient_.reset();
    std::error_code error;
    fs::remove_all(root_, error);
  }

 private:
  std::unique_ptr<Child> start(std::vector<std::string> command, std::string const& log) const {
    // The server options belong to wormhole itself and not to a subcommand, so they have to stand
    // before "send" or "receive"; the caller's words are appended after them.
    std::vector<std::string> words{"wormhole", "--relay-url",
                                   "ws://127.0.0.1:" + std::to_string(mailbox_port_) + "/v1",
                                   "--transit-helper", "tcp:127.0.0.1:" + std::to_string(transit_port_)};
    words.insert(words.end(), command.begin(), command.end());
    return std::make_unique<Child>(words, Child::Options{.log = root_ / log, .folder = root_});
  }

  std::unique_ptr<Child> mailbox_, transit_, sender_, recipient_;
  unsigned short mailbox_port_ = 0, transit_port_ = 0;
  fs::path root_;
  std::string code_;
};

// ---- Pelorin: a sender's and a recipient's core, each a process of its own ----

class Pelorin : public Contender {
 public:
  // `direct`: both sides take direct transfers (the preference on), and the file must go straight
  // between them; off, it must go through the service.
  Pelorin(std::function<std::optional<ServiceProcesses>()> service, bool direct)
      : service_(std::move(service)), direct_(direct) {}

  std::string name() const override { return direct_ ? "Pelorin direct" : "Pelorin through pelorin-service"; }

  std::string prepare(int round) override {
    auto const processes = service_();
    if (!processes) return "pelorin-service did not start";
    processes_ = *processes;
    root_ = folder_for(direct_ ? "pelorin-direct" : "pelorin", round);
    // Makes new accounts for each run: with process 4242 and round 1 the direct variant gets
    // direct-4242-1 and the other 4242-1. Neither variant nor a later run of the program then
    // meets the accounts of another.
    std::string const self =
        std::string(direct_ ? "direct-" : "") + std::to_string(::getpid()) + "-" + std::to_string(round);
    sender_ = start("sender", "Ann", "ann-" + self + "@example.com");
    recipient_ = start("recipient", "Bob", "bob-" + self + "@example.com");
    // Both sides are already running when the first answer is awaited, so they sign in side by
    // side. Each reports with one line that starts with "ready ".
    auto const sender_ready = sender_->line(std::chrono::minutes(2));
    auto const recipient_ready = recipient_->line(std::chrono::minutes(2));
    if (!sender_ready || !sender_ready->starts_with("ready ") || !recipient_ready ||
        !recipient_ready->starts_with("ready "))
      return "a side did not sign in: " + log_end("sender") + " / " + log_end("recipient");
    // "ready " has six characters, so what follows is the recipient's id: "ready 17" gives "17".
    // The send command needs it to address the recipient.
    recipient_id_ = recipient_ready->substr(6);
    return "";
  }

  std::string send(fs::path const& file) override {
    sender_->say("send " + recipient_id_ + " " + file.string());
    // Waiting for the answer is part of the timed span. "sent 0" counts as a failure, and a side
    // that stays silent for 30 seconds gives "no answer".
    auto const sent = sender_->line(std::chrono::seconds(30));
    return sent && sent->starts_with("sent ") && *sent != "sent 0"
               ? ""
               : "the send failed: " + sent.value_or("no answer");
  }

  fs::path destination() const override { return root_ / "recipient-downloads" / file_name; }

  std::vector<Part> parts() override {
    // The service and PostgreSQL work for both sides, so their CPU counts too. They are not
    // started here and have used CPU before; the reading taken before the send is subtracted for
    // that reason.
    return {{"sender", sender_->pid(), nullptr},
            {"recipient", recipient_->pid(), nullptr},
            {"service", processes_.service, nullptr},
            {"PostgreSQL", processes_.postmaster, nullptr}};
  }

  std::string broken() override {
    // The sides are meant to run until finish, so unlike a wormhole client one that ends at all,
    // whatever its status, has failed.
    return sender_->ended() || recipient_->ended()
               ? "a side ended (the transfer failed): " + log_end("sender") + " / " + log_end("recipient")
               : "";
  }

  // The row says which way the file went: the data the sender moved straight to the recipient.
  std::string went_its_way() override {
    sender_->say("moved");
    auto const moved = sender_->line(std::chrono::seconds(30));
    if (!moved || !moved->starts_with("moved ")) return "the sender does not say how the data went";
    // "moved " has six characters, and the number after it is in bytes. The direct variant needs
    // at least the whole file, 1073741824, so a transfer that went partly through the service
    // fails. The other variant accepts only 0, so a single direct byte fails it.
    uint64_t const direct = std::stoull(moved->substr(6));
    if (direct_ && direct < gib)
      return "only " + std::to_string(direct) + " bytes went straight to the recipient";
    if (!direct_ && direct != 0) return std::to_string(direct) + " bytes went straight to the recipient";
    return "";
  }

  void finish() override {
    for (auto* side : {sender_.get(), recipient_.get()}) {
      side->close_input();
      side->wait(std::chrono::seconds(30));
    }
    sender_.reset();
    recipient_.reset();
    std::error_code error;
    fs::remove_all(root_, error);
  }

 private:
  std::unique_ptr<Child> start(std::string const& role, std::string const& fullname,
                               std::string const& email) {
    fs::create_directories(root_ / (role + "-home"));
    fs::create_directories(root_ / (role + "-downloads"));
    // A side is this same executable started again, with side_argument first to tell it apart from
    // a benchmark run. The order of the words after it is a contract with the code that reads
    // them. The pipes carry the commands and answers that say and line exchange.
    return std::make_unique<Child>(
        std::vector<std::string>{fs::read_symlink("/proc/self/exe").string(), side_argument,
                                 (root_ / (role + "-home")).string(),
                                 (root_ / (role + "-downloads")).string(), fullname, email,
                                 direct_ ? "direct" : "through-service"},
        Child::Options{.log = root_ / (role + ".log"), .pipes = true});
  }

  // The last line a side wrote on its standard error (its log), as the reason of a failure.
  std::string log_end(std::string const& role) const {
    // A missing or empty log leaves "(nothing)", so a failure message still names the side.
    std::ifstream log(root_ / (role + ".log"));
    std::string line, last = "(nothing)";
    while (std::getline(log, line))
      if (!line.empty()) last = line;
    return role + ": " + last;
  }

  std::function<std::optional<ServiceProcesses>()> service_;
  bool direct_;
  ServiceProcesses processes_;
  std::unique_ptr<Child> sender_, recipient_;
  std::string recipient_id_;
  fs::path root_;
};

// ---- the runs ----

struct Measured {
  double seconds = 0;
  std::map<std::string, double> cpu;  // per part
  double cpu_total = 0;
  double peak_mib = 0;  // the largest process's
  std::string largest;  // its part
};

// Keeps the order in which contenders first ran, which the map below, sorted by name, would lose.
// A name is added before its run, so it can stand here without any result. Neither container is
// cleared: a second call of home_to_home adds to the same medians.
std::vector<std::string> contenders_seen;
std::map<std::string, std::vector<Measured>> measured;

// Compares in blocks of 8 MiB. 1 GiB is exactly 128 of them, which leaves the end of file
// unnoticed, so a 129th read returns 0 bytes on both sides and sets it. Files of different length
// differ in the count of some read, and a file that cannot be opened skips the loop and gives
// false, because its end was not reached.
bool same_content(fs::path const& one, fs::path const& other) {
  std::ifstream a(one, std::ios::binary), b(other, std::ios::binary);
  std::vector<char> x(8 << 20), y(8 << 20);
  while (a && b) {
    a.read(x.data(), static_cast<std::streamsize>(x.size()));
    b.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (a.gcount() != b.gcount() || !std::equal(x.begin(), x.begin() + a.gcount(), y.begin())) return false;
  }
  return a.eof() && b.eof();
}

// Returns why the run failed, or empty. Only then does out hold a full result; the caller has to
// drop it otherwise. The first reason stops the later steps, but finish is still called.
std::string measure(Contender& contender, int round, fs::path const& file, Measured& out) {
  std::string why = contender.prepare(round);
  if (why.empty()) {
    bench_support::quietDiskStart();
    std::map<std::string, double> before;
    // The baseline for parts that already run. Peaks are reset as well, so that a server living
    // through several rounds is not charged with an earlier one.
    for (auto const& part : contender.parts()) {
      ProcessTree::reset_peaks(part.pid);
      before[part.name] = cpu_of(part);
    }
    auto const start = Clock::now();
    why = contender.send(file);
    fs::path const landed = contender.destination();
    auto const limit = start + std::chrono::minutes(5);
    while (why.empty()) {
      std::error_code error;
      // A file that is not there yet yields the largest possible value with the error set, not an
      // exception, and that never equals 1 GiB. The size is looked at before broken, so a file in
      // place wins over a part that has just ended.
      if (fs::file_size(landed, error) == gib) break;
      why = contender.broken();
      if (Clock::now() > limit) why = "the file was not in place after five minutes";
      // Bounds how late the arrival is noticed to about 2 ms, little against a transfer of 1 GiB,
      // without keeping a core busy beside the contenders.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (why.empty()) {
      // Comes after the time is fixed and before CPU is read, so work done after the arrival costs
      // CPU seconds but no time.
      contender.settle();
      for (auto const& part : contender.parts()) {
        // A mailbox at 0.5 s before and 0.7 s now counts 0.2 s. A part that send started has no
        // earlier reading and counts in full.
        double const cpu = cpu_of(part) - (before.count(part.name) ? before[part.name] : 0);
        out.cpu[part.name] = cpu;
        out.cpu_total += cpu;
        // Keeps the largest single part and not the sum, since the parts need not peak at the same
        // moment.
        if (double const peak = peak_of(part); peak > out.peak_mib) {
          out.peak_mib = peak;
          out.largest = part.name;
        }
      }
      // Full size does not prove equal content. The comparison reads both files in this process,
      // which is no part of the contender, and only after all figures are taken.
      if (!same_content(file, landed)) why = "the file in place differs from the one sent";
      if (why.empty()) why = contender.went_its_way();
    }
  }
  contender.finish();
  return why;
}

// Takes a copy, so the caller's order stays. With an even count it returns the upper of the two
// middle values: 1, 2, 3, 4 gives 3. No values give 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::string counter_name(std::string const& contender) {
  std::string name;
  for (char c : contender.substr(0, contender.find(' ')))
    name += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
  return name;
}

}  // namespace

// Runs all chosen contenders in each round, not all rounds of one after another, so a slow change
// of the machine touches them alike. The first failure ends the whole benchmark; runs stored
// before it stay for the summary.
void home_to_home(benchmark::State& state, std::function<std::optional<ServiceProcesses>()> const& service,
                  int rounds) {
  fs::path const file = source_file(file_name, gib);
  std::vector<std::unique_ptr<Contender>> contenders;
  contenders.push_back(std::make_unique<Syncthing>());
  contenders.push_back(std::make_unique<Wormhole>());
  contenders.push_back(std::make_unique<Pelorin>(service, false));
  contenders.push_back(std::make_unique<Pelorin>(service, true));
  // PELORIN_HOME_TO_HOME=<words>: only the contenders whose names hold one of them (for a profile).
  if (char const* only = std::getenv("PELORIN_HOME_TO_HOME"); only && *only) {
    std::istringstream words(only);
    // Words are separated by white space and matched by case: "Syncthing direct" keeps Syncthing
    // and the direct Pelorin, and drops the other two.
    std::vector<std::string> wanted{std::istream_iterator<std::string>(words), {}};
    std::erase_if(contenders, [&](auto const& contender) {
      return std::none_of(wanted.begin(), wanted.end(), [&](std::string const& word) {
        return contender->name().find(word) != std::string::npos;
      });
    });
  }
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      // Each round starts with the next contender, so that none always follows the same one.
      for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
        // With four contenders round 0 goes 0, 1, 2, 3, round 1 goes 1, 2, 3, 0, and round 4
        // starts at 0 again.
        Contender& contender = *contenders[(turn + static_cast<std::size_t>(round)) % contenders.size()];
        if (std::find(contenders_seen.begin(), contenders_seen.end(), contender.name()) ==
            contenders_seen.end())
          contenders_seen.push_back(contender.name());
        Measured run;
        std::string const why = measure(contender, round, file, run);
        if (!why.empty()) {
          state.SkipWithError((contender.name() + ": " + why).c_str());
          return;
        }
        measured[contender.name()].push_back(run);
        std::cout << "home to home, round " << round + 1 << ", " << contender.name() << ": " << run.seconds
                  << " s, CPU " << run.cpu_total << " s (";
        for (auto const& [part, cpu] : run.cpu)
          std::cout << part << " " << cpu << (part == run.cpu.rbegin()->first ? "" : ", ");
        std::cout << "), largest process " << run.peak_mib << " MiB (" << run.largest << ")\n";
      }
    }
  }
  for (auto const& [name, runs] : measured) {
    std::vector<double> times, cpus;
    for (auto const& run : runs) {
      times.push_back(run.seconds);
      cpus.push_back(run.cpu_total);
    }
    state.counters[counter_name(name) + "_s"] = median(times);
    state.counters[counter_name(name) + "_cpu_s"] = median(cpus);
  }
}

void home_to_home_summary() {
  if (measured.empty()) return;
  std::cout
      << "\n1 GiB home to home, medians of " << measured.begin()->second.size() << " rounds:\n"
      << "| | time to the file in place | CPU seconds, all parts | largest process |\n|---|---|---|---|\n";
  // Holds the unrounded medians, so the ratios below do not suffer from the one decimal shown in
  // the table.
  std::map<std::string, std::pair<double, double>> figures;  // time, CPU
  for (auto const& name : contenders_seen) {
    auto const& runs = measured[name];
    // A contender whose first run failed is listed as seen but has no runs; median would show it
    // as 0.
    if (runs.empty()) continue;
    std::vector<double> times, cpus, peaks;
    std::map<std::string, std::vector<double>> parts;
    std::map<std::string, int> largest;
    for (auto const& run : runs) {
      times.push_back(run.seconds);
      cpus.push_back(run.cpu_total);
      peaks.push_back(run.peak_mib);
      ++largest[run.largest];
      for (auto const& [part, cpu] : run.cpu) parts[part].push_back(cpu);
    }
    // A stream of its own keeps the fixed format with one decimal from sticking to std::cout.
    std::ostringstream line;
    line << std::fixed << std::setprecision(1) << "| " << name << " | " << median(times) << " s | "
         << median(cpus) << " (";
    bool first = true;
    for (auto const& [part, cpus_of_part] : parts) {
      line << (first ? "" : ", ") << part << " " << median(cpus_of_part);
      first = false;
    }
    // Names the part that was largest in most rounds: "service" twice and "sender" once gives
    // "service". On a tie the first by name wins. The median peak beside it may come from a round
    // in which another part was largest.
    auto const most = std::max_element(largest.begin(), largest.end(),
                                       [](auto const& a, auto const& b) { return a.second < b.second; });
    line << ") | " << median(peaks) << " MiB (" << most->first << ") |";
    std::cout << line.str() << "\n";
    figures[name] = {median(times), median(cpus)};
  }
  auto const syncthing = figures.find("Syncthing");
  for (auto const& [name, figure] : figures) {
    if (name == "Syncthing" || syncthing == figures.end()) continue;
    std::cout << name << " against Syncthing: time " << figure.first / syncthing->second.first << "x, CPU "
              << figure.second / syncthing->second.second << "x\n";
  }
  std::string const direct = "Pelorin direct";
  // Without Syncthing there is nothing to divide by, so neither goal is reported, not even as
  // unmeasured. That note is given only when Syncthing ran and the direct row did not.
  if (syncthing == figures.end()) return;
  if (!figures.count(direct)) {
    bench_support::goalNotMeasured("1 GiB home to home on the direct path, time against Syncthing's",
                                   "the direct row did not run");
    bench_support::goalNotMeasured("1 GiB home to home on the direct path, CPU seconds against Syncthing's",
                                   "the direct row did not run");
    return;
  }
  // Divides one median by the other instead of taking the median of per-round ratios. 12 s against
  // 16 s gives 0.75 and meets the limit of 0.8; 14 s gives 0.875 and does not.
  bench_support::goalAtMost("1 GiB home to home on the direct path, time, medians",
                            figures[direct].first / syncthing->second.first, 0.8, "x Syncthing's");
  bench_support::goalAtMost("1 GiB home to home on the direct path, CPU seconds of all parts, medians",
                            figures[direct].second / syncthing->second.second, 1.0, "x Syncthing's");
}

}  // namespace network_bench
