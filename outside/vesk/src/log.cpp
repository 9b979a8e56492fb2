/*
 * Decides by component, type and level whether a message is wanted, and turns each wanted one into
 * a single line for the output queue. The rules come from the environment or from configure();
 * they are parsed into an immutable set and published through an atomic pointer, so the check in
 * enabled() takes no lock. Live captures receive messages too, whatever the rules say. That is why
 * enabled() is true while a capture exists and send() checks the rules again before writing. The
 * first use of the logger reads the environment.
 */
#include <vesk/log.h>
#include <vesk/log_capture.h>

#include <sys/time.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

#include <vesk/exception.h>

#include "log_output.h"

namespace vesk::log {

namespace detail {

// Shared by a Capture and the logger. Joint ownership lets record() finish appending to a store
// whose Capture has just been destroyed. `mutex` guards `lines`.
struct CaptureStore {
  std::mutex mutex;
  std::vector<Capture::Line> lines;
};

}  // namespace detail

namespace {

// Turns a rule off by lying below the levels, which holds as long as no Level has a negative
// value.
constexpr int level_off = -1;

struct Rule {
  std::string component;  // empty for the default rule
  int level = static_cast<int>(Level::log);
  Type least_type = Type::info;

  // Both tests compare enum values, so the order in which Level and Type are declared is part of
  // the rule syntax's meaning.
  bool allows(Type type, Level level_) const {
    return static_cast<int>(level_) <= level && type >= least_type;
  }
};

// One immutable set of rules; replaced as a whole, never changed.
struct Rules {
  std::vector<Rule> rules;  // longest component first
  Rule fallback;
  // The highest level that the fallback or a rule allows, used by Logger to turn messages away
  // without a search.
  int max_level = static_cast<int>(Level::log);

  // A rule covers its component and everything below it at a dot: net matches net and net.http but
  // not network. The first match wins, which is the most specific one only because the rules are
  // sorted by length.
  Rule const& rule_for(std::string_view component) const {
    for (Rule const& rule : rules) {
      if (component.size() >= rule.component.size() &&
          component.compare(0, rule.component.size(), rule.component) == 0 &&
          (component.size() == rule.component.size() || component[rule.component.size()] == '.'))
        return rule;
    }
    return fallback;
  }
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// `rule` serves only the error text, so that the message shows the whole item as the user wrote
// it.
int parse_level(std::string_view name, std::string_view rule) {
  if (name == "off" || name == "none") return level_off;
  for (Level level : {Level::log, Level::trace, Level::debug, Level::dump})
    if (name == to_string(level)) return static_cast<int>(level);
  throw Error("log rule \"" + std::string(rule) + "\": unknown level \"" + std::string(name) + "\"");
}

Type parse_type(std::string_view name, std::string_view rule) {
  for (Type type : {Type::info, Type::warning, Type::error})
    if (name == to_string(type)) return type;
  throw Error("log rule \"" + std::string(rule) + "\": unknown type \"" + std::string(name) + "\"");
}

// Reads comma-separated items of the form [component=]level[:type]. From
// "debug,net.http=trace:warning" come a fallback at debug and one rule for net.http. Empty items
// are skipped, so empty text gives the defaults, and a malformed item throws. The caller owns the
// result.
Rules* parse_rules(std::string_view text) {
  auto rules = std::make_unique<Rules>();
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view item = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    Rule rule;
    std::size_t equals = item.find('=');
    std::string_view setting = item;
    if (equals != std::string_view::npos) {
      std::string_view component = trim(item.substr(0, equals));
      rule.component = component == "*" ? std::string() : std::string(component);
      setting = trim(item.substr(equals + 1));
    }
    std::size_t colon = setting.find(':');
    // A missing level, as in "net=", arrives here as an empty name and is refused as unknown.
    rule.level = parse_level(trim(setting.substr(0, colon)), item);
    if (colon != std::string_view::npos) rule.least_type = parse_type(trim(setting.substr(colon + 1)), item);
    // An item without a component, or with *, replaces the default rule.
    if (rule.component.empty()) {
      rules->fallback = rule;
    } else {
      // The last item for a component wins; without the removal the earlier one would stay in
      // front and be found first.
      std::erase_if(rules->rules, [&](Rule const& other) { return other.component == rule.component; });
      rules->rules.push_back(std::move(rule));
    }
  }
  // rule_for() depends on this order: net.http has to be tried before net.
  std::stable_sort(rules->rules.begin(), rules->rules.end(),
                   [](Rule const& a, Rule const& b) { return a.component.size() > b.component.size(); });
  // The fallback has to count as well, or the quick check would refuse messages that it allows.
  rules->max_level = rules->fallback.level;
  for (Rule const& rule : rules->rules) rules->max_level = std::max(rules->max_level, rule.level);
  return rules.release();
}

// The configuration and the captures. Never destroyed: threads may log while the process ends.
class Logger {
 public:
  static Logger& instance() {
    static Logger* logger = [] {
      auto* created = new Logger;
      // Called on the new object rather than through instance(), which would re-enter the
      // initialization of this same static.
      created->reload_environment();
      return created;
    }();
    return *logger;
  }

  // The first comparison rejects most unwanted levels without touching the rules. The acquire load
  // pairs with the release store in set_rules(), so a reader of the new pointer sees the set fully
  // built.
  bool configured_for(std::string_view component, Type type, Level level) const {
    if (static_cast<int>(level) > _max_level.load(std::memory_order_relaxed)) return false;
    return _rules.load(std::memory_order_acquire)->rule_for(component).allows(type, level);
  }

  bool capturing() const { return _captures.load(std::memory_order_relaxed) > 0; }

  // Takes ownership of `rules`. Each call keeps one more set in memory for the life of the
  // process.
  void set_rules(Rules* rules) {
    std::lock_guard lock(_config_mutex);
    // Earlier rule sets stay alive: enabled() may still be reading them, lock-free.
    _retired.emplace_back(rules);
    _rules.store(rules, std::memory_order_release);
    _max_level.store(rules->max_level, std::memory_order_relaxed);
  }

  // Replaces rules, output and time stamps together, overriding what was set by calls before. A
  // malformed VESK_LOG falls back to the defaults with a note instead of throwing, because this
  // also runs on the first use of the logger.
  void reload_environment() {
    char const* rules = std::getenv("VESK_LOG");
    try {
      set_rules(parse_rules(rules ? rules : ""));
    } catch (Error const& error) {
      set_rules(parse_rules(""));
      output::write(std::string("vesk.log: ignoring VESK_LOG: ") + error.what() + "\n");
    }
    char const* file = std::getenv("VESK_LOG_FILE");
    output::set_file(file ? file : "");
    char const* time = std::getenv("VESK_LOG_TIME");
    // Unset, empty and "0" mean off; any other text, even "false", means on.
    _time_stamps.store(time && *time && std::string_view(time) != "0", std::memory_order_relaxed);
  }

  bool time_stamps() const { return _time_stamps.load(std::memory_order_relaxed); }
  void set_time_stamps(bool on) { _time_stamps.store(on, std::memory_order_relaxed); }

  void add_capture(std::shared_ptr<detail::CaptureStore> store) {
    std::lock_guard lock(_capture_mutex);
    _stores.push_back(std::move(store));
    _captures.fetch_add(1, std::memory_order_relaxed);
  }

  // Stores are matched by address. The count must drop exactly once for each add_capture(), or
  // capturing() would stay wrong.
  void remove_capture(detail::CaptureStore const* store) {
    std::lock_guard lock(_capture_mutex);
    std::erase_if(_stores, [&](auto const& other) { return other.get() == store; });
    _captures.fetch_sub(1, std::memory_order_relaxed);
  }

  // The list is copied so that `_capture_mutex` is not held while the stores are locked. The
  // copied pointers keep each store alive even if its Capture goes away meanwhile.
  void record(Capture::Line const& line) {
    std::vector<std::shared_ptr<detail::CaptureStore>> stores;
    {
      std::lock_guard lock(_capture_mutex);
      stores = _stores;
    }
    for (auto const& store : stores) {
      std::lock_guard lock(store->mutex);
      store->lines.push_back(line);
    }
  }

 private:
  // Null only until reload_environment() has run inside instance(), so other callers can follow it
  // unchecked.
  std::atomic<Rules const*> _rules{nullptr};
  std::atomic<int> _max_level{level_off};
  std::atomic<bool> _time_stamps{false};
  // Mirrors the size of `_stores`, so that capturing() needs no lock.
  std::atomic<int> _captures{0};
  std::mutex _config_mutex;
  std::vector<std::unique_ptr<Rules const>> _retired;
  std::mutex _capture_mutex;
  std::vector<std::shared_ptr<detail::CaptureStore>> _stores;
};

// Appends local time with milliseconds cut, not rounded: 1999 microseconds print as .001. The
// buffer can be used twice because its first content is already in `out`.
void append_time(std::string& out) {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char text[40];
  std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  out.append(text, size);
  std::snprintf(text, sizeof text, ".%03d ", static_cast<int>(now.tv_usec / 1000));
  out += text;
}

char const* base_name(char const* path) {
  char const* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

// parse_type() compares against these names, so changing one also changes what rules accept.
char const* to_string(Type type) {
  switch (type) {
    case Type::info:
      return "info";
    case Type::warning:
      return "warning";
    case Type::error:
      return "error";
  }
  return "?";
}

// These names are also the level words that parse_level() accepts in rules.
char const* to_string(Level level) {
  switch (level) {
    case Level::log:
      return "log";
    case Level::trace:
      return "trace";
    case Level::debug:
      return "debug";
    case Level::dump:
      return "dump";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& out, Type type) { return out << to_string(type); }

std::ostream& operator<<(std::ostream& out, Level level) { return out << to_string(level); }

bool enabled(std::string_view component, Type type, Level level) {
  Logger& logger = Logger::instance();
  return logger.capturing() || logger.configured_for(component, type, level);
}

void send(std::string_view component, Type type, Level level, char const* file, int line,
          char const* function, std::string text) {
  Logger& logger = Logger::instance();
  // Looked up once, so the choice between copying and moving the text below agrees with the later
  // use of it.
  bool written = logger.configured_for(component, type, level);
  if (logger.capturing()) {
    // The text is moved only when no line will be written; otherwise the code below still needs
    // it.
    logger.record(Capture::Line{std::string(component), type, level, written ? text : std::move(text)});
  }
  if (!written) return;
  // [time ]<type>/<level> <component>: <text> (<function>, <file>:<line>)
  std::string out;
  out.reserve(text.size() + component.size() + 96);
  if (logger.time_stamps()) append_time(out);
  out += to_string(type);
  out += '/';
  out += to_string(level);
  out += ' ';
  out += component;
  out += ": ";
  out += text;
  out += " (";
  out += function ? function : "?";
  out += ", ";
  out += base_name(file ? file : "?");
  out += ':';
  out += std::to_string(line);
  out += ")\n";
  output::write(std::move(out));
}

// Parsing comes first, so malformed rules throw and leave the current ones in force.
void configure(std::string_view rules) { Logger::instance().set_rules(parse_rules(rules)); }

void set_output_file(std::string const& path) {
  // Forces the environment to be read now. Otherwise the first log call would read it later and
  // replace this output with the one from VESK_LOG_FILE.
  Logger::instance();
  output::set_file(path);
}

void set_output_stderr() {
  Logger::instance();
  output::set_stderr();
}

void set_time_stamps(bool on) { Logger::instance().set_time_stamps(on); }

void reload_environment() { Logger::instance().reload_environment(); }

bool flush(std::chrono::milliseconds limit) { return output::flush(limit); }

// From here on every message passed to send() is recorded, until the destructor removes the store.
Capture::Capture() : _store(std::make_shared<detail::CaptureStore>()) {
  Logger::instance().add_capture(_store);
}

Capture::~Capture() { Logger::instance().remove_capture(_store.get()); }

// Returns a copy, since other threads may append as soon as the lock is released.
std::vector<Capture::Line> Capture::lines() const {
  std::lock_guard lock(_store->mutex);
  return _store->lines;
}

// The component must match exactly; unlike a rule, net does not include net.http.
std::vector<Capture::Line> Capture::lines(std::string_view component) const {
  std::vector<Line> result;
  std::lock_guard lock(_store->mutex);
  for (Line const& line : _store->lines)
    if (line.component == component) result.push_back(line);
  return result;
}

bool Capture::contains(std::string_view fragment) const {
  std::lock_guard lock(_store->mutex);
  return std::any_of(_store->lines.begin(), _store->lines.end(),
                     [&](Line const& line) { return line.text.find(fragment) != std::string::npos; });
}

void Capture::clear() {
  std::lock_guard lock(_store->mutex);
  _store->lines.clear();
}

std::ostream& operator<<(std::ostream& out, Capture::Line const& line) {
  return out << line.type << '/' << line.level << ' ' << line.component << ": " << line.text;
}

}  // namespace vesk::log
