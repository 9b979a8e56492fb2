#pragma once

#include <platform/NotificationCenter.h>

#include <QString>

#include <memory>
#include <vector>

class PAUserPrefs;
class PelorinStayAwakeProtocol;

namespace platform {
class PowerSource;
class SleepInhibitor;
class SleepWatch;
}  // namespace platform

// Keeps the machine from falling asleep while idle as long as three things hold: the user's
// "stay awake" setting is on, a transfer runs (the delegate says), and the machine runs on mains
// power. Linux is never asked whether it may sleep, so the manager decides again whenever one of
// the three may have changed (a transfer's status, the setting, the power source) and holds an
// idle-sleep inhibition exactly while the answer is yes; no timer runs. A sleep the user asks for
// is never stopped. Main thread.
class PelorinStayAwakeManager {
 public:
  struct Services {
    std::shared_ptr<platform::SleepInhibitor> inhibitor;
    std::shared_ptr<platform::PowerSource> power_source;
    std::shared_ptr<PAUserPrefs> prefs;
    // The system's sleep notices; none means nothing is registered (a test's).
    std::shared_ptr<platform::SleepWatch> sleep_watch;
  };

  // Makes the process's manager when there is none (an existing one keeps its delegate) and
  // returns it; the second form on the given services (a test's).
  static std::shared_ptr<PelorinStayAwakeManager> setUpInstanceWithDelegate(
      PelorinStayAwakeProtocol* delegate);
  static std::shared_ptr<PelorinStayAwakeManager> setUpInstanceWithDelegate(
      PelorinStayAwakeProtocol* delegate, Services services);
  // The manager, or null.
  static std::shared_ptr<PelorinStayAwakeManager> sharedInstance();
  // Drops the manager (its inhibition goes with it).
  static void tearDownInstance();
  // The desktop's inhibitor and power source, the shared preferences.
  static Services defaultServices();

  static bool stayAwake();
  static void setStayAwake(bool stay_awake);
  // False when there is no manager.
  static bool preventSleep();

  PelorinStayAwakeManager(PelorinStayAwakeProtocol* delegate, Services services);
  ~PelorinStayAwakeManager();
  PelorinStayAwakeManager(const PelorinStayAwakeManager&) = delete;
  PelorinStayAwakeManager& operator=(const PelorinStayAwakeManager&) = delete;

  PelorinStayAwakeProtocol* delegate() const { return delegate_; }
  void setDelegate(PelorinStayAwakeProtocol* delegate);

  bool _stayAwake() const { return stay_awake_; }
  void _setStayAwake(bool stay_awake);
  bool _preventSleep();
  // Takes or gives back the inhibition as _preventSleep() answers now.
  void decide();

  QString description() const;

 private:
  void registerForPowerEvents();
  void unregisterForPowerEvents();

  PelorinStayAwakeProtocol* delegate_;
  Services services_;
  bool stay_awake_ = true;
  bool preventing_ = false;
  std::vector<platform::NotificationObserver> observers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
