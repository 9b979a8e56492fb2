/*
 * Checks that reachability depends on a separately loaded module and still answers without it.
 * Before the load, and after a failed one, each route counts as up; after a good one the targets
 * follow QNetworkInformation, which may itself lack a backend. The load is an explicit step, and a
 * different module has to be chosen before it. The loaded module is state of the whole process, so
 * the checks that nothing is mapped hold only where no earlier test has left it loaded.
 */
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinReachability.h>

#include <platform/NotificationCenter.h>
#include <vesk/log_capture.h>

#include <QNetworkInformation>

#include <gtest/gtest.h>
#include <link.h>

#include <ostream>
#include <string_view>

namespace {

using R = PelorinReachability;

constexpr char kModule[] = "libvorn-network-information.so";
constexpr char kLog[] = "Vorn-Kit.Reachability";

// Whether a library of this file name is mapped in the process.
bool mapped(std::string_view file_name) {
  // dl_iterate_phdr takes a plain function, so the lambda cannot capture, and both the name and
  // the result travel through this struct.
  struct Search {
    std::string_view file_name;
    bool found = false;
  } search{file_name};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* search = static_cast<Search*>(data);
        const std::string_view path = info->dlpi_name;
        const size_t slash = path.rfind('/');
        // Only the part after the last slash is compared; a path without a slash is compared
        // whole.
        if (path.substr(slash == std::string_view::npos ? 0 : slash + 1) == search->file_name)
          search->found = true;
        // Zero lets the walk go on; any other value would end it.
        return 0;
      },
      &search);
  return search.found;
}

TEST(ReachabilityModuleTest, theSystemsAnswerComesThroughTheModuleOnceLoaded) {
  vesk::log::Capture log;
  const auto internet = R::reachabilityForInternetConnection();
  const auto local = R::reachabilityForLocalWiFi();
  bool ready = false;
  // Registered before the load, so the callback has to wait and runs during
  // loadSystemNetworkInformation().
  internet->whenLoaded([&ready] { ready = true; });
  // Before the load nothing of it is mapped, and every route counts as up.
  EXPECT_EQ(internet->reachabilityFlags(), R::kReachable);
  EXPECT_EQ(local->reachabilityFlags(), R::kReachable | R::kIsDirect);
  EXPECT_FALSE(internet->startNotifier());
  EXPECT_FALSE(ready);
  EXPECT_FALSE(mapped(kModule));

  R::loadSystemNetworkInformation();
  EXPECT_TRUE(ready);
  EXPECT_TRUE(mapped(kModule));
  EXPECT_TRUE(log.lines(kLog).empty());
  // Qt may or may not have a backend here (a network manager, GLib's network monitor): the targets
  // say what Qt says either way, and with no backend every route counts as up.
  QNetworkInformation* qt = QNetworkInformation::instance();
  // Without a backend the expected level is Online, which matches the rule that each route then
  // counts as up.
  const int level = qt ? int(qt->reachability()) : int(QNetworkInformation::Reachability::Online);
  EXPECT_EQ(internet->reachabilityFlags(), R::flagsFromSystemReachability(level, false));
  EXPECT_EQ(local->reachabilityFlags(), R::flagsFromSystemReachability(level, true));
  // The notifier can start only where Qt has a backend to listen to; the rest of the test needs
  // one.
  ASSERT_EQ(internet->startNotifier(), qt != nullptr);
  if (!qt) return;

  // The backend's change signal reaches the target's observers until the notifier stops.
  int changes = 0;
  auto observer = platform::NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(kReachabilityChangedNotification), [&](const platform::Notification& notification) {
        EXPECT_EQ(notification.sender(), internet.get());
        ++changes;
      });
  // Sent by hand with the unchanged level, so the test does not depend on the real network
  // changing. The count is read right after, so the observer has to be called within the emit.
  Q_EMIT qt->reachabilityChanged(qt->reachability());
  EXPECT_EQ(changes, 1);
  internet->stopNotifier();
  Q_EMIT qt->reachabilityChanged(qt->reachability());
  EXPECT_EQ(changes, 1);
}

struct UnusableModule {
  const char* name;
  const char* file_name;
  const char* reason;
};

// GoogleTest finds this function by its name and argument type and prints the file name instead of
// the raw bytes of the struct.
void PrintTo(const UnusableModule& module, std::ostream* out) { *out << module.file_name; }

class UnusableModuleTest : public testing::TestWithParam<UnusableModule> {};

TEST_P(UnusableModuleTest, everyRouteCountsAsUpAndTheLogSaysWhyOnce) {
  vesk::log::Capture log;
  // Has to come before the load, which is when the name is used.
  R::useNetworkInformationModule(QString::fromLatin1(GetParam().file_name));
  const auto internet = R::reachabilityForInternetConnection();
  const auto local = R::reachabilityForLocalWiFi();
  R::loadSystemNetworkInformation();
  bool ready = false;
  // Registered after the failed load and still called at once, so nobody waits for a module that
  // will not come.
  internet->whenLoaded([&ready] { ready = true; });
  EXPECT_TRUE(ready);
  // Asks twice so that a warning written on each read would show up in the count of log lines
  // below.
  for (int read = 0; read < 2; ++read) {
    EXPECT_EQ(internet->reachabilityFlags(), R::kReachable);
    EXPECT_EQ(local->reachabilityFlags(), R::kReachable | R::kIsDirect);
    EXPECT_EQ(internet->currentReachabilityStatus(), 1);
    EXPECT_EQ(local->currentReachabilityStatus(), 1);
    EXPECT_FALSE(internet->startNotifier());
  }
  EXPECT_FALSE(mapped(kModule));
  EXPECT_EQ(QNetworkInformation::instance(), nullptr);
  const auto lines = log.lines(kLog);
  // Stops here unless there is exactly one line, as the checks below read the first.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].type, vesk::log::Type::warning);
  EXPECT_NE(lines[0].text.find("no system network information, every route counts as up"), std::string::npos)
      << lines[0].text;
  EXPECT_NE(lines[0].text.find(GetParam().file_name), std::string::npos) << lines[0].text;
  EXPECT_NE(lines[0].text.find(GetParam().reason), std::string::npos) << lines[0].text;
}

INSTANTIATE_TEST_SUITE_P(
    Modules, UnusableModuleTest,
    testing::Values(UnusableModule{"missing", "libvorn-no-such-module.so", "cannot open shared object file"},
                    UnusableModule{"missingPath", "/no/such/folder/libvorn-network-information.so",
                                   "No such file or directory"},
                    // A library of ours without the entry point.
                    UnusableModule{"withoutEntryPoint", "libpelorin-platform.so",
                                   "has no entry point vorn_network_information"}),
    [](const testing::TestParamInfo<UnusableModule>& info) { return std::string(info.param.name); });

}  // namespace
