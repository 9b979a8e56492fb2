/*
 * Drives the proxy manager and its password dialog against fakes, then checks what the real proxy
 * source reads from the environment. Building the manager starts a check: it reads the source,
 * takes the kinds in the order HTTP, HTTPS, SOCKS, and for a kind with a user may stop at the
 * permission notice or a dialog before it calls the core. The fixture's callbacks write these
 * steps into `core`, `lookups` and `alerts`, which the tests compare. Settings, preferences and
 * keyring entries meant for that first check must therefore be in place before `make()`.
 */
#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinNetworkManager.h>
#include <Vorn/PelorinNotifications.h>
#include <platform/NotificationCenter.h>
#include <platform/desktop/FakeSystemProxySource.h>
#include <platform/desktop/QtSystemProxySource.h>
#include <vesk/log_capture.h>

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <vector>

namespace {

// What reached the core, one line per call: "set 0 host:port user password" or "unset 0".
using CoreCalls = std::vector<std::string>;

// A manager on fake settings, a scripted keyring and a recorded core; the permission notice is
// recorded and dismissed by the test.
class NetworkManagerTest : public ::testing::Test {
 protected:
  // The manager's callbacks capture the fixture, so it is released while the vectors they write to
  // still exist.
  void TearDown() override { manager.reset(); }

  // Not part of SetUp, because construction already runs a check and a test has to prepare its
  // settings first. A second call replaces the manager, while `core`, `lookups` and `alerts` keep
  // their contents unless the test clears them.
  void make() {
    PelorinNetworkManager::Services services;
    services.source = source;
    services.prefs = prefs;
    services.proxy_password = [this](const QString& user, const QString& kind, const QString& host,
                                     std::uint16_t port, std::function<void(std::optional<QString>)> answer) {
      // The key reads kind/host/port/user, for example "HTTP/proxy.test/3128/ann"; entries a test
      // puts into `keyring` must have exactly this form to be found.
      const QString key = QStringLiteral("%1/%2/%3/%4").arg(kind, host).arg(port).arg(user);
      lookups.push_back(key.toStdString());
      if (keyring.count(key)) {
        // The answer comes before this callback returns, so a test can compare the core calls
        // right after `make()` without running an event loop.
        answer(keyring.at(key));
      } else {
        answer(std::nullopt);
      }
    };
    services.set_proxy = [this](int kind, const QString& host, std::uint16_t port, const QString& user,
                                const QString& password) {
      // An empty user and password still leave their separators, so a proxy without a user ends in
      // two spaces: "set 0 proxy.test:3128  ". The kinds are 0 for HTTP, 1 for HTTPS and 2 for
      // SOCKS.
      core.push_back(QStringLiteral("set %1 %2:%3 %4 %5")
                         .arg(kind)
                         .arg(host)
                         .arg(port)
                         .arg(user, password)
                         .toStdString());
    };
    services.unset_proxy = [this](int kind) { core.push_back("unset " + std::to_string(kind)); };
    // The continuation is stored instead of run, which lets a test look at the state while the
    // notice is still open and go on by calling `dismiss_alert`.
    services.show_permission_alert = [this](std::function<void()> dismissed) {
      ++alerts;
      dismiss_alert = std::move(dismissed);
    };
    manager = std::make_shared<PelorinNetworkManager>(services);
  }

  // Declared before `prefs`, whose initializer takes a path in this directory; members are
  // destroyed in reverse order, so the directory also outlives the preferences.
  QTemporaryDir dir;
  std::shared_ptr<PAUserPrefs> prefs = std::make_shared<PAUserPrefs>(dir.filePath(QStringLiteral("p.plist")));
  std::shared_ptr<platform::FakeSystemProxySource> source =
      std::make_shared<platform::FakeSystemProxySource>();
  std::map<QString, QString> keyring;
  std::vector<std::string> lookups;
  CoreCalls core;
  int alerts = 0;
  std::function<void()> dismiss_alert;
  std::shared_ptr<PelorinNetworkManager> manager;
};

// `set` changes a source that was just emptied, and `expected` lists the complete core calls of
// one check, one for each of the three kinds.
struct SettingCase {
  const char* name;
  std::function<void(platform::FakeSystemProxySource&)> set;
  CoreCalls expected;
};

TEST_F(NetworkManagerTest, proxiesWithoutUserGoStraightToTheCoreAndUnusableOnesAreRemoved) {
  const SettingCase cases[] = {
      {"nothing enabled", [](auto&) {}, {"unset 0", "unset 1", "unset 2"}},
      {"HTTP and SOCKS without user",
       [](auto& s) {
         s.set(QStringLiteral("HTTP"), QStringLiteral("proxy.test"), 3128);
         s.set(QStringLiteral("SOCKS"), QStringLiteral("socks.test"), 1080);
       },
       {"set 0 proxy.test:3128  ", "unset 1", "set 2 socks.test:1080  "}},
      {"empty host, port 0, port beyond 65535",
       [](auto& s) {
         s.set(QStringLiteral("HTTP"), QString(), 3128);
         s.set(QStringLiteral("HTTPS"), QStringLiteral("proxy.test"), 0);
         // 65536 + 1080 is 66616, which a 16-bit port would cut down to 1080, so this row fails if
         // the value is narrowed before its range is checked. The user is there to show that an
         // unusable port is rejected before the keyring is asked.
         s.set(QStringLiteral("SOCKS"), QStringLiteral("socks.test"), 65536 + 1080, QStringLiteral("ann"));
       },
       {"unset 0", "unset 1", "unset 2"}},
      {"enabled flag off",
       [](auto& s) {
         s.set(QStringLiteral("HTTPS"), QStringLiteral("proxy.test"), 8443);
         // Host and port stay valid here, so the flag alone has to cause the "unset 1".
         s.proxies.settings.insert(QStringLiteral("HTTPSEnable"), false);
       },
       {"unset 0", "unset 1", "unset 2"}},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The source and `core` start afresh for each row; `lookups` and `alerts` are not cleared, so
    // a stray entry would also fail the rows after it.
    source->proxies = {};
    c.set(*source);
    core.clear();
    make();
    EXPECT_EQ(core, c.expected);
    EXPECT_TRUE(lookups.empty()) << "no keyring without a user";
    EXPECT_EQ(alerts, 0);
    EXPECT_EQ(manager->proxy_window(), nullptr);
    EXPECT_FALSE(manager->checking_for_proxy());
  }
}

TEST_F(NetworkManagerTest, aKeyringPasswordOrOneInTheProxyAddressIsUsedWithoutADialog) {
  // The value "1" marks the permission notice as already shown, so the check goes straight on to
  // the passwords.
  prefs->setPref(QStringLiteral("1"), PAPrefKeys::asked_proxy_permission);
  source->set(QStringLiteral("HTTP"), QStringLiteral("proxy.test"), 3128, QStringLiteral("ann"));
  source->set(QStringLiteral("HTTPS"), QStringLiteral("proxy.test"), 3129, QStringLiteral("bob"));
  source->proxies.passwords.insert(QStringLiteral("HTTPS"), QStringLiteral("from-url"));
  keyring[QStringLiteral("HTTP/proxy.test/3128/ann")] = QStringLiteral("s3cret");
  // Starts before `make()`, so that it covers what the check during construction logs.
  vesk::log::Capture log;
  make();
  EXPECT_EQ(core,
            (CoreCalls{"set 0 proxy.test:3128 ann s3cret", "set 1 proxy.test:3129 bob from-url", "unset 2"}));
  // Only ann is looked up: the password that came with the HTTPS address spares bob the keyring.
  EXPECT_EQ(lookups, std::vector<std::string>{"HTTP/proxy.test/3128/ann"});
  EXPECT_EQ(manager->http_proxy().username(), QStringLiteral("ann"));
  EXPECT_TRUE(manager->http_proxy().password().isEmpty()) << "the core holds the password, the manager not";
  EXPECT_FALSE(manager->http_proxy().description().contains(QStringLiteral("s3cret")));
  EXPECT_FALSE(log.contains("s3cret"));
}

TEST_F(NetworkManagerTest, thePermissionNoticeComesOnceBeforeTheFirstKeyringLookup) {
  source->set(QStringLiteral("HTTP"), QStringLiteral("proxy.test"), 3128);
  make();
  EXPECT_EQ(alerts, 0) << "no user, no keyring, no notice";

  source->set(QStringLiteral("HTTPS"), QStringLiteral("proxy.test"), 3129, QStringLiteral("ann"));
  keyring[QStringLiteral("HTTPS/proxy.test/3129/ann")] = QStringLiteral("pw");
  core.clear();
  manager->checkProxySettings();
  ASSERT_EQ(alerts, 1);
  EXPECT_TRUE(lookups.empty()) << "the keyring waits for the notice";
  // HTTP needs no password and is already set. HTTPS waits for the notice and holds back SOCKS
  // behind it, so "unset 2" appears only after the dismissal.
  EXPECT_EQ(core, CoreCalls{"set 0 proxy.test:3128  "});
  dismiss_alert();
  EXPECT_EQ(prefs->prefsForKey(PAPrefKeys::asked_proxy_permission), QVariant(QStringLiteral("1")));
  EXPECT_EQ(core, (CoreCalls{"set 0 proxy.test:3128  ", "set 1 proxy.test:3129 ann pw", "unset 2"}));

  // The preference stored at the dismissal keeps the count at 1, although this check needs the
  // keyring again.
  manager->checkProxySettings();
  EXPECT_EQ(alerts, 1);
}

TEST_F(NetworkManagerTest, twoKindsWithoutPasswordOpenTwoDialogsInOrderAndTheSignInWaitsForBoth) {
  prefs->setPref(QStringLiteral("1"), PAPrefKeys::asked_proxy_permission);
  source->set(QStringLiteral("HTTP"), QStringLiteral("proxy.test"), 3128, QStringLiteral("ann"));
  source->set(QStringLiteral("SOCKS"), QStringLiteral("socks.test"), 1080, QStringLiteral("bob"));
  make();
  int finished = 0;
  // The check begun by `make()` is still waiting in the HTTP dialog. This call starts no second
  // one, but its callback is kept and runs when the waiting check ends.
  manager->checkProxySettings([&finished] { ++finished; });
  EXPECT_EQ(source->reads, 1) << "asked for while the first check waits: nothing more";

  PelorinProxyWindow* first = manager->proxy_window();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->type()->text(), QStringLiteral("HTTP Proxy"));
  EXPECT_EQ(first->host()->text(), QStringLiteral("proxy.test"));
  EXPECT_EQ(first->port()->text(), QStringLiteral("3128"));
  EXPECT_EQ(first->username()->text(), QStringLiteral("ann"));
  EXPECT_TRUE(first->requires_password()->isChecked());
  // The network coming back during the dialog starts nothing.
  platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(PELORIN_CONNECTION_TYPE_CHANGE),
                                                     nullptr, {{QStringLiteral("connection_type"), 1u}});
  EXPECT_EQ(source->reads, 1);
  // The dialog starts with the system's values, but what the user leaves in the fields goes to the
  // core, hence other.test below.
  first->host()->setText(QStringLiteral("other.test"));
  first->password()->setText(QStringLiteral("typed"));
  first->okCliked();
  // OK finishes HTTP and lets the check move on: HTTPS is not configured and is unset at once,
  // then SOCKS stops at a dialog of its own.
  EXPECT_EQ(core, (CoreCalls{"set 0 other.test:3128 ann typed", "unset 1"}));
  EXPECT_EQ(finished, 0);

  PelorinProxyWindow* second = manager->proxy_window();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->type()->text(), QStringLiteral("SOCKS Proxy"));
  // Cancelling removes only this kind's proxy; the HTTP proxy accepted before stays. As SOCKS is
  // the last kind, the check ends here and the callback runs once.
  second->cancelClicked();
  EXPECT_EQ(core, (CoreCalls{"set 0 other.test:3128 ann typed", "unset 1", "unset 2"}));
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(manager->checking_for_proxy());

  // The answer is not kept: the next check asks again.
  manager->checkProxySettings();
  EXPECT_NE(manager->proxy_window(), nullptr);
}

TEST_F(NetworkManagerTest, theConnectionTypeDecidesWhetherACheckRuns) {
  make();
  vesk::log::Capture log;
  auto post = [](unsigned type) {
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(PELORIN_CONNECTION_TYPE_CHANGE),
                                                       nullptr, {{QStringLiteral("connection_type"), type}});
  };
  // Neither 0 nor 7 causes a check, so the count stays at the one read made during construction;
  // type 1 then raises it to 2.
  post(0);
  post(7);
  EXPECT_EQ(source->reads, 1);
  post(1);
  EXPECT_EQ(source->reads, 2);
  EXPECT_TRUE(log.contains("lost internet connection"));
  EXPECT_TRUE(log.contains("got internet connection"));
}

struct DialogCase {
  const char* name;
  QString host;
  QString port;
  bool requires_password;
  QString user;
  QString password;
  bool valid;
};

TEST_F(NetworkManagerTest, theDialogAcceptsOnlyWhatACoreCanUse) {
  const DialogCase cases[] = {
      {"complete", "proxy.test", "3128", true, "ann", "pw", true},
      {"no host", "", "3128", false, "", "", false},
      {"no port", "proxy.test", "", false, "", "", false},
      {"port 0", "proxy.test", "0", false, "", "", false},
      {"port beyond 65535", "proxy.test", "70000", false, "", "", false},
      {"highest port", "proxy.test", "65535", false, "", "", true},
      {"password box on, no password", "proxy.test", "3128", true, "ann", "", false},
      {"password box off, user kept", "proxy.test", "3128", false, "ann", "", true},
      {"port that is no number", "proxy.test", "http", false, "", "", true},
  };
  for (const DialogCase& c : cases) {
    PelorinProxyWindow window(nullptr);
    window.host()->setText(c.host);
    window.port()->setText(c.port);
    // The box decides whether the user and password fields are enabled. `setText` also works on a
    // disabled field, so the rows with the box off still carry their texts.
    window.requires_password()->setChecked(c.requires_password);
    window.username()->setText(c.user);
    window.password()->setText(c.password);
    EXPECT_EQ(window.inputsValid(), c.valid) << c.name;
    EXPECT_EQ(window.username()->isEnabled(), c.requires_password) << c.name;
    EXPECT_EQ(window.password_text()->isEnabled(), c.requires_password) << c.name;
  }
}

TEST_F(NetworkManagerTest, aUserWithTheBoxOffAndAPortThatIsNoNumberReachTheManager) {
  prefs->setPref(QStringLiteral("1"), PAPrefKeys::asked_proxy_permission);
  source->set(QStringLiteral("HTTP"), QStringLiteral("proxy.test"), 3128, QStringLiteral("ann"));
  source->set(QStringLiteral("HTTPS"), QStringLiteral("proxy.test"), 3129, QStringLiteral("bob"));
  make();
  PelorinProxyWindow* window = manager->proxy_window();
  window->requires_password()->setChecked(false);
  window->password()->setText(QStringLiteral("left"));
  // The box only disables the fields and does not empty them, so "ann" and "left" still reach the
  // core.
  window->okCliked();
  // Fetched again, because the HTTPS proxy is asked for in the next dialog. Its port text "http"
  // passes the dialog, and the manager then answers with "unset 1".
  window = manager->proxy_window();
  window->port()->setText(QStringLiteral("http"));
  window->password()->setText(QStringLiteral("pw"));
  window->okCliked();
  EXPECT_EQ(core, (CoreCalls{"set 0 proxy.test:3128 ann left", "unset 1", "unset 2"}));
}

TEST_F(NetworkManagerTest, anInvalidDialogStaysOpenAndEscCancels) {
  prefs->setPref(QStringLiteral("1"), PAPrefKeys::asked_proxy_permission);
  source->set(QStringLiteral("HTTP"), QStringLiteral("proxy.test"), 3128, QStringLiteral("ann"));
  make();
  PelorinProxyWindow* window = manager->proxy_window();
  window->okCliked();
  EXPECT_EQ(manager->proxy_window(), window) << "no password typed: OK does nothing";
  EXPECT_TRUE(core.empty());
  // `QDialog` calls `reject()` for the Esc key. It counts as a cancel for HTTP, after which the
  // check goes on through the other two kinds.
  window->reject();
  EXPECT_EQ(core, (CoreCalls{"unset 0", "unset 1", "unset 2"}));
}

// The real source in a child process whose environment names proxies.
TEST(QtSystemProxySourceTest, environmentProxiesAreReadThroughQt) {
  // The same test runs in both processes: the variable sends the child into the assertions, while
  // the parent skips them and starts that child.
  if (qEnvironmentVariableIsSet("PELORIN_PROXY_CHILD")) {
    const platform::SystemProxies proxies = platform::QtSystemProxySource().proxySettings();
    ASSERT_TRUE(proxies.settings.value(QStringLiteral("HTTPEnable")).toBool());
    EXPECT_EQ(proxies.settings.value(QStringLiteral("HTTPProxy")).toString(), QStringLiteral("proxy.test"));
    EXPECT_EQ(proxies.settings.value(QStringLiteral("HTTPPort")).toULongLong(), 3128u);
    EXPECT_EQ(proxies.settings.value(QStringLiteral("HTTPUser")).toString(), QStringLiteral("ann"));
    EXPECT_EQ(proxies.passwords.value(QStringLiteral("HTTP")), QStringLiteral("pw"));
    // The password belongs in `passwords` only; no entry of the general settings may hold it.
    EXPECT_FALSE(proxies.settings.values().contains(QStringLiteral("pw")));
    ASSERT_TRUE(proxies.settings.value(QStringLiteral("HTTPSEnable")).toBool());
    EXPECT_EQ(proxies.settings.value(QStringLiteral("HTTPSProxy")).toString(), QStringLiteral("secure.test"));
    EXPECT_EQ(proxies.settings.value(QStringLiteral("HTTPSPort")).toULongLong(), 8443u);
    return;
  }
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PELORIN_PROXY_CHILD"), QStringLiteral("1"));
  env.insert(QStringLiteral("http_proxy"), QStringLiteral("http://ann:pw@proxy.test:3128"));
  env.insert(QStringLiteral("https_proxy"), QStringLiteral("http://secure.test:8443"));
  // An inherited exception list could exclude the test hosts from proxying, so both spellings are
  // removed.
  env.remove(QStringLiteral("no_proxy"));
  env.remove(QStringLiteral("NO_PROXY"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=QtSystemProxySourceTest.environmentProxiesAreReadThroughQt")});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString output = QString::fromUtf8(child.readAll());
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  // An exit code of 0 is not enough, since a filter that matches no test also exits with 0; this
  // line proves that the one test ran.
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << output.toStdString();
}

// A module that cannot be loaded (missing, or without the entry point): no proxies, though the
// environment names one, and one log line with the reason.
TEST(QtSystemProxySourceTest, anUnusableModuleAnswersNoProxiesAndSaysWhyOnce) {
  const QByteArray saved = qgetenv("http_proxy");
  qputenv("http_proxy", "http://proxy.test:3128");
  const std::vector<std::pair<QString, std::string>> modules = {
      {QStringLiteral("libpelorin-no-such-module.so"), "cannot open shared object file"},
      {QStringLiteral("libpelorin-platform.so"), "has no entry point pelorin_system_proxies"}};
  for (const auto& [module, reason] : modules) {
    vesk::log::Capture log;
    platform::QtSystemProxySource source(QUrl(QStringLiteral("https://pelorin.net/")), module);
    // Two reads of one source must leave a single log line, so the failure is reported on the
    // first read and not repeated.
    for (int read = 0; read < 2; ++read) {
      const platform::SystemProxies proxies = source.proxySettings();
      EXPECT_TRUE(proxies.settings.isEmpty()) << module.toStdString();
      EXPECT_TRUE(proxies.passwords.isEmpty()) << module.toStdString();
    }
    const auto lines = log.lines("Pelorin.proxy");
    ASSERT_EQ(lines.size(), 1u) << module.toStdString();
    EXPECT_EQ(lines[0].type, vesk::log::Type::warning);
    EXPECT_NE(lines[0].text.find("no system proxies: "), std::string::npos) << lines[0].text;
    EXPECT_NE(lines[0].text.find(module.toStdString()), std::string::npos) << lines[0].text;
    EXPECT_NE(lines[0].text.find(reason), std::string::npos) << lines[0].text;
  }
  // `qgetenv` returns a null array for an unset variable and an empty one for a variable set to
  // nothing, so the former state comes back exactly.
  if (saved.isNull()) {
    qunsetenv("http_proxy");
  } else {
    qputenv("http_proxy", saved);
  }
}

}  // namespace
