#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinCrashReporter.h>
#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinStateWrapper.h>

#include "PelorinLog.h"
#include "PelorinStateManagerPrivate.h"

#include <platform/MainThread.h>
#include <platform/NotificationCenter.h>
#include "PelorinInstanceSlot.h"

#include <platform/ResettableSingleton.h>

#include <vorn/vorn.h>

#include <QLocale>

#include <chrono>
#include <exception>

namespace {

constexpr std::chrono::milliseconds kPollInterval{1000};
// How long stopping the state waits for the operation under way (a poll moves data for a quarter
// of a second; a sign-in checks a password).
constexpr std::chrono::seconds kStopWait{10};

}  // namespace

template <>
platform::ResettableSingleton<PelorinStateManager>& pelorinInstanceSlot<PelorinStateManager>() {
  struct Constructible : PelorinStateManager {};
  static platform::ResettableSingleton<PelorinStateManager> instance(
      [] { return std::static_pointer_cast<PelorinStateManager>(std::make_shared<Constructible>()); });
  return instance;
}

std::atomic<uint64_t> pelorin_selfChanges{0};

std::atomic<uint64_t>& pelorin_signInGeneration() {
  static std::atomic<uint64_t> generation{0};
  return generation;
}

// ---- Lifecycle --------------------------------------------------------------------------------

PelorinStateManager::PelorinStateManager() : d_(std::make_unique<Private>()) {
  d_->queue = std::make_shared<platform::OperationQueue>("StateManagerQueue");
  // Another manager, made for the slot, answers for the signed-in user from now on.
  pelorin_selfChanged();
}

PelorinStateManager::~PelorinStateManager() {
  pelorin_selfChanged();
  d_->stopTimer();
  d_->queue->setSuspended(true);
  d_->queue->cancelAllOperations();
}

std::shared_ptr<PelorinStateManager> PelorinStateManager::sharedInstance() {
  return pelorinInstanceSlot<PelorinStateManager>().instance();
}

void PelorinStateManager::startStateWithDownloadDir(const QString& download_dir) {
  PelorinStateWrapper::startStateWithInitialDownloadDir(download_dir);
  sharedInstance()->_attachCallbacks();
  PelorinCrashReporter::sharedInstance();
  PelorinConnectionManager::sharedInstance();
}

void PelorinStateManager::startState() { startStateWithDownloadDir(QString()); }

void PelorinStateManager::stopState() {
  if (auto manager = pelorinInstanceSlot<PelorinStateManager>().peek()) {
    manager->_stopState();
    manager->_clearSelfAndModel(false);
  }
}

void PelorinStateManager::_stopState() {
  {
    std::lock_guard lock(d_->timer_mutex);
    d_->stopped = true;
  }
  d_->stopTimer();
  d_->queue->setSuspended(true);
  d_->queue->cancelAllOperations();
  // An operation under way (a poll) ends first: the core's state it uses is freed at the quit that
  // follows, and a poll still running then wrote into freed memory (about one quit in 150).
  if (!d_->queue->waitUntilAllOperationsAreFinished(kStopWait))
    VESK_WARN(kStateManagerLog, "%s: an operation still runs after the state stopped",
              pelorin_text(description()));
  // Only this manager leaves the slot; a fresh one made meanwhile stays.
  auto self = shared_from_this();
  if (pelorinInstanceSlot<PelorinStateManager>().peek() == self)
    pelorinInstanceSlot<PelorinStateManager>().reset();
}

std::shared_ptr<PelorinStateWrapper> PelorinStateManager::stateWrapper() const {
  return PelorinStateWrapper::sharedInstance();
}

std::shared_ptr<platform::OperationQueue> PelorinStateManager::queue() const { return d_->queue; }

vorn_State* PelorinStateManager::state() const {
  auto wrapper = stateWrapper();
  return wrapper ? wrapper->state() : nullptr;
}

QString PelorinStateManager::description() const { return pelorin_description("PelorinStateManager", this); }

// ---- Operation queue ----------------------------------------------------------------------------

namespace {

// An operation of the manager's queue, with the words its cancellation line ends with. The line is
// written once, by whichever comes first: the cancellation of the operation while it waits (the
// queue then drops it without running it), or the run that finds it cancelled.
class QueuedOperation : public platform::Operation {
 public:
  explicit QueuedOperation(QString cancelled_label) : cancelled_label_(std::move(cancelled_label)) {}

  void logCancelled(const PelorinStateManager& manager) {
    if (logged_.exchange(true)) return;
    if (cancelled_label_.isNull()) {
      VESK_INFO(kStateManagerLog, "%s: cancelled operation", pelorin_text(manager.description()));
    } else {
      VESK_INFO(kStateManagerLog, "%s: cancelled operation: %s", pelorin_text(manager.description()),
                pelorin_text(cancelled_label_));
    }
  }

 private:
  const QString cancelled_label_;
  std::atomic<bool> logged_{false};
};

}  // namespace

void PelorinStateManager::enqueue(
    OperationBody body, std::function<void(PelorinStateManager&, const PelorinStateResult&)> deliver,
    QString cancelled_label, bool custom_result) {
  auto queued = std::make_shared<QueuedOperation>(std::move(cancelled_label));
  std::weak_ptr<PelorinStateManager> weak = weak_from_this();
  auto run = [weak, body = std::move(body), deliver = std::move(deliver), custom_result,
              queued = queued.get()](platform::Operation& operation) {
    auto self = weak.lock();
    if (!self) return;
    if (operation.isCancelled()) {
      queued->logCancelled(*self);
      return;
    }
    int32_t status = 0;
    try {
      status = body ? body(*self, operation) : 0;
    } catch (const std::exception& error) {
      VESK_ERR(kStateManagerLog, "%s: operation failed: %s", pelorin_text(self->description()), error.what());
      return;
    } catch (...) {
      VESK_ERR(kStateManagerLog, "%s: operation failed: %s", pelorin_text(self->description()),
               "unknown exception");
      return;
    }
    if (operation.isCancelled()) {
      queued->logCancelled(*self);
      return;
    }
    if (!custom_result && deliver) deliver(*self, PelorinStateResult(status));
  };
  d_->queue->addOperation(std::move(queued), std::move(run));
}

void PelorinStateManager::_addOperation(OperationBody body) {
  _addOperation(std::move(body), PelorinResultHandler());
}

void PelorinStateManager::_addOperation(OperationBody body, PelorinResultHandler handler,
                                        PelorinStateData data) {
  QString label = handler.label();
  auto deliver = [handler = std::move(handler), data = std::move(data)](PelorinStateManager&,
                                                                        const PelorinStateResult& result) {
    if (!handler.valid()) return;
    PelorinStateResult with_data(result.status(), data);
    platform::postToMain([handler, with_data] { handler.deliver(with_data); });
  };
  enqueue(std::move(body), std::move(deliver), std::move(label), false);
}

void PelorinStateManager::_addOperation(OperationBody body, CompletionBlock completion) {
  _addOperation(std::move(body), PelorinStateData(), std::move(completion));
}

void PelorinStateManager::_addOperation(OperationBody body, PelorinStateData data,
                                        CompletionBlock completion) {
  auto deliver = [completion = std::move(completion), data = std::move(data)](
                     PelorinStateManager&, const PelorinStateResult& result) {
    if (!completion) return;
    PelorinStateResult with_data(result.status(), data);
    platform::postToMain([completion, with_data] { completion(with_data); });
  };
  enqueue(std::move(body), std::move(deliver), QString(), false);
}

void PelorinStateManager::_addOperationCustomResultBlock(OperationBody body) {
  enqueue(std::move(body), nullptr, QString(), true);
}

void PelorinStateManager::cancelAllOperationsExcluding(const PelorinOperation* keep) {
  for (const auto& operation : d_->queue->operations()) {
    if (operation.get() == keep) continue;
    const bool waiting = operation->state() == platform::Operation::State::pending;
    operation->cancel();
    // A waiting operation is dropped unrun: its line is written here.
    if (waiting) {
      if (auto* queued = dynamic_cast<QueuedOperation*>(operation.get())) queued->logCancelled(*this);
    }
  }
}

// ---- Polling --------------------------------------------------------------------------------------

void PelorinStateManager::Private::syncTimer(PelorinStateManager& manager) {
  std::lock_guard lock(timer_mutex);
  if (stopped) return;
  if (manager.polling() && !poll_timer) {
    std::weak_ptr<PelorinStateManager> weak = manager.weak_from_this();
    // The queue's thread keeps the timer and wakes for it alone: a tick costs the main thread nothing.
    poll_timer = queue->repeating(kPollInterval, [weak] {
      if (auto self = weak.lock()) self->_poll();
    });
  } else if (!manager.polling() && poll_timer) {
    poll_timer.stop();
    poll_timer = platform::Timer();
  }
}

void PelorinStateManager::Private::stopTimer() {
  platform::Timer timer;
  {
    std::lock_guard lock(timer_mutex);
    std::swap(timer, poll_timer);
  }
  timer.stop();
}

// Each change of the flag is followed by a look at the timer under its lock, so whatever the order
// of concurrent calls the last look leaves the timer matching `polling`.
void PelorinStateManager::_startPolling() {
  // A poll that _pollSoon queued may have been cancelled with the queue's other operations.
  poll_soon_.store(false);
  if (polling_.exchange(true)) return;
  d_->syncTimer(*this);
}

void PelorinStateManager::_stopPolling() {
  polling_.store(false);
  d_->syncTimer(*this);
}

bool PelorinStateManager::poll_timer() const {
  std::lock_guard lock(d_->timer_mutex);
  return static_cast<bool>(d_->poll_timer);
}

void PelorinStateManager::_poll() {
  if (!polling()) return;
  // Ticks are not merged: while a long operation runs, one poll a second waits behind it.
  _addOperation([](PelorinStateManager& manager, PelorinOperation&) -> int32_t {
    if (!manager.polling()) return 0;
    return vorn_poll(manager.state());
  });
}

void PelorinStateManager::_pollSoon() {
  if (!polling() || poll_soon_.exchange(true)) return;
  _addOperation([](PelorinStateManager& manager, PelorinOperation&) -> int32_t {
    // Cleared before the poll: what the core hears while it runs wakes another one.
    manager.poll_soon_.store(false);
    if (!manager.polling()) return 0;
    return vorn_poll(manager.state());
  });
}

// ---- Session ----------------------------------------------------------------------------------------

QString PelorinStateManager::current_user() const {
  std::lock_guard lock(session_mutex_);
  return current_user_;
}

void PelorinStateManager::setCurrent_user(const QString& user) {
  std::lock_guard lock(session_mutex_);
  current_user_ = user;
}

QString PelorinStateManager::push_token() const {
  std::lock_guard lock(session_mutex_);
  return push_token_;
}

void PelorinStateManager::setPush_token(const QString& token) {
  std::lock_guard lock(session_mutex_);
  push_token_ = token;
}

int64_t PelorinStateManager::meta_session_id_token() const {
  std::lock_guard lock(session_mutex_);
  return meta_session_id_token_;
}

void PelorinStateManager::setMeta_session_id_token(int64_t token) {
  std::lock_guard lock(session_mutex_);
  meta_session_id_token_ = token;
}

void PelorinStateManager::_clearModels() {
  platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(PELORIN_CLEAR_MODEL_NOTIFICATION),
                                                     shared_from_this());
}

void PelorinStateManager::_clearSelfAndModel(bool clear_model) {
  if (clear_model) _clearModels();
  {
    std::lock_guard lock(self_cache_mutex_);
    cached_self_id_ = 0;
    cached_self_device_id_.reset();
  }
  pelorin_selfChanged();
  setCurrent_user(QString());
}

void PelorinStateManager::_clearSelf() { _clearSelfAndModel(true); }

QString PelorinStateManager::countryCode() const { return QString(); }

QString PelorinStateManager::deviceLanguage() const {
  const QStringList languages = QLocale::system().uiLanguages();
  return languages.isEmpty() ? QString() : languages.first();
}

// ---- Connection --------------------------------------------------------------------------------------

void PelorinStateManager::setNetworkConnectionStatus(PelorinNetworkStatus status) {
  const bool reachable = status == ReachableViaLAN;
  _addOperation([reachable](PelorinStateManager& manager, PelorinOperation&) -> int32_t {
    return vorn_internet_connection(manager.state(), reachable);
  });
}
