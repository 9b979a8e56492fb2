#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinReachability.h>

#include <platform/MainThread.h>
#include <platform/NotificationCenter.h>

#include <QNetworkInformation>
#include <QObject>

#include <utility>
#include <vector>

namespace {

// Whether loadSystemNetworkInformation() ran, and what waits for it (main thread only).
bool g_loaded = false;
std::vector<std::function<void()>>& waiting() {
  static std::vector<std::function<void()>> ready;
  return ready;
}

// The system's network information once loaded; null before, and where the system has no backend
// for it (containers, machines without a network manager).
QNetworkInformation* networkInformation() { return QNetworkInformation::instance(); }

class SystemReachability : public PelorinReachability {
 public:
  explicit SystemReachability(bool local_link) : PelorinReachability(local_link) {}

  std::optional<uint32_t> reachabilityFlags() const override {
    QNetworkInformation* info = networkInformation();
    // Without network information every route counts as up: the core then simply tries.
    const auto level = info ? info->reachability() : QNetworkInformation::Reachability::Online;
    return flagsFromSystemReachability(static_cast<int>(level), local_link());
  }

  void whenLoaded(std::function<void()> ready) override {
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

void PelorinReachability::loadSystemNetworkInformation() {
  if (g_loaded) return;
  g_loaded = true;
  QNetworkInformation::loadDefaultBackend();
  for (auto& ready : std::exchange(waiting(), {})) ready();
}

PelorinReachability::PelorinReachability(bool local_link) : local_link_(local_link) {}

void PelorinReachability::whenLoaded(std::function<void()> ready) { ready(); }

PelorinReachability::~PelorinReachability() = default;

std::optional<uint32_t> PelorinReachability::reachabilityFlags() const { return std::nullopt; }

bool PelorinReachability::startNotifier() {
  QNetworkInformation* info = networkInformation();
  if (!info) return false;
  notifier_ = std::make_unique<QObject>();
  std::weak_ptr<PelorinReachability> weak = weak_from_this();
  QObject::connect(info, &QNetworkInformation::reachabilityChanged, notifier_.get(), [weak] {
    if (auto self = weak.lock()) self->postChanged();
  });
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

std::optional<uint32_t> PelorinReachability::flagsFromSystemReachability(int level, bool local_link) {
  const uint32_t link = local_link ? kReachable | kIsDirect : kReachable;
  switch (static_cast<QNetworkInformation::Reachability>(level)) {
    case QNetworkInformation::Reachability::Online:
    case QNetworkInformation::Reachability::Unknown:
    // A default route whose way out the system could not confirm (a captive portal, a firewall
    // that only a proxy passes): the route is there, so the core keeps trying.
    case QNetworkInformation::Reachability::Site:
      return link;
    case QNetworkInformation::Reachability::Local:
      // The local link only, no default route: the internet needs a connection first.
      return local_link ? link : kReachable | kConnectionRequired;
    case QNetworkInformation::Reachability::Disconnected:
      return 0u;
  }
  return std::nullopt;
}

int64_t PelorinReachability::internetStatus(uint32_t flags) {
  if (!(flags & kReachable)) return 0;
  if (!(flags & kConnectionRequired)) return 1;
  if ((flags & (kConnectionOnTraffic | kConnectionOnDemand)) && !(flags & kInterventionRequired)) return 1;
  return 0;
}

int64_t PelorinReachability::localLinkStatus(uint32_t flags) {
  return (flags & kReachable) && (flags & kIsDirect) ? 1 : 0;
}

QString PelorinReachability::description() const { return pelorin_description("PelorinReachability", this); }
