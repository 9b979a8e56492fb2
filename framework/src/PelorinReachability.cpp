/*
 * Answers whether the internet or the local link can be reached, using a network information
 * module that is loaded at run time. loadSystemNetworkInformation() starts the module's backend,
 * opens the gate that networkInformation() checks, and runs the callbacks queued by whenLoaded().
 * From then on a system level is turned into flags, and the flags into a status of 0 or 1.
 * startNotifier() registers a watch object with the module, whose change calls are posted as
 * notifications.
 */
#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinReachability.h>

#include <VornNetworkInformation.h>
#include <platform/LoadableModule.h>
#include <platform/MainThread.h>
#include <platform/NotificationCenter.h>
#include <vesk/log.h>

#include <QObject>

#include <atomic>
#include <utility>
#include <vector>

namespace {

constexpr char kReachabilityLog[] = "Vorn-Kit.Reachability";
constexpr char kNetworkInformationModule[] = "libvorn-network-information.so";

// Whether loadSystemNetworkInformation() ran (read on any thread), and what waits for it (main
// thread only).
std::atomic<bool> g_loaded = false;
std::vector<std::function<void()>>& waiting() {
  static std::vector<std::function<void()>> ready;
  return ready;
}

std::unique_ptr<platform::LoadableModule> networkInformationModule(const QString& file_name) {
  return std::make_unique<platform::LoadableModule>(
      file_name, "vorn_network_information", [](const QString& reason) {
        VESK_WARN(kReachabilityLog, "no system network information, every route counts as up: %s",
                  reason.toStdString());
      });
}

std::unique_ptr<platform::LoadableModule>& moduleSlot() {
  static std::unique_ptr<platform::LoadableModule> module =
      networkInformationModule(QString::fromLatin1(kNetworkInformationModule));
  return module;
}

// The system's network information once loaded; null before, and where its module cannot be
// loaded.
const VornNetworkInformation* networkInformation() {
  // The flag is tested first, so asking for reachability early never touches the module before its
  // backend has been started.
  return g_loaded ? moduleSlot()->table<VornNetworkInformation>() : nullptr;
}

// Hears the module's change calls for one target, for as long as the target watches.
class ReachabilityWatch : public QObject {
 public:
  explicit ReachabilityWatch(std::function<void()> changed) : changed_(std::move(changed)) {}
  // A static function, so it can be handed to the module as a plain pointer. The cast is
  // unchecked: the object registered with it must be a ReachabilityWatch.
  static void changed(QObject* watch) { static_cast<ReachabilityWatch*>(watch)->changed_(); }

 private:
  std::function<void()> changed_;
};

class SystemReachability : public PelorinReachability {
 public:
  explicit SystemReachability(bool local_link) : PelorinReachability(local_link) {}

  std::optional<uint32_t> reachabilityFlags() const override {
    const VornNetworkInformation* info = networkInformation();
    // Without network information every route counts as up: the core then simply tries.
    const int level = info ? info->reachability() : VornNetworkInformation::kOnline;
    return flagsFromSystemReachability(level, local_link());
  }

  void whenLoaded(std::function<void()> ready) override {
    // Runs on the main thread in both branches below, because the waiting list has no lock. A
    // caller already on that thread may see ready run before whenLoaded() returns.
    auto wait = [ready = std::move(ready)]() mutable {
      if (g_loaded) {
        ready();
      } else {
        waiting().push_back(std::move(ready));
      }
    };
    if (platform::isMainThread()) {
      wait();
    } else {
      platform::postToMain(std::move(wait));
    }
  }
};

}  // namespace

std::shared_ptr<PelorinReachability> PelorinReachability::reachabilityForInternetConnection() {
  return std::make_shared<SystemReachability>(false);
}

std::shared_ptr<PelorinReachability> PelorinReachability::reachabilityForLocalWiFi() {
  return std::make_shared<SystemReachability>(true);
}

void PelorinReachability::useNetworkInformationModule(const QString& file_name) {
  // Call this before loadSystemNetworkInformation(), which starts the backend of whichever module
  // is in the slot at that moment and does nothing on later calls.
  moduleSlot() = networkInformationModule(file_name);
}

void PelorinReachability::loadSystemNetworkInformation() {
  if (g_loaded) return;
  if (const auto* info = moduleSlot()->table<VornNetworkInformation>()) info->load_default_backend();
  // Set before the callbacks run, and also when the module gave no table, so that waiting callers
  // are released either way and a callback can already query reachability.
  g_loaded = true;
  // The list is emptied before the walk, so a callback that calls whenLoaded() again cannot
  // disturb the iteration.
  for (auto& ready : std::exchange(waiting(), {})) ready();
}

PelorinReachability::PelorinReachability(bool local_link) : local_link_(local_link) {}

void PelorinReachability::whenLoaded(std::function<void()> ready) { ready(); }

PelorinReachability::~PelorinReachability() = default;

// The base class knows no flags, which makes its status 0 and connectionRequired() false.
std::optional<uint32_t> PelorinReachability::reachabilityFlags() const { return std::nullopt; }

bool PelorinReachability::startNotifier() {
  const VornNetworkInformation* info = networkInformation();
  if (!info) return false;
  // The watch holds only a weak pointer: notifier_ owns the watch, so a strong one would form a
  // cycle and keep the object alive. The object must be owned by a shared_ptr, or the lock below
  // never succeeds.
  std::weak_ptr<PelorinReachability> weak = weak_from_this();
  auto watch = std::make_unique<ReachabilityWatch>([weak] {
    if (auto self = weak.lock()) self->postChanged();
  });
  if (!info->watch_reachability(watch.get(), &ReachabilityWatch::changed)) return false;
  // Kept only once the module has accepted it; a refused watch is destroyed on return and an
  // earlier notifier stays. Starting again replaces the earlier watch.
  notifier_ = std::move(watch);
  return true;
}

void PelorinReachability::stopNotifier() { notifier_.reset(); }

void PelorinReachability::postChanged() {
  platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kReachabilityChangedNotification),
                                                     shared_from_this());
}

int64_t PelorinReachability::currentReachabilityStatus() const {
  const auto flags = reachabilityFlags();
  if (!flags) return 0;
  return local_link_ ? localLinkStatus(*flags) : internetStatus(*flags);
}

bool PelorinReachability::connectionRequired() const {
  const auto flags = reachabilityFlags();
  return flags && (*flags & kConnectionRequired);
}

// Translates a system level into the flags the status functions read. For kLocal, the internet
// variant gets kReachable | kConnectionRequired, which internetStatus() turns into 0, while the
// local link variant gets kReachable | kIsDirect, which localLinkStatus() turns into 1.
std::optional<uint32_t> PelorinReachability::flagsFromSystemReachability(int level, bool local_link) {
  const uint32_t link = local_link ? kReachable | kIsDirect : kReachable;
  switch (level) {
    case VornNetworkInformation::kOnline:
    case VornNetworkInformation::kUnknown:
    // A default route whose way out the system could not confirm (a captive portal, a firewall
    // that only a proxy passes): the route is there, so the core keeps trying.
    case VornNetworkInformation::kSite:
      return link;
    case VornNetworkInformation::kLocal:
      // The local link only, no default route: the internet needs a connection first.
      return local_link ? link : kReachable | kConnectionRequired;
    case VornNetworkInformation::kDisconnected:
      return 0u;
  }
  // A level outside the known ones gives no flags, which is reported as status 0.
  return std::nullopt;
}

int64_t PelorinReachability::internetStatus(uint32_t flags) {
  if (!(flags & kReachable)) return 0;
  if (!(flags & kConnectionRequired)) return 1;
  // A required connection still counts as reachable if traffic or demand brings it up without the
  // user having to step in.
  if ((flags & (kConnectionOnTraffic | kConnectionOnDemand)) && !(flags & kInterventionRequired)) return 1;
  return 0;
}

int64_t PelorinReachability::localLinkStatus(uint32_t flags) {
  return (flags & kReachable) && (flags & kIsDirect) ? 1 : 0;
}

QString PelorinReachability::description() const { return pelorin_description("PelorinReachability", this); }
