/*
 * Turns a numeric metric code into an event text and a method text and hands both, with optional
 * extra data, to a receiver. The public static calls go through one shared manager, which looks
 * the code up in a fixed table. The receiver is the sink held in a process-wide slot or, while
 * that slot is empty, the state manager. A mutex guards the slot, so sinks can be swapped while
 * other threads report.
 */
#include "PelorinApp/PelorinMetricsManager.h"

#include <Vorn/PelorinStateManager.h>

#include <mutex>

namespace {

// The two texts sent for one code. A row's position in the table is its code, so inserting or
// reordering rows changes what existing codes report.
struct MetricTexts {
  const char* event;
  const char* method;
};

// Indexed by code; sent exactly as written.
constexpr MetricTexts kMetricTexts[] = {
    {"open pelorin", "status bar icon"},   // 0
    {"add files", "status icon drop"},     // 1
    {"add files", "send view"},            // 2
    {"send", "main view"},                 // 3
    {"people", "main view"},               // 4
    {"links", "main view"},                // 5
    {"copy link", "main view"},            // 6
    {"open link", "main view"},            // 7
    {"delete link", "main view"},          // 8
    {"accept", "conversation view"},       // 9
    {"reject", "conversation view"},       // 10
    {"cancel", "conversation view"},       // 11
    {"send", "conversation view"},         // 12
    {"desktop notification", "click"},     // 13
    {"accept", "desktop notification"},    // 14
    {"cancel", "send view"},               // 15
    {"create transaction", "send view"},   // 16
    {"create link", "send view"},          // 17
    {"search input", "send view"},         // 18
    {"quick select", "send view"},         // 19
    {"addressbook", "accessible"},         // 20
    {"addressbook", "inaccessible"},       // 21
    {"upload screenshot", "automatic"},    // 22
    {"upload screenshots", "no"},          // 23
    {"upload screenshots", "yes"},         // 24
    {"create link", "favourites"},         // 25
    {"create transaction", "favourites"},  // 26
    {"create link", "status icon drop"},   // 27
    {"send", "contextual"},                // 28
    {"create link", "contextual"},         // 29
    {"open preferences", "click"},         // 30
    {"toggle register", "login view"},     // 31
    {"toggle login", "login view"},        // 32
    {"quota ghost popup", "cancel"},       // 33
    {"quota ghost popup", "upgrade"},      // 34
    {"quota link popup", "cancel"},        // 35
    {"quota link popup", "invite"},        // 36
    {"quota link popup", "upgrade"},       // 37
    {"quota self popup", "cancel"},        // 38
    {"quota self popup", "invite"},        // 39
    {"quota self popup", "upgrade"},       // 40
    {"quota transfer popup", "cancel"},    // 41
    {"quota transfer popup", "invite"},    // 42
    {"quota transfer popup", "upgrade"},   // 43
};
constexpr int32_t kCodeCount = static_cast<int32_t>(std::size(kMetricTexts));
// Rows 0 to 43 make 44 codes. Adding or dropping a row stops the build here until this number, and
// with it the list of codes, is looked at again.
static_assert(kCodeCount == 44);

constexpr char kUnknown[] = "unknown";

// A function-local static is built on first use, so a report made during another file's static
// initialisation still finds a working mutex.
std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

// Starts out empty, which means reports go to the framework. Hold sinkMutex() while touching the
// returned reference.
PelorinMetricsManager::Sink& sinkSlot() {
  static PelorinMetricsManager::Sink sink;
  return sink;
}

void sendToFramework(const QString& event, const QString& method, const QVariantMap& data) {
  PelorinStateManager::sharedInstance()->sendMetricEvent(event, method, data);
}

}  // namespace

std::shared_ptr<PelorinMetricsManager> PelorinMetricsManager::sharedInstance() {
  // Made once, even when two threads report for the first time together.
  static const auto instance = std::make_shared<PelorinMetricsManager>();
  return instance;
}

void PelorinMetricsManager::sendMetric(int32_t code) { sharedInstance()->_sendMetric(code, {}); }

void PelorinMetricsManager::sendMetric(int32_t code, const QVariantMap& dictionary) {
  sharedInstance()->_sendMetric(code, dictionary);
}

// After the swap the parameter holds the previous sink, which is returned so that a caller can put
// it back later. Passing an empty sink sends reports to the framework again.
PelorinMetricsManager::Sink PelorinMetricsManager::setSink(Sink sink) {
  std::lock_guard lock(sinkMutex());
  std::swap(sinkSlot(), sink);
  return sink;
}

// The range check keeps the index inside the table: code 3 gives "send", while -1 and 44 both give
// "unknown". _eventMethod applies the same bounds, so the two texts come from the same row or are
// both "unknown".
QString PelorinMetricsManager::_eventName(int32_t code) {
  if (code < 0 || code >= kCodeCount) return QString::fromLatin1(kUnknown);
  return QString::fromLatin1(kMetricTexts[code].event);
}

QString PelorinMetricsManager::_eventMethod(int32_t code) {
  if (code < 0 || code >= kCodeCount) return QString::fromLatin1(kUnknown);
  return QString::fromLatin1(kMetricTexts[code].method);
}

// Works on a copy of the sink taken under the lock. Calling it with the lock held would deadlock
// as soon as the sink reported again, since std::mutex is not recursive. A report already past the
// copy can still reach a sink that setSink has just replaced.
void PelorinMetricsManager::_sendMetric(int32_t code, const QVariantMap& dictionary) {
  QString const event = _eventName(code);
  QString const method = _eventMethod(code);
  Sink sink;
  {
    std::lock_guard lock(sinkMutex());
    sink = sinkSlot();
  }
  // The sink runs outside the lock: it may report again.
  if (sink)
    sink(event, method, dictionary);
  else
    sendToFramework(event, method, dictionary);
}
