#pragma once

#include <Vorn/PelorinNetworkStatus.h>

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class PelorinReachability;

// Keeps the two connectivity facts and announces their changes: the machine's network route
// ("PELORIN_CONNECTION_TYPE_CHANGE", passed on to the core) and the core's connection to the
// service ("PELORIN_CONNECTION_STATUS_CHANGE" with a PelorinConnectionStatus). Reports arrive on
// the core's thread or the operation queue's, reachability changes on the main thread; both
// notifications reach their observers on the main queue. One instance for the life of the process.
class PelorinConnectionManager : public std::enable_shared_from_this<PelorinConnectionManager> {
 public:
  static std::shared_ptr<PelorinConnectionManager> sharedInstance();
  // A manager over the given target, observing the reachability and clear-model notifications.
  static std::shared_ptr<PelorinConnectionManager> create(std::shared_ptr<PelorinReachability> reachability);
  ~PelorinConnectionManager();

  bool connected() const { return connected_.load(); }
  bool still_trying() const { return still_trying_.load(); }
  bool was_logged_in() const { return was_logged_in_.load(); }
  PelorinNetworkStatus network_status() const { return network_status_.load(); }

  // A connection report of the core (or of a sign-in).
  void setConnectedStatus(bool connected, bool still_trying, const QString& last_error);
  // Handler of the reachability notification.
  void reachabilityChanged();
  void setNetworkStatus(PelorinNetworkStatus status);
  static PelorinNetworkStatus networkStatusFromApple(int64_t reachability_status);
  static QString statusString(uint64_t status);
  // Handler of "PELORIN_CLEAR_MODEL_NOTIFICATION".
  void clearModel();

  QString description() const;

 private:
  explicit PelorinConnectionManager(std::shared_ptr<PelorinReachability> reachability);
  void observe();

  struct Observers;
  std::shared_ptr<PelorinReachability> reachability_;
  std::unique_ptr<Observers> observers_;
  // Makes each report's compare-and-store one step: reports arrive from two threads.
  std::mutex report_mutex_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> still_trying_{false};
  std::atomic<bool> was_logged_in_{false};
  std::atomic<PelorinNetworkStatus> network_status_{NotReachable};
};
