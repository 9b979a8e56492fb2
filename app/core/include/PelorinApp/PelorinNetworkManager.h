#pragma once

#include <PelorinApp/PelorinProxy.h>
#include <PelorinApp/PelorinProxyWindow.h>

#include <platform/NotificationCenter.h>

#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PAUserPrefs;

namespace platform {
class SystemProxySource;
}

// Keeps the core's proxies in line with the system's: for HTTP, HTTPS and SOCKS it reads the
// system's setting, takes the password of a proxy that names a user from the keyring (or a
// password written into the system's proxy address), else asks the user in the proxy dialog, and
// hands the proxy to the core or removes the core's proxy of that kind. A check runs when the
// manager is made, when the network comes back, and before each sign-in with e-mail and password;
// it waits only while the one-time permission notice or a dialog is open (never in a nested event
// loop), and a check asked for meanwhile does nothing. Passwords never reach a log. Main thread.
class PelorinNetworkManager : public PelorinProxyWindowProtocol {
 public:
  // The kinds in the order of a check; the index is the core's proxy kind.
  static constexpr std::array<const char*, 3> kKinds = {"HTTP", "HTTPS", "SOCKS"};

  struct Services {
    std::shared_ptr<platform::SystemProxySource> source;
    std::shared_ptr<PAUserPrefs> prefs;
    // The keyring's password of (user, kind word, host, port), answered later; nothing when none.
    std::function<void(const QString& user, const QString& kind, const QString& host, std::uint16_t port,
                       std::function<void(std::optional<QString>)> answer)>
        proxy_password;
    // The core's proxy of a kind set, or removed.
    std::function<void(int kind, const QString& host, std::uint16_t port, const QString& user,
                       const QString& password)>
        set_proxy;
    std::function<void(int kind)> unset_proxy;
    // Shows the one-time permission notice; `dismissed` runs once it is closed.
    std::function<void(std::function<void()> dismissed)> show_permission_alert;
  };

  // The process's manager, made at first use (its first check runs then).
  static std::shared_ptr<PelorinNetworkManager> sharedInstance();
  // Replaces the process's manager (a test's); nullptr makes the next sharedInstance() a new one.
  static void setSharedInstance(std::shared_ptr<PelorinNetworkManager> manager);
  // The system's settings, the keyring, the framework's state manager, the notice as a message box.
  static Services defaultServices();

  // Observes the connection type and runs the first check.
  explicit PelorinNetworkManager(Services services);
  ~PelorinNetworkManager() override;
  PelorinNetworkManager(const PelorinNetworkManager&) = delete;
  PelorinNetworkManager& operator=(const PelorinNetworkManager&) = delete;

  // One check. `done` runs on the main thread once the core has every kind's proxy; a check asked
  // for while one runs does nothing more than wait for the running one's end.
  void checkProxySettings(std::function<void()> done = {});
  // "connection_type": 1 reachable (a check), 0 not.
  void connectionChanged(std::uint64_t connection_type);

  PelorinProxy http_proxy() const { return proxies_[0]; }
  PelorinProxy https_proxy() const { return proxies_[1]; }
  bool checking_for_proxy() const { return checking_for_proxy_; }
  // The dialog of the running check, or null.
  PelorinProxyWindow* proxy_window() const { return window_; }

  // PelorinProxyWindowProtocol: the dialog's answer continues the check.
  void proxyWindowGotHost(PelorinProxyWindow* window, const QString& host, std::optional<std::uint64_t> port,
                          const QString& username, const QString& password) override;
  void proxyWindowGotCancel(PelorinProxyWindow* window) override;

  QString description() const;

 private:
  void checkKind();
  void askPassword();
  void finishKind(PelorinProxy proxy);
  void endCheck();

  Services services_;
  bool checking_for_proxy_ = false;
  std::array<PelorinProxy, 3> proxies_;
  // The running check: the settings read, the kind at hand and its proxy so far.
  QVariantMap settings_;
  QMap<QString, QString> url_passwords_;
  std::size_t kind_ = 0;
  PelorinProxy current_;
  QPointer<PelorinProxyWindow> window_;
  std::vector<std::function<void()>> waiting_;
  std::vector<platform::NotificationObserver> observers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
