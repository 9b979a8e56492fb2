/*
 * Exercises the process-wide logger: the rules that choose lines, the macros that format them, and
 * the queue whose writer brings them to standard error or a file. Since lines are written later
 * than they are sent, tests flush before they read a file. Capture collects lines in memory
 * regardless of the rules, which lets a test compare what was sent with what was written. As
 * rules, output and time stamps are shared state, the fixture resets them after each test and
 * gives each its own folder.
 */
#include <vesk/log.h>
#include <vesk/log_capture.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <vesk/exception.h>

namespace {

using vesk::log::Capture;
using vesk::log::Level;
using vesk::log::Type;

// "2024-05-01 12:34:56.789 " at the start of the line.
bool starts_with_time(std::string_view line) {
  // In the shape, 'd' stands for a digit and the other characters must match as they are. It is 24
  // characters long including the final blank, which is the offset where the time stamp test
  // expects the header.
  std::string_view shape = "dddd-dd-dd dd:dd:dd.ddd ";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // The cast is needed because isdigit is undefined for negative values, which a plain char can
    // hold.
    bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}

// A file that cannot be opened yields an empty string, so the caller's text comparison fails
// instead of an exception being thrown.
std::string read_file(std::filesystem::path const& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test leaves the process-wide logger as it found it.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A case of a table is named "name/N": one folder per case, not a folder left around each.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    directory =
        std::filesystem::temp_directory_path() / ("vesk-log-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::create_directories(directory);
  }
  // Runs even when an ASSERT has ended the test early. The output is switched away from the file
  // before the folder is deleted.
  void TearDown() override {
    vesk::log::configure("");
    vesk::log::set_output_stderr();
    vesk::log::set_time_stamps(false);
    vesk::log::flush();
    std::filesystem::remove_all(directory);
  }
  std::filesystem::path directory;
};

struct RuleCase {
  char const* rules;
  char const* component;
  Type type;
  Level level;
  bool expected;
};

// The fixture already derives from Test, so the parameter comes in through the interface class
// instead of TestWithParam.
class LogRules : public LogTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(LogRules, enabledFollowsTheMostSpecificRule) {
  RuleCase const& c = GetParam();
  vesk::log::configure(c.rules);
  EXPECT_EQ(vesk::log::enabled(c.component, c.type, c.level), c.expected)
      << "rules \"" << c.rules << "\", " << c.component << " " << c.type << "/" << c.level;
}

// A rule reads component=level:type, with the type optional. Levels grow more verbose from log
// through trace and debug to dump, and types rise from info through warning to error. With
// "*=trace:warning", warning/trace passes both tests, info/log fails on its type and error/debug
// fails on its level.
INSTANTIATE_TEST_SUITE_P(
    Table, LogRules,
    ::testing::Values(
        // Without rules: everything at level log, nothing more verbose.
        RuleCase{"", "Vorn-Kit.StateManager", Type::info, Level::log, true},
        RuleCase{"", "Vorn-Kit.StateManager", Type::error, Level::trace, false},
        // A rule covers its component and the components below it, not look-alike names.
        RuleCase{"pelorin.metrics=debug", "pelorin.metrics.Reporter", Type::info, Level::debug, true},
        RuleCase{"pelorin.metrics=debug", "pelorin.metrics", Type::info, Level::debug, true},
        RuleCase{"pelorin.metrics=debug", "pelorin.metricsX", Type::info, Level::debug, false},
        RuleCase{"pelorin.metrics=debug", "pelorin.metrics.Reporter", Type::info, Level::dump, false},
        // The longest matching rule wins, whatever the order.
        RuleCase{"a.b=off, a=dump", "a.b.c", Type::error, Level::log, false},
        RuleCase{"a=dump,a.b=off", "a.c", Type::info, Level::dump, true},
        // The default rule and the least type.
        RuleCase{"*=trace:warning", "x", Type::info, Level::log, false},
        RuleCase{"*=trace:warning", "x", Type::warning, Level::trace, true},
        RuleCase{"*=trace:warning", "x", Type::error, Level::debug, false},
        RuleCase{"dump", "anything", Type::info, Level::dump, true},
        RuleCase{"*=off,zelkor=log:error", "zelkor.Client", Type::warning, Level::log, false},
        RuleCase{"*=off,zelkor=log:error", "zelkor.Client", Type::error, Level::log, true},
        // A later rule for the same component replaces the earlier one.
        RuleCase{"a=dump,a=off", "a", Type::error, Level::log, false}));

TEST_F(LogTest, malformedRulesThrowAndKeepThePreviousOnes) {
  vesk::log::configure("a=debug");
  // An unknown level, an unknown type, and a rule without a component but with one part too many.
  // The earlier "a=debug" must still be in force afterwards.
  for (char const* rules : {"a=loud", "a=log:fatal", "=trace:info:x"})
    EXPECT_THROW(vesk::log::configure(rules), vesk::Error) << rules;
  EXPECT_TRUE(vesk::log::enabled("a", Type::info, Level::debug));
  EXPECT_FALSE(vesk::log::enabled("b", Type::info, Level::debug));
}

TEST_F(LogTest, macrosFormatOnlyEnabledLines) {
  vesk::log::configure("*=off");
  int formatted = 0;
  // The stream output of the argument runs only when the line is formatted.
  auto counted = [&] {
    ++formatted;
    return std::string("value");
  };
  VESK_TRACE("quiet", "%s", counted());
  EXPECT_EQ(formatted, 0);

  // A live Capture wants all lines, so the same macro now formats its argument although the rules
  // still say off.
  Capture capture;
  VESK_TRACE("quiet", "%s", counted());
  EXPECT_EQ(formatted, 1);
}

TEST_F(LogTest, macrosSendTheirTypeLevelAndText) {
  Capture capture;
  VESK_INFO("c", "info %d", 1);
  VESK_WARN("c", "warn %s", "two");
  VESK_ERR("c", "err");
  VESK_TRACE("c", "trace");
  VESK_DEBUG("c", "debug");
  VESK_DUMP("c", "dump");
  VESK_LOG("d", Type::warning, Level::dump, "%s-%s", 'x', 2.5);
  std::vector<Capture::Line> expected{
      {"c", Type::info, Level::log, "info 1"},   {"c", Type::warning, Level::log, "warn two"},
      {"c", Type::error, Level::log, "err"},     {"c", Type::info, Level::trace, "trace"},
      {"c", Type::info, Level::debug, "debug"},  {"c", Type::info, Level::dump, "dump"},
      {"d", Type::warning, Level::dump, "x-2.5"}};
  EXPECT_EQ(capture.lines(), expected);
  EXPECT_EQ(capture.lines("d").size(), 1u);
  EXPECT_TRUE(capture.contains("warn t"));
  capture.clear();
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(LogTest, fileOutputHoldsOnlyConfiguredLinesWithTheirPlace) {
  auto path = directory / "out.log";
  vesk::log::configure("*=log,loud=dump");
  vesk::log::set_output_file(path.string());
  Capture capture;  // sees everything; the file only what the rules allow
  // The path is passed in full, but the written line keeps only the file name: "/src/a/File.cpp"
  // becomes "File.cpp:34" in the line below.
  vesk::log::send("quiet", Type::info, Level::trace, "/src/a/File.cpp", 12, "method", "hidden");
  vesk::log::send("loud.x", Type::warning, Level::dump, "/src/a/File.cpp", 34, "method", "shown");
  // Lines are queued for writing, so the file can be compared only after the flush has succeeded.
  ASSERT_TRUE(vesk::log::flush());
  EXPECT_EQ(read_file(path), "warning/dump loud.x: shown (method, File.cpp:34)\n");
  EXPECT_EQ(capture.lines().size(), 2u);
}

TEST_F(LogTest, timeStampsPrefixEachLine) {
  auto path = directory / "time.log";
  vesk::log::set_output_file(path.string());
  vesk::log::set_time_stamps(true);
  VESK_INFO("t", "stamped");
  ASSERT_TRUE(vesk::log::flush());
  std::string text = read_file(path);
  EXPECT_TRUE(starts_with_time(text)) << text;
  // Skips the 24 characters of the time; the next 20 are the header, the text and the blank before
  // the place.
  EXPECT_EQ(text.substr(24, 20), "info/log t: stamped ") << text;
}

TEST_F(LogTest, environmentChoosesRulesFileAndTime) {
  auto path = directory / "env.log";
  ::setenv("VESK_LOG", "*=off,env=debug:warning", 1);
  ::setenv("VESK_LOG_FILE", path.c_str(), 1);
  ::setenv("VESK_LOG_TIME", "1", 1);
  // The variables are read during this call, so they can be removed right after it, before another
  // test could pick them up.
  vesk::log::reload_environment();
  ::unsetenv("VESK_LOG");
  ::unsetenv("VESK_LOG_FILE");
  ::unsetenv("VESK_LOG_TIME");

  EXPECT_FALSE(vesk::log::enabled("other", Type::error, Level::log));
  EXPECT_FALSE(vesk::log::enabled("env.x", Type::info, Level::log));
  EXPECT_TRUE(vesk::log::enabled("env.x", Type::warning, Level::debug));
  VESK_WARN("env.x", "to the file");
  ASSERT_TRUE(vesk::log::flush());
  std::string text = read_file(path);
  EXPECT_NE(text.find("warning/log env.x: to the file"), std::string::npos) << text;
  EXPECT_TRUE(starts_with_time(text)) << text;
  // The log file is created readable and writable for its owner only.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  vesk::log::reload_environment();  // back to the defaults
  EXPECT_TRUE(vesk::log::enabled("other", Type::info, Level::log));
}

TEST_F(LogTest, malformedEnvironmentRulesFallBackToTheDefault) {
  ::setenv("VESK_LOG", "*=chatty", 1);
  // Unlike configure(), which throws on bad rules, this must not fail: the level "chatty" is
  // unknown and the default rules apply.
  vesk::log::reload_environment();
  ::unsetenv("VESK_LOG");
  EXPECT_TRUE(vesk::log::enabled("x", Type::info, Level::log));
  EXPECT_FALSE(vesk::log::enabled("x", Type::info, Level::trace));
}

TEST_F(LogTest, unopenableFileFallsBackToStandardError) {
  Capture capture;
  vesk::log::set_output_file((directory / "missing" / "dir" / "x.log").string());
  VESK_INFO("t", "still logged");
  // The flush succeeds because the line went to the fallback output; the missing folders are not
  // created.
  EXPECT_TRUE(vesk::log::flush());
  EXPECT_FALSE(std::filesystem::exists(directory / "missing"));
  EXPECT_EQ(capture.lines().size(), 1u);
}

// A reader that has stopped reading must not hold up the threads that log.
TEST_F(LogTest, sendingDoesNotWaitForAStalledOutput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Opening the pipe by its path under /proc gives the logger an ordinary file name to write to,
  // with no reader on the other end yet.
  vesk::log::set_output_file("/proc/self/fd/" + std::to_string(fds[1]));
  vesk::log::configure("*=log");
  std::string text(1000, 'x');
  constexpr int lines = 300;  // far more than a pipe holds
  // About 300,000 characters in total, while a Linux pipe holds 65,536 by default, so the writer
  // blocks partway.
  for (int i = 0; i < lines; ++i) VESK_INFO("stall", "%s", text);
  VESK_INFO("stall", "end");
  // Every send returned although the writer is stuck; the queue is not written yet.
  EXPECT_FALSE(vesk::log::flush(std::chrono::milliseconds(20)));

  std::string received;
  // Must run before the unlimited flush below, which can finish only once something drains the
  // pipe. It stops at the "end" line, since the write end stays open and read would otherwise wait
  // for more.
  std::thread reader([&] {
    char chunk[65536];
    while (received.find("stall: end") == std::string::npos) {
      ssize_t n = ::read(fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      received.append(chunk, static_cast<std::size_t>(n));
    }
  });
  EXPECT_TRUE(vesk::log::flush());
  reader.join();
  // The output leaves the pipe before its descriptors are closed.
  vesk::log::set_output_stderr();
  ::close(fds[1]);
  ::close(fds[0]);
  std::size_t count = 0;
  // Each run of x is exactly 1000 long with other characters on both sides, so searching on from
  // the next position cannot count a line twice.
  for (std::size_t at = received.find(text); at != std::string::npos; at = received.find(text, at + 1))
    ++count;
  EXPECT_EQ(count, static_cast<std::size_t>(lines));
}

// A forked child has no writer thread: it writes its own lines and leaves the parent's queue
// to the parent.
TEST_F(LogTest, forkedChildWritesItsLinesOnce) {
  auto path = directory / "fork.log";
  vesk::log::set_output_file(path.string());
  // Sent without a flush, so this line may still be queued when the process forks and the child
  // gets a copy of that queue.
  VESK_INFO("parent", "before the fork");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it never reaches TearDown, which would delete the folder
  // the parent still needs. Its exit status carries the result of its flush.
  if (child == 0) {
    VESK_INFO("child", "from the child");
    ::_exit(vesk::log::flush() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(vesk::log::flush());
  std::string text = read_file(path);
  EXPECT_NE(text.find("child: from the child"), std::string::npos) << text;
  auto first = text.find("parent: before the fork");
  ASSERT_NE(first, std::string::npos) << text;
  // A second occurrence would mean that the child had also written the line it inherited.
  EXPECT_EQ(text.find("parent: before the fork", first + 1), std::string::npos) << text;
}

TEST_F(LogTest, linesFromManyThreadsStayWholeAndAreAllCaptured) {
  auto path = directory / "threads.log";
  vesk::log::set_output_file(path.string());
  Capture capture;
  constexpr int threads = 4;
  constexpr int per_thread = 200;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([t] {
      for (int i = 0; i < per_thread; ++i) {
        VESK_INFO("mt", "thread %d line %d", t, i);
        if (i == per_thread / 2) vesk::log::configure("*=log");  // reconfiguring while others log
      }
    });
  for (auto& worker : workers) worker.join();
  ASSERT_TRUE(vesk::log::flush());
  EXPECT_EQ(capture.lines("mt").size(), static_cast<std::size_t>(threads * per_thread));
  std::istringstream file(read_file(path));
  int count = 0;
  for (std::string line; std::getline(file, line); ++count) {
    // Whole lines only: each starts with its header and ends with its place.
    ASSERT_EQ(line.rfind("info/log mt: thread ", 0), 0u) << line;
    // Two lines mixed together would break the header, the text or the closing place, so the
    // checks look at all three.
    ASSERT_NE(line.find(" line "), std::string::npos) << line;
    ASSERT_EQ(line.substr(line.size() - 1), ")") << line;
    ASSERT_NE(line.find("log_test.cpp:"), std::string::npos) << line;
  }
  EXPECT_EQ(count, threads * per_thread);
}

}  // namespace
