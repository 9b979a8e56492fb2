#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QObject;

// Whether the machine has a route to the network, from the system's network information, and a
// notification (kReachabilityChangedNotification, object: the target) when that changes. Where
// the system offers no network information, or before it is loaded, the network counts as
// reachable. Main thread.
class PelorinReachability : public std::enable_shared_from_this<PelorinReachability> {
 public:
  // Reachability flags, with the values the status rules are written in.
  enum Flags : uint32_t {
    kReachable = 0x2,
    kConnectionRequired = 0x4,
    kConnectionOnTraffic = 0x8,
    kInterventionRequired = 0x10,
    kConnectionOnDemand = 0x20,
    kIsDirect = 0x20000,
  };

  // The default route's target.
  static std::shared_ptr<PelorinReachability> reachabilityForInternetConnection();
  // The link-local network's target.
  static std::shared_ptr<PelorinReachability> reachabilityForLocalWiFi();

  // Loads the system's network information, once, on the main thread. Loading maps the backend's
  // libraries and asks the system's network service over the bus, tens of milliseconds: the
  // program does it once its icon shows. A process that never calls it reads every route as up.
  static void loadSystemNetworkInformation();
  // Which module gives the system's network information (by default the framework's own, beside
  // its libraries): a file name in that folder, or a path. For tests of a module that cannot be
  // loaded; it is loaded at the next read after loadSystemNetworkInformation().
  static void useNetworkInformationModule(const QString& file_name);

  virtual ~PelorinReachability();

  // Runs `ready` on the main thread once the target reads what the system says: at once for a
  // target that needs nothing loaded (or when it is loaded), else after
  // loadSystemNetworkInformation().
  virtual void whenLoaded(std::function<void()> ready);

  bool startNotifier();
  void stopNotifier();
  // 0 not reachable, 1 reachable.
  int64_t currentReachabilityStatus() const;
  bool connectionRequired() const;
  bool local_link() const { return local_link_; }

  // The current flags; nullopt when they cannot be read.
  virtual std::optional<uint32_t> reachabilityFlags() const;

  // The flags of a target from the system's reachability level (the values of Qt's
  // QNetworkInformation::Reachability: 0 unknown, 1 disconnected, 2 local link only, 3 site,
  // 4 online); nullopt for another level.
  static std::optional<uint32_t> flagsFromSystemReachability(int level, bool local_link);

  // The status rules over the flags.
  static int64_t internetStatus(uint32_t flags);
  static int64_t localLinkStatus(uint32_t flags);

  QString description() const;

 protected:
  explicit PelorinReachability(bool local_link);
  // Posts kReachabilityChangedNotification with this target.
  void postChanged();

 private:
  const bool local_link_;
  std::unique_ptr<QObject> notifier_;
};
