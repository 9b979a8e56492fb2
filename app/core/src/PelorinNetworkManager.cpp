/*
 * Reads the system's proxy settings and passes them to the core, one proxy kind after another. A
 * check starts at construction and whenever a connection comes up; checkKind walks the kinds and
 * pauses when one needs a password. That password comes from the system's proxy address, the
 * keyring or a window, and the answer resumes the walk through finishKind and checkKind. The
 * position, the proxy being built and the settings are members shared by these steps, so one check
 * runs at a time. endCheck wipes the passwords and calls whoever waited.
 */
#include "PelorinApp/PelorinNetworkManager.h"

#include "PelorinApp/PAAlert.h"
#include "PelorinApp/PAFunctions.h"
#include "PelorinApp/PALocalized.h"
#include "PelorinApp/PAUserPrefs.h"
#include "PelorinApp/PelorinKeychain.h"

#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinStateManager.h>
#include <platform/MainThread.h>
#include <platform/ResettableSingleton.h>
#include <platform/desktop/QtSystemProxySource.h>
#include <vesk/log.h>

#include <QMessageBox>
#include <QPixmap>

namespace {

constexpr char kNetworkLog[] = "OSX.NetworkManager";
constexpr std::uint64_t kHighestPort = 65535;

platform::ResettableSingleton<PelorinNetworkManager>& networkSlot() {
  static platform::ResettableSingleton<PelorinNetworkManager> manager(
      [] { return std::make_shared<PelorinNetworkManager>(PelorinNetworkManager::defaultServices()); });
  return manager;
}

// Settings are keyed by kind plus suffix, so a kind "ABC" has its port under "ABCPort" and its
// host under "ABCProxy".
QString proxyKey(const QString& kind, const char* suffix) {
  return QStringLiteral("%1%2").arg(kind, QLatin1String(suffix));
}

// Zero is refused because a missing or unreadable port setting converts to 0. 65536 is refused
// because narrowing it to 16 bits would turn it into 0.
bool usablePort(std::uint64_t port) { return port >= 1 && port <= kHighestPort; }

// Returns at once, as open() does not block. The callback hangs on finished rather than on the OK
// button, so the waiting check goes on however the alert ends.
void showPermissionAlert(std::function<void()> dismissed) {
  auto* alert = new QMessageBox;
  alert->setAttribute(Qt::WA_DeleteOnClose);
  pa_prepareAlert(alert);
  alert->setIconPixmap(QPixmap::fromImage(PAFunctions::imageNamed(QStringLiteral("icon"), QSizeF(64, 64))));
  alert->setText(pa_localized("Proxy Permission"));
  alert->setInformativeText(pa_localized(
      "Please click \"Always Allow\" to ensure Pelorin can automatically fetch your proxy settings."));
  alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  QObject::connect(alert, &QMessageBox::finished, alert, [dismissed = std::move(dismissed)] { dismissed(); });
  alert->open();
}

}  // namespace

std::shared_ptr<PelorinNetworkManager> PelorinNetworkManager::sharedInstance() {
  return networkSlot().instance();
}

void PelorinNetworkManager::setSharedInstance(std::shared_ptr<PelorinNetworkManager> manager) {
  networkSlot().replace(std::move(manager));
}

// The lambdas look up their singletons when called, while the preferences object is fetched here
// and kept.
PelorinNetworkManager::Services PelorinNetworkManager::defaultServices() {
  Services services;
  services.source = std::make_shared<platform::QtSystemProxySource>();
  services.prefs = PAUserPrefs::sharedInstance();
  services.proxy_password = [](const QString& user, const QString& kind, const QString& host,
                               std::uint16_t port, std::function<void(std::optional<QString>)> answer) {
    PelorinKeychain::sharedInstance()->passwordForProxyAccount(user, kind, host, port, std::move(answer));
  };
  services.set_proxy = [](int kind, const QString& host, std::uint16_t port, const QString& user,
                          const QString& password) {
    PelorinStateManager::sharedInstance()->setProxy(kind, host, port, user, password);
  };
  services.unset_proxy = [](int kind) { PelorinStateManager::sharedInstance()->unsetProxy(kind); };
  services.show_permission_alert = &showPermissionAlert;
  return services;
}

// The check starts inside the constructor, so the services must be ready for calls before the
// object is complete. The flag has to be false first, or checkProxySettings would return without
// doing anything.
PelorinNetworkManager::PelorinNetworkManager(Services services) : services_(std::move(services)) {
  observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(PELORIN_CONNECTION_TYPE_CHANGE), [this](const platform::Notification& n) {
        connectionChanged(n.userInfo.value(QStringLiteral("connection_type")).toULongLong());
      }));
  checking_for_proxy_ = false;
  checkProxySettings();
}

// Observers go first so that no notification starts a check on a half-destroyed manager. The
// window holds a plain pointer to this object as its delegate and therefore must not outlive it;
// deleting a null window does nothing.
PelorinNetworkManager::~PelorinNetworkManager() {
  observers_.clear();
  platform::cancelDelayedCalls(this);
  delete window_.data();
}

QString PelorinNetworkManager::description() const {
  return pelorin_description("PelorinNetworkManager", this);
}

// Type 1 starts a new check and 0 is just logged; other values are ignored. A notification without
// the key converts to 0 and so counts as a lost connection.
void PelorinNetworkManager::connectionChanged(std::uint64_t connection_type) {
  if (connection_type == 1) {
    VESK_TRACE(kNetworkLog, "%s: got internet connection", description().toStdString());
    checkProxySettings();
  } else if (connection_type == 0) {
    VESK_TRACE(kNetworkLog, "%s: lost internet connection", description().toStdString());
  }
}

// A call made during a running check starts no second one; its callback waits for the current run,
// whose settings were read at the start. With no password to wait for, the callback can run before
// this method returns.
void PelorinNetworkManager::checkProxySettings(std::function<void()> done) {
  if (done) waiting_.push_back(std::move(done));
  if (checking_for_proxy_) return;
  checking_for_proxy_ = true;
  proxies_ = {};
  // Unreadable settings are empty: every kind counts as not enabled.
  const platform::SystemProxies system = services_.source->proxySettings();
  settings_ = system.settings;
  url_passwords_ = system.passwords;
  kind_ = 0;
  checkKind();
}

// Loops over kinds that need no answer and returns when one does. finishKind advances kind_, so
// each later call resumes at the next kind: if kind 1 waits for a password, its answer finishes 1
// and the loop goes on at 2.
void PelorinNetworkManager::checkKind() {
  while (kind_ < kKinds.size()) {
    const QString kind = QString::fromLatin1(kKinds[kind_]);
    // Starts afresh so that no host or login of the previous kind carries over.
    current_ = PelorinProxy();
    const std::uint64_t port = settings_.value(proxyKey(kind, "Port")).toULongLong();
    // A port beyond 65535 names no port the core could use: the kind counts as not enabled.
    if (settings_.value(proxyKey(kind, "Enable")).toBool() && usablePort(port)) {
      current_.setHost(settings_.value(proxyKey(kind, "Proxy")).toString());
      current_.setPort(port);
      if (settings_.contains(proxyKey(kind, "User"))) {
        current_.setUsername(settings_.value(proxyKey(kind, "User")).toString());
        // The preference becomes "1" once the alert is dismissed, so a run that ends before that
        // shows the alert again next time.
        if (services_.prefs->prefsForKey(PAPrefKeys::asked_proxy_permission).toString() !=
            QLatin1String("1")) {
          const std::weak_ptr<int> alive = alive_;
          services_.show_permission_alert([this, alive] {
            if (!alive.lock()) return;
            services_.prefs->setPref(QStringLiteral("1"), PAPrefKeys::asked_proxy_permission);
            askPassword();
          });
          return;
        }
        // askPassword may have run the rest of the check, endCheck included, before it comes back.
        // Falling through to finishKind here would then finish a kind twice.
        askPassword();
        return;
      }
    }
    finishKind(current_);
  }
  endCheck();
}

void PelorinNetworkManager::askPassword() {
  const QString kind = QString::fromLatin1(kKinds[kind_]);
  // A password written into the system's proxy address answers as the keyring would.
  if (url_passwords_.contains(kind)) {
    current_.setPassword(url_passwords_.value(kind));
    finishKind(current_);
    checkKind();
    return;
  }
  // The keyring may answer after the manager is gone. The weak token is tested before this is
  // touched.
  const std::weak_ptr<int> alive = alive_;
  services_.proxy_password(current_.username(), kind, current_.host(), std::uint16_t(current_.port()),
                           [this, alive, kind](std::optional<QString> password) {
                             if (!alive.lock()) return;
                             // No value means that no password was found, and the window asks for
                             // one. An empty password is still an answer and is passed on.
                             if (password) {
                               current_.setPassword(*password);
                               finishKind(current_);
                               checkKind();
                               return;
                             }
                             window_ = new PelorinProxyWindow(this);
                             window_->setAttribute(Qt::WA_DeleteOnClose);
                             window_->setProxy(current_.host(), current_.port(), kind, current_.username());
                             window_->open();
                             window_->raise();
                             window_->activateWindow();
                           });
}

// Resumes the check paused by the window. Port text that was no number arrives without a value and
// becomes 0, which makes finishKind unset this kind.
void PelorinNetworkManager::proxyWindowGotHost(PelorinProxyWindow*, const QString& host,
                                               std::optional<std::uint64_t> port, const QString& username,
                                               const QString& password) {
  window_ = nullptr;
  current_.setHost(host);
  current_.setPort(port.value_or(0));
  current_.setUsername(username);
  current_.setPassword(password);
  finishKind(current_);
  checkKind();
}

// An emptied host makes finishKind unset this kind, and the check then goes on with the remaining
// ones.
void PelorinNetworkManager::proxyWindowGotCancel(PelorinProxyWindow*) {
  window_ = nullptr;
  current_.setHost(QStringLiteral(""));
  finishKind(current_);
  checkKind();
}

// Records the result, moves kind_ on and tells the core. The kind number sent is the index before
// the increment. The port check ensures that the cast to 16 bits loses nothing.
void PelorinNetworkManager::finishKind(PelorinProxy proxy) {
  const int kind = int(kind_);
  proxies_[kind_++] = proxy;
  if (!proxy.host().isEmpty() && usablePort(proxy.port())) {
    services_.set_proxy(kind, proxy.host(), std::uint16_t(proxy.port()), proxy.username(), proxy.password());
  } else {
    services_.unset_proxy(kind);
  }
}

void PelorinNetworkManager::endCheck() {
  // The core holds the passwords now; none stays here.
  for (PelorinProxy& proxy : proxies_) proxy.setPassword(QStringLiteral(""));
  current_ = PelorinProxy();
  settings_.clear();
  url_passwords_.clear();
  checking_for_proxy_ = false;
  // The list is emptied and the flag cleared before the callbacks run, so a callback may ask for a
  // new check without being lost or called twice.
  for (auto& done : std::exchange(waiting_, {})) done();
}
