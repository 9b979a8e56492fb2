/*
 * Drives the state manager's operation queue: bodies run one after another on the queue's own
 * thread, and their results are delivered on the main thread to a selector target or a block. A
 * Gate is an operation that holds the queue until the test opens it, which fixes what is running
 * and what is still waiting when a test cancels, drops a receiver or stops polling. After
 * flushQueue the tests take earlier bodies and deliveries as done, so they check effects only then
 * or after an explicit wait. Polling tests advance a manual clock, except for one that uses the
 * system clock.
 */
#include "StateFixture.h"

#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinDirectoryManager.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinStateResult.h>

#include <platform/MainThread.h>

#include <vesk/log_capture.h>

#include <QObject>

#include <gmock/gmock.h>
#include <test_wait/WaitUntil.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using framework_test::Gate;
using test_wait::runPostedEvents;
using test_wait::waitUntil;
using namespace std::chrono_literals;

namespace {

// A receiver of results by target and selector.
class Receiver {
 public:
  // Notes the kind of thread together with the result under one lock, so the same index in both
  // vectors describes the same delivery.
  void stateResult(const PelorinStateResult& result) {
    std::lock_guard lock(mutex);
    results.push_back(result);
    on_main.push_back(platform::isMainThread());
  }
  QString description() const { return QStringLiteral("<Receiver>"); }
  // Taking the lock also makes the deliveries counted so far visible to the caller, which may then
  // read that many results directly.
  size_t count() {
    std::lock_guard lock(mutex);
    return results.size();
  }

  std::mutex mutex;
  std::vector<PelorinStateResult> results;
  std::vector<bool> on_main;
};

// A receiver passed as a raw QObject pointer, in contrast to the shared pointer used for Receiver.
// It has no lock, so a test reads statuses on the main thread, where the deliveries are made.
class QReceiver : public QObject {
 public:
  void stateResult(const PelorinStateResult& result) { statuses.push_back(result.status()); }
  std::vector<int32_t> statuses;
};

// Keeps only the state manager's own log category, so lines from other parts cannot upset a
// comparison of the whole list.
std::vector<std::string> texts(const vesk::log::Capture& capture) {
  std::vector<std::string> result;
  for (const auto& line : capture.lines("Vorn-Kit.StateManager")) result.push_back(line.text);
  return result;
}

class OperationQueueTest : public framework_test::StateFixture {};

TEST(StateResultTest, successIsStatusOneOnly) {
  // The 2 matters as much as the negative values: a check for "greater than zero" would wrongly
  // accept it.
  for (int32_t status : {0, -1, 2, -101, -200}) EXPECT_FALSE(PelorinStateResult(status).success()) << status;
  EXPECT_TRUE(PelorinStateResult::resultWithStatus(1).success());
  // The carriage return belongs to the expected text, and absent data is printed as "(null)".
  EXPECT_EQ(PelorinStateResult(-101).description(), QStringLiteral("status: -101 \rdata:(null)"));
  auto data = std::make_shared<QVariantMap>(QVariantMap{{QStringLiteral("id"), 7}});
  EXPECT_TRUE(PelorinStateResult(1, data).description().startsWith(QStringLiteral("status: 1 \rdata:QMap(")));
  // Compares shared pointers, so the result must hand back the same map and not an equal copy.
  EXPECT_EQ(PelorinStateResult(1, data).data(), data);
}

TEST_F(OperationQueueTest, resultsReachTheirReceiverOnTheMainThreadInOrder) {
  auto receiver = std::make_shared<Receiver>();
  // One map goes to all three operations and each body overwrites "seen", so 1, then -3, then 0 is
  // stored. Finding 0 at the end shows that the last body ran last.
  auto data = std::make_shared<QVariantMap>();
  std::vector<std::thread::id> body_threads;
  for (int32_t status : {1, -3, 0}) {
    manager()->_addOperation(
        [status, data, &body_threads](PelorinStateManager&, PelorinOperation&) {
          body_threads.push_back(std::this_thread::get_id());
          data->insert(QStringLiteral("seen"), status);
          return status;
        },
        PELORIN_SELECTOR(receiver, Receiver, stateResult), data);
  }
  ASSERT_TRUE(waitUntil([&] { return receiver->count() == 3; }, 20s, "the three results arrive"));
  EXPECT_EQ(receiver->results[0].status(), 1);
  EXPECT_EQ(receiver->results[1].status(), -3);
  EXPECT_EQ(receiver->results[2].status(), 0);
  EXPECT_EQ(receiver->results[2].data(), data);  // the caller's own object, as the body left it
  EXPECT_EQ(data->value(QStringLiteral("seen")).toInt(), 0);
  EXPECT_EQ(receiver->on_main, (std::vector<bool>{true, true, true}));
  EXPECT_NE(body_threads[0], std::this_thread::get_id());
  // The first and third bodies saw the same thread, and above it was shown not to be the main one.
  EXPECT_EQ(body_threads[0], body_threads[2]);

  auto q = std::make_unique<QReceiver>();
  bool block_ran_on_main = false;
  manager()->_addOperation([](PelorinStateManager&, PelorinOperation&) { return 5; },
                           PELORIN_SELECTOR(q.get(), QReceiver, stateResult));
  manager()->_addOperation(
      [](PelorinStateManager&, PelorinOperation&) { return 6; },
      [&](const PelorinStateResult& r) { block_ran_on_main = platform::isMainThread() && r.status() == 6; });
  flushQueue();
  EXPECT_EQ(q->statuses, std::vector<int32_t>{5});
  EXPECT_TRUE(block_ran_on_main);
}

TEST_F(OperationQueueTest, aReceiverThatIsGoneGetsNothing) {
  Gate gate;
  // Holds the queue so that the two operations added next are still waiting when their receivers
  // are destroyed.
  manager()->_addOperation(gate.body());
  auto receiver = std::make_shared<Receiver>();
  auto q = std::make_unique<QReceiver>();
  std::atomic<int> bodies{0};
  auto count = [&](PelorinStateManager&, PelorinOperation&) {
    ++bodies;
    return 1;
  };
  manager()->_addOperation(count, PELORIN_SELECTOR(receiver, Receiver, stateResult));
  manager()->_addOperation(count, PELORIN_SELECTOR(q.get(), QReceiver, stateResult));
  gate.waitEntered();
  // Both receivers die while results are still owed to them, so delivery has to notice that the
  // target is gone; calling it through a stale pointer would touch freed memory.
  receiver.reset();
  q.reset();
  gate.open();
  flushQueue();
  EXPECT_EQ(bodies.load(), 2);  // the work is done all the same
}

TEST_F(OperationQueueTest, cancelledBeforeItsBodyRunsNothingHappens) {
  vesk::log::Capture capture;
  Gate gate;
  // The empty handler has neither target nor selector name, which is why its cancel line below
  // ends in a lone dot: the two empty names joined by ".".
  manager()->_addOperation(gate.body(), PelorinResultHandler());
  auto receiver = std::make_shared<Receiver>();
  bool ran = false, block_called = false;
  // The comma expression sets the flag and then returns 1, so a body that ran by mistake would
  // both be seen and count as a success.
  manager()->_addOperation([&](PelorinStateManager&, PelorinOperation&) { return ran = true, 1; },
                           PELORIN_SELECTOR(receiver, Receiver, stateResult));
  manager()->_addOperation([&](PelorinStateManager&, PelorinOperation&) { return ran = true, 1; },
                           [&](const PelorinStateResult&) { block_called = true; });
  manager()->_addOperationCustomResultBlock(
      [&](PelorinStateManager&, PelorinOperation&) { return ran = true, 1; });
  // Waiting here makes sure the gate is running and the other three are queued before the cancel;
  // otherwise the gate itself could be cancelled before it started, and nobody would enter it.
  gate.waitEntered();
  // With nullptr no operation is spared, so the running gate is cancelled as well and accounts for
  // the fourth log line.
  manager()->cancelAllOperationsExcluding(nullptr);
  gate.open();
  flushQueue();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(block_called);
  EXPECT_EQ(receiver->count(), 0u);
  const std::string self = manager()->description().toStdString();
  // The running gate and the three waiting operations: one line each, the selector's naming it.
  EXPECT_THAT(texts(capture),
              ::testing::UnorderedElementsAre(
                  self + ": cancelled operation: .", self + ": cancelled operation: <Receiver>.stateResult:",
                  self + ": cancelled operation", self + ": cancelled operation"));
}

TEST_F(OperationQueueTest, cancelledWhileItsBodyRunsTheBodyCompletesAndDeliversNothing) {
  vesk::log::Capture capture;
  auto receiver = std::make_shared<Receiver>();
  std::atomic<bool> finished{false};
  manager()->_addOperation(
      [&](PelorinStateManager& m, PelorinOperation& operation) {
        // Cancelling from inside the body marks its own operation at once but does not interrupt
        // it: the lines after it still run, and only the delivery is dropped.
        m.cancelAllOperationsExcluding(nullptr);
        EXPECT_TRUE(operation.isCancelled());
        finished = true;
        return 1;
      },
      PELORIN_SELECTOR(receiver, Receiver, stateResult));
  ASSERT_TRUE(waitUntil([&] { return finished.load(); }, 20s, "the cancelling body runs"));
  flushQueue();
  EXPECT_EQ(receiver->count(), 0u);
  EXPECT_EQ(texts(capture).size(), 1u);

  // Keeping its own operation, a body cancels only the others.
  capture.clear();
  Gate gate;
  bool other_ran = false;
  std::atomic<bool> delivered{false};
  manager()->_addOperation(
      [&](PelorinStateManager& m, PelorinOperation& operation) {
        // Runs the gate's wait inside this body, so the cancel on the next line cannot happen
        // until the test has queued the second operation and opened the gate.
        gate.body()(m, operation);
        m.cancelAllOperationsExcluding(&operation);
        return 1;
      },
      [&](const PelorinStateResult&) { delivered = true; });
  manager()->_addOperation([&](PelorinStateManager&, PelorinOperation&) { return other_ran = true, 1; });
  gate.open();
  ASSERT_TRUE(
      waitUntil([&] { return delivered.load(); }, 20s, "the body that keeps its own operation answers"));
  flushQueue();
  EXPECT_FALSE(other_ran);
}

TEST_F(OperationQueueTest, aBodyThatThrowsIsLoggedAndTheQueueGoesOn) {
  vesk::log::Capture capture;
  bool delivered = false;
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void, which does not fit an operation body.
  manager()->_addOperation(
      [](PelorinStateManager&, PelorinOperation&) -> int32_t { throw std::runtime_error("boom"); },
      [&](const PelorinStateResult&) { delivered = true; });
  flushQueue();  // the next operation still runs
  EXPECT_FALSE(delivered);
  const auto lines = capture.lines("Vorn-Kit.StateManager");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].type, vesk::log::Type::error);
  EXPECT_NE(lines[0].text.find("boom"), std::string::npos);
}

TEST_F(OperationQueueTest, stopStateDropsWaitingOperationsAndANewManagerStartsFresh) {
  vesk::log::Capture capture;
  // Manager and queue are held by the test itself, so both can still be inspected after the stop,
  // when manager() returns another object.
  auto first = manager();
  auto first_queue = first->queue();
  std::atomic<bool> running_delivered{false};
  bool waiting_ran = false;
  // The running operation ends once it is cancelled, but not before the test has looked (or a
  // second has passed): stopping must wait for it, since the core state it uses goes next.
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, looked = false, ended = false;
  // Polling is started so that the stop has a live timer to remove; without it the checks for no
  // timer below would pass trivially.
  first->_startPolling();
  runPostedEvents();
  first->_addOperation(
      [&](PelorinStateManager&, PelorinOperation& operation) {
        {
          std::lock_guard lock(mutex);
          entered = true;
        }
        changed.notify_all();
        while (!operation.isCancelled()) std::this_thread::yield();
        std::unique_lock lock(mutex);
        // The test can set looked only after stopState returns. If the stop waits for this body,
        // the wait here runs out after one second, ended becomes true and the stop then returns.
        // If the stop did not wait, the test would take the lock during that second and find ended
        // still false.
        changed.wait_for(lock, 1s, [&] { return looked; });
        ended = true;
        return 1;
      },
      [&](const PelorinStateResult&) { running_delivered = true; });
  first->_addOperation([&](PelorinStateManager&, PelorinOperation&) { return waiting_ran = true, 1; });
  {
    // The stop must meet an operation that is already running, so the test goes no further until
    // the body has reported its entry.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return entered; }));
  }
  first->setCurrent_user(QStringLiteral("someone@example.org"));
  PelorinStateManager::stopState();
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(ended) << "the state stopped while an operation still ran";
    looked = true;
  }
  changed.notify_all();
  EXPECT_TRUE(first->current_user().isNull());
  EXPECT_FALSE(first->poll_timer());
  EXPECT_EQ(clock_->pendingTimers(), 0u);
  EXPECT_TRUE(first->polling());  // the flag stays, but no tick comes any more
  EXPECT_TRUE(first_queue->isSuspended());
  ASSERT_TRUE(waitUntil([&] { return first_queue->operationCount() == 0; }, 20s,
                        "the suspended queue ends its operations"));
  // Runs whatever was posted to the main thread, so that a delivery made by mistake would show in
  // the two flags checked next.
  runPostedEvents();
  EXPECT_FALSE(waiting_ran);
  EXPECT_FALSE(running_delivered);
  // Only the running operation finds itself cancelled; the waiting one never runs.
  EXPECT_EQ(texts(capture),
            std::vector<std::string>{first->description().toStdString() + ": cancelled operation"});

  auto second = manager();
  EXPECT_NE(second, first);
  EXPECT_NE(second->queue(), first_queue);
  EXPECT_FALSE(second->queue()->isSuspended());
  EXPECT_EQ(second->queue()->name(), "StateManagerQueue");
  EXPECT_FALSE(second->logged_in());
  EXPECT_FALSE(second->polling());
  EXPECT_FALSE(second->poll_timer());
  flushQueue();  // the new manager's queue runs
}

// The state is started once per process: a second start keeps the core state and the download
// folder, and the callbacks still reach the manager of the moment.
TEST_F(OperationQueueTest, aSecondStartMakesNoSecondCoreState) {
  vesk::log::Capture capture;
  // Kept to compare addresses: the second start has to leave this very core state in place, not
  // build an equal one.
  vorn_State* const before = core();
  const QString download = PelorinDirectoryManager::sharedInstance()->download_directory();
  PelorinStateManager::startStateWithDownloadDir(framework_test::sandbox() + QStringLiteral("/elsewhere"));
  EXPECT_EQ(core(), before);
  EXPECT_EQ(PelorinDirectoryManager::sharedInstance()->download_directory(), download);
  EXPECT_FALSE(capture.contains("started state with"));

  manager()->_startPolling();
  // The raised event waits in the core until a poll fires it, so seeing it in the connection
  // manager after the tick shows that the callbacks are still connected.
  vorn::testing::raise_connection(core(), false, true, "again");
  tick();
  auto connection = PelorinConnectionManager::sharedInstance();
  EXPECT_TRUE(connection->still_trying());
  manager()->_stopPolling();
  // The connection manager is a shared instance, so still_trying is reset here to keep it from
  // carrying over.
  connection->clearModel();
}

// Clearing the session posts the clear-model notification first, synchronously on the calling
// thread with the manager as its object, and only then forgets the signed-in user.
TEST_F(OperationQueueTest, clearingTheSessionPostsTheClearModelNotificationFirst) {
  struct Seen {
    bool on_queue = false;
    bool from_manager = false;
    bool no_user_info = false;
    QString user_during_post;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  auto self = manager();
  auto observer = platform::NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(PELORIN_CLEAR_MODEL_NOTIFICATION), [&](const platform::Notification& n) {
        std::lock_guard lock(mutex);
        seen.push_back({self->queue()->isCurrent(), n.sender() == self.get(), n.userInfo.isEmpty(),
                        self->current_user()});
      });
  // Starts at a value that the count cannot reach here, so a body that never ran is not mistaken
  // for one that saw no notification.
  std::atomic<size_t> seen_at_return{99};
  self->setCurrent_user(QStringLiteral("someone@example.org"));
  self->_addOperation([&](PelorinStateManager& m, PelorinOperation&) {
    m._clearSelf();
    // Locked only after _clearSelf has returned: the observer runs inside that call on this same
    // thread and takes the same mutex, so holding it earlier would deadlock.
    std::lock_guard lock(mutex);
    seen_at_return = seen.size();
    return 1;
  });
  flushQueue();
  EXPECT_EQ(seen_at_return.load(), 1u);  // handled before the clear returned
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].on_queue);
  EXPECT_TRUE(seen[0].from_manager);
  EXPECT_TRUE(seen[0].no_user_info);
  EXPECT_EQ(seen[0].user_during_post, QStringLiteral("someone@example.org"));
  EXPECT_TRUE(self->current_user().isNull());

  self->setCurrent_user(QStringLiteral("someone@example.org"));
  // With false the user and the country code are still forgotten, but no notification is posted,
  // so the count stays at 1.
  self->_clearSelfAndModel(false);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(self->current_user().isNull());
  EXPECT_TRUE(self->countryCode().isNull());
}

TEST_F(OperationQueueTest, pollingMakesOneTimerThatPollsTheCoreEverySecond) {
  manager()->_startPolling();
  // The second start must find the first one's timer and add none; two timers would poll the core
  // twice a second.
  manager()->_startPolling();
  runPostedEvents();
  EXPECT_TRUE(manager()->polling());
  EXPECT_TRUE(manager()->poll_timer());
  EXPECT_EQ(clock_->pendingTimers(), 1u);

  // A poll fires what the core has pending.
  vorn::testing::raise_connection(core(), false, true, "test");
  tick();
  auto connection = PelorinConnectionManager::sharedInstance();
  EXPECT_TRUE(connection->still_trying());

  manager()->_stopPolling();
  runPostedEvents();
  EXPECT_FALSE(manager()->poll_timer());
  EXPECT_EQ(clock_->pendingTimers(), 0u);
  connection->clearModel();
}

// On the system clock the queue's thread keeps the poll timer: polls go on while the main thread
// turns no event (the one test here on real time: it is the system clock's timer it checks).
TEST_F(OperationQueueTest, onTheSystemClockPollsComeWithoutTheMainThread) {
  platform::ScopedClock system_clock(platform::systemClock());
  runPostedEvents();
  auto connection = PelorinConnectionManager::sharedInstance();
  vorn::testing::raise_connection(core(), false, true, "system clock");
  manager()->_startPolling();
  // Polls are a second apart, so ten seconds leave ample room on a slow machine and still bound
  // the wait if no poll ever comes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!connection->still_trying() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no event of the main thread runs
  EXPECT_TRUE(connection->still_trying()) << "no poll came within 10 s";
  manager()->_stopPolling();
  // Checked without running posted events in between, so the timer must be gone by the time
  // _stopPolling returns to the main thread.
  EXPECT_FALSE(manager()->poll_timer());
  connection->clearModel();
}

TEST_F(OperationQueueTest, aPollQueuedBeforePollingStopsLeavesTheCoreAlone) {
  manager()->_startPolling();
  runPostedEvents();
  Gate gate;
  manager()->_addOperation(gate.body());
  gate.waitEntered();
  clock_->advance(std::chrono::seconds(1));  // a poll waits behind the gate
  manager()->_stopPolling();
  // Raised only after the stop, so the one thing that could fire it is the poll already waiting
  // behind the gate.
  vorn::testing::raise_connection(core(), false, true, "pending");
  gate.open();
  flushQueue();
  auto connection = PelorinConnectionManager::sharedInstance();
  EXPECT_FALSE(connection->still_trying());  // the queued poll did not reach the core
  // Five seconds would have brought five more ticks had the timer survived the stop.
  clock_->advance(std::chrono::seconds(5));
  flushQueue();
  EXPECT_FALSE(connection->still_trying());  // and no tick came after the stop

  // Restarting shows that the event was still waiting in the core: the false results above came
  // from polls held back, not from an event that was lost.
  manager()->_startPolling();
  tick();
  EXPECT_TRUE(connection->still_trying());
  manager()->_stopPolling();
  connection->clearModel();
}

TEST_F(OperationQueueTest, pollingStartedAndStoppedFromTheQueueLeavesTheTimerMatchingTheFlag) {
  // Hops to the main thread in any order: the timer ends as the flag says.
  manager()->_addOperation([](PelorinStateManager& m, PelorinOperation&) {
    m._startPolling();
    m._stopPolling();
    m._startPolling();
    return 1;
  });
  flushQueue();
  EXPECT_TRUE(manager()->poll_timer());
  EXPECT_EQ(clock_->pendingTimers(), 1u);
  manager()->_addOperation([](PelorinStateManager& m, PelorinOperation&) {
    m._stopPolling();
    return 1;
  });
  flushQueue();
  EXPECT_FALSE(manager()->poll_timer());
  EXPECT_EQ(clock_->pendingTimers(), 0u);
}

}  // namespace
