/*
 * Checks the failure helpers: the text and code an exception carries, readable type names, the
 * calls that end the process, and the guard that runs a callable when its scope ends. Most tests
 * compare returned strings directly. Those that end the process run inside EXPECT_DEATH, which
 * executes its statement in a child process and matches the child's standard error, so the parent
 * survives and can inspect what the child left behind.
 */
#include <vesk/assert.h>
#include <vesk/demangle.h>
#include <vesk/exception.h>
#include <vesk/finally.h>
#include <vesk/os.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include <vesk/log_capture.h>

namespace {

TEST(Exception, messageAndCodeThroughWhatAndStream) {
  vesk::Error error("disk full");
  vesk::Exception const& base = error;
  std::ostringstream printed;
  printed << base;
  EXPECT_STREQ(base.what(), "disk full");
  EXPECT_EQ(printed.str(), "disk full");
  EXPECT_EQ(vesk::Exception("x", 7).code(), 7);
  EXPECT_THROW(throw vesk::Error("e"), std::exception);
}

TEST(Exception, exceptionStringNamesTheHandledException) {
  // Asks for the text while the handler is still active, because exception_string() takes no
  // argument and works from the exception being handled. Called outside a handler, as in the last
  // check, it returns "no exception".
  auto text_of = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return vesk::exception_string();
    }
  };
  struct Custom {};
  EXPECT_EQ(text_of(vesk::Error("vesk failure")), "vesk failure");
  EXPECT_EQ(text_of(std::runtime_error("std failure")), "std failure");
  EXPECT_EQ(text_of(42), "unknown exception of type int");
  // A type local to a function has a readable name that also spells out the enclosing scope, so
  // only a part of it is compared.
  EXPECT_NE(text_of(Custom{}).find("Custom"), std::string::npos);
  EXPECT_EQ(vesk::exception_string(), "no exception");
}

TEST(Demangle, readableNamesAndUnknownTextUnchanged) {
  EXPECT_EQ(vesk::demangle(typeid(vesk::Error)), "vesk::Error");
  EXPECT_EQ(vesk::type_name<std::vector<int>>(), "std::vector<int, std::allocator<int> >");
  EXPECT_EQ(vesk::demangle("not a symbol"), "not a symbol");
  EXPECT_EQ(vesk::demangle(static_cast<char const*>(nullptr)), "");
}

using FatalDeathTest = ::testing::Test;

TEST_F(FatalDeathTest, abortAssertAndUnreachableEndTheProcessWithTheirMessage) {
  // The "threadsafe" style runs the test binary again for the child, which then executes this test
  // from its start up to the death statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(vesk::_abort("invalid metrics key 7", "Reporter.cpp", 99),
               "Reporter.cpp:99: fatal error: invalid metrics key 7");
  int connect_callback = 0;
  EXPECT_DEATH(VESK_ASSERT(connect_callback != 0), "assertion failed: connect_callback != 0");
  EXPECT_DEATH(vesk::unreachable(), "unreachable code reached");
}

TEST_F(FatalDeathTest, abortWritesTheLogFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With the log in a file, the line queued before the abort reaches it too.
  // One file per test run, so runs in other build folders at the same time never share it;
  // the re-executed child of the death test inherits the name through the environment.
  if (!std::getenv("VESK_ABORT_TEST_LOG")) {
    auto name = ::testing::TempDir() + "vesk-abort-" + std::to_string(::getpid()) + ".log";
    ::setenv("VESK_ABORT_TEST_LOG", name.c_str(), 1);
    // Clears a leftover from an earlier process with the same id. The child skips this block, so
    // it neither derives a name from its own id nor deletes the file.
    std::remove(name.c_str());
  }
  std::string const path = std::getenv("VESK_ABORT_TEST_LOG");
  EXPECT_DEATH(
      {
        vesk::log::set_output_file(path);
        VESK_ERR("before", "last words");
        vesk::_abort("stop", "here.cpp", 1);
      },
      "here.cpp:1: fatal error: stop");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("error/log before: last words"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("vesk.abort: fatal error: stop"), std::string::npos) << text.str();
  std::remove(path.c_str());
}

TEST(Assert, holdingConditionReturns) {
  VESK_ASSERT(1 + 1 == 2);
  vesk::_vesk_assert(true, "true", __FILE__, __LINE__);
  SUCCEED();
}

TEST(SafeFinally, runsOnEveryExitAndContainsItsFailure) {
  int runs = 0;
  {
    vesk::SafeFinally guard([&] { ++runs; });
  }
  EXPECT_EQ(runs, 1);
  try {
    // Unwinding destroys the guard before the handler is entered, so the count is already 2
    // afterwards.
    vesk::SafeFinally guard([&] { ++runs; });
    throw std::runtime_error("leaving");
  } catch (std::runtime_error const&) {
  }
  EXPECT_EQ(runs, 2);
  {
    vesk::SafeFinally guard([&] { ++runs; });
    guard.dismiss();
  }
  EXPECT_EQ(runs, 2);

  vesk::log::Capture capture;
  // The inner braces end the guard's life within the checked statement. Its callable throws during
  // destruction, where an escaping exception would normally terminate the process, so the failure
  // shows up only as a log line.
  EXPECT_NO_THROW({ vesk::SafeFinally guard([] { throw vesk::Error("cleanup failed"); }); });
  auto lines = capture.lines("vesk.SafeFinally");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].type, vesk::log::Type::error);
  EXPECT_NE(lines[0].text.find("cleanup failed"), std::string::npos);
}

TEST(Os, environmentPresenceAndSystemNames) {
  ::unsetenv("VESK_TEST_FLAG");
  EXPECT_FALSE(vesk::os::inenv("VESK_TEST_FLAG"));
  ::setenv("VESK_TEST_FLAG", "", 1);  // present, even empty
  EXPECT_TRUE(vesk::os::inenv(std::string("VESK_TEST_FLAG")));
  ::unsetenv("VESK_TEST_FLAG");
  EXPECT_EQ(vesk::system::platform::os_name(), "Linux");
  EXPECT_FALSE(vesk::system::platform::os_version().empty());
}

}  // namespace
