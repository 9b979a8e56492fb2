/*
 * Holds off the computer's sleep while the preference is on, the delegate reports active
 * transactions and the machine is not on battery. decide() works this out afresh and calls the
 * inhibitor only when the answer changes; preventing_ remembers the last answer. Transaction
 * notices, power changes, waking, sign-out and the setters all lead to decide(). One shared
 * instance is made by setUpInstanceWithDelegate() and reached through the static functions.
 */
#include "PelorinApp/PelorinStayAwakeManager.h"

#include "PelorinApp/PAUserPrefs.h"
#include "PelorinApp/PelorinStayAwakeProtocol.h"

#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinNotifications.h>
#include <platform/MainThread.h>
#include <platform/desktop/DesktopSleepInhibitor.h>
#include <platform/desktop/LogindSleepWatch.h>
#include <platform/desktop/UPowerPowerSource.h>
#include <vesk/log.h>

namespace {

constexpr char kStayAwakeLog[] = "OSX.StayAwakeManager";

std::shared_ptr<PelorinStayAwakeManager> g_instance;

}  // namespace

// When an instance exists it is returned unchanged and the new delegate is ignored; setDelegate()
// is the way to replace it.
std::shared_ptr<PelorinStayAwakeManager> PelorinStayAwakeManager::setUpInstanceWithDelegate(
    PelorinStayAwakeProtocol* delegate) {
  if (!g_instance) {
    g_instance = std::make_shared<PelorinStayAwakeManager>(delegate, defaultServices());
  }
  return g_instance;
}

std::shared_ptr<PelorinStayAwakeManager> PelorinStayAwakeManager::setUpInstanceWithDelegate(
    PelorinStayAwakeProtocol* delegate, Services services) {
  if (!g_instance) {
    g_instance = std::make_shared<PelorinStayAwakeManager>(delegate, std::move(services));
  }
  return g_instance;
}

std::shared_ptr<PelorinStayAwakeManager> PelorinStayAwakeManager::sharedInstance() { return g_instance; }

// Drops only the shared reference. The destructor, which ends the inhibition, runs once the last
// holder of the pointer lets go.
void PelorinStayAwakeManager::tearDownInstance() { g_instance.reset(); }

PelorinStayAwakeManager::Services PelorinStayAwakeManager::defaultServices() {
  platform::DesktopSleepInhibitor::Options options;
  options.application_name = QStringLiteral("Pelorin");
  return Services{std::make_shared<platform::DesktopSleepInhibitor>(options),
                  std::make_shared<platform::UPowerPowerSource>(), PAUserPrefs::sharedInstance(),
                  std::make_shared<platform::LogindSleepWatch>()};
}

bool PelorinStayAwakeManager::stayAwake() { return g_instance && g_instance->_stayAwake(); }

// Without an instance the value is dropped and not stored.
void PelorinStayAwakeManager::setStayAwake(bool stay_awake) {
  if (g_instance) {
    g_instance->_setStayAwake(stay_awake);
  }
}

bool PelorinStayAwakeManager::preventSleep() { return g_instance && g_instance->_preventSleep(); }

PelorinStayAwakeManager::PelorinStayAwakeManager(PelorinStayAwakeProtocol* delegate, Services services)
    : delegate_(delegate), services_(std::move(services)) {
  registerForPowerEvents();
  const QVariant stored = services_.prefs->prefsForKey(PAPrefKeys::stay_awake);
  // With no stored value the feature starts switched on, and that choice is saved. A stored value
  // other than "1" reads as off.
  if (!stored.isValid()) {
    services_.prefs->setPref(QStringLiteral("1"), PAPrefKeys::stay_awake);
    stay_awake_ = true;
  } else {
    stay_awake_ = stored.toString() == QLatin1String("1");
  }
  // The delegate may be asked from here, before g_instance is assigned, so it must use the manager
  // it is passed: sharedInstance() still returns null.
  decide();
}

PelorinStayAwakeManager::~PelorinStayAwakeManager() { unregisterForPowerEvents(); }

QString PelorinStayAwakeManager::description() const {
  return pelorin_description("PelorinStayAwakeManager", this);
}

// The delegate is a plain pointer and is not owned: pass null before it dies. With null the
// decision is false, so a held inhibition is released.
void PelorinStayAwakeManager::setDelegate(PelorinStayAwakeProtocol* delegate) {
  delegate_ = delegate;
  decide();
}

void PelorinStayAwakeManager::registerForPowerEvents() {
  // The system's sleep notices. Sleep is never delayed here (no delay lock is taken), so a coming
  // sleep needs no answer; after waking the decision is made again.
  if (services_.sleep_watch) {
    QString error;
    const bool registered = services_.sleep_watch->subscribe(
        [this](bool sleeping) {
          if (!sleeping) decide();
        },
        &error);
    // A failed subscription is only logged; the other triggers still work.
    if (!registered) {
      VESK_WARN(kStayAwakeLog, "%s: IORegisterForSystemPower failed", description().toStdString());
    }
  }
  services_.power_source->setChangeHandler([this] { decide(); });
  auto& center = platform::NotificationCenter::defaultCenter();
  // A transfer starts or stops running only with one of these (posted on the main queue).
  for (const char* name :
       {PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION,
        PELORIN_NEW_LINK_TRANSACTION_NOTIFICATION, PELORIN_LINK_TRANSACTION_STATUS_NOTIFICATION,
        PELORIN_LINK_TRANSACTION_DELETED_NOTIFICATION}) {
    observers_.push_back(
        center.addObserver(QString::fromLatin1(name), [this](const platform::Notification&) { decide(); }));
  }
  // The model is dropped at sign-out, posted from the signing-out thread: decide on the main one.
  const std::weak_ptr<int> alive = alive_;
  observers_.push_back(center.addObserver(QString::fromLatin1(PELORIN_CLEAR_MODEL_NOTIFICATION),
                                          [this, alive](const platform::Notification&) {
                                            platform::postToMain([this, alive] {
                                              // alive_ expires with the manager, so a call still
                                              // queued when the manager is destroyed does nothing.
                                              if (alive.lock()) {
                                                decide();
                                              }
                                            });
                                          }));
}

// The sources are cut off before the inhibitor is released, so that no late event can make
// decide() take it again.
void PelorinStayAwakeManager::unregisterForPowerEvents() {
  if (services_.sleep_watch) services_.sleep_watch->unsubscribe();
  observers_.clear();
  services_.power_source->setChangeHandler({});
  if (preventing_) {
    services_.inhibitor->release();
    preventing_ = false;
  }
}

void PelorinStayAwakeManager::_setStayAwake(bool stay_awake) {
  stay_awake_ = stay_awake;
  // Stored as "1" or "0", the form the constructor reads back.
  services_.prefs->setPref(QString::number(stay_awake ? 1 : 0), PAPrefKeys::stay_awake);
  decide();
}

bool PelorinStayAwakeManager::_preventSleep() {
  if (!stay_awake_) {
    return false;  // the delegate is not asked
  }
  // Asked in this order, so the power source is queried only when there is a transfer to protect.
  return delegate_ && delegate_->stayAwakeManagerWantsActiveTransactions(this) &&
         !services_.power_source->onBattery();
}

// Acting only on a change pairs each inhibit() with one release(), however many notices arrive.
// Unplugging during a transfer releases once; plugging in again inhibits anew.
void PelorinStayAwakeManager::decide() {
  const bool prevent = _preventSleep();
  if (prevent == preventing_) {
    return;
  }
  preventing_ = prevent;
  if (prevent) {
    VESK_INFO(kStayAwakeLog, "preventing computer sleep");
    services_.inhibitor->inhibit(QStringLiteral("Files are being transferred"));
  } else {
    VESK_INFO(kStayAwakeLog, "allowing computer sleep");
    services_.inhibitor->release();
  }
}
