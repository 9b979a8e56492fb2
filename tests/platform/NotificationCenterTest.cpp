/*
 * Checks a notification centre that calls observers by name and, if asked, by sender. post() runs
 * the handlers on the calling thread before it returns; postOnMain() queues the delivery for the
 * main thread, so those tests turn the event loop with waitUntil. An observer lives as long as its
 * token, and much here concerns tokens dropped at awkward moments: during a dispatch, before a
 * queued delivery, after the centre has gone, or while another thread is posting.
 */
#include <gtest/gtest.h>
#include <platform/MainThread.h>
#include <platform/NotificationCenter.h>
#include <test_wait/WaitUntil.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TestSupport.h"

using platform::Notification;
using platform::NotificationCenter;
using platform::NotificationObserver;
using namespace std::chrono_literals;
using test_wait::waitUntil;

namespace {

const QString clearModel = QStringLiteral("PELORIN_CLEAR_MODEL_NOTIFICATION");

// Senders are told apart by address alone, so the content is never read.
struct Sender {
  int id = 0;
};

}  // namespace

TEST(NotificationCenter, postRunsMatchingObserversSynchronouslyInRegistrationOrder) {
  NotificationCenter center;
  std::vector<std::string> calls;
  auto first = center.addObserver(clearModel, [&](const Notification& n) {
    calls.push_back("first " + n.userInfo.value("id").toString().toStdString());
  });
  // The tokens are kept in variables because resetting or losing one removes its observer.
  auto other = center.addObserver("OTHER", [&](const Notification&) { calls.push_back("other"); });
  auto second = center.addObserver(clearModel, [&](const Notification&) { calls.push_back("second"); });

  center.post(clearModel, {}, {{"id", 7u}});
  EXPECT_EQ(calls, (std::vector<std::string>{"first 7", "second"}));

  calls.clear();
  // No event loop turns here, so the handler can only have run inside post() on that thread.
  std::thread([&] { center.post("OTHER"); }).join();  // on the posting thread
  EXPECT_EQ(calls, (std::vector<std::string>{"other"}));
}

struct SenderCase {
  const char* name;
  int observed;  // 0: any sender, 1: a, 2: b
  int posted;    // 0: no sender, 1: a, 2: b
  bool delivered;
};

class NotificationSenderFilter : public ::testing::TestWithParam<SenderCase> {};

TEST_P(NotificationSenderFilter, deliversOnlyFromTheObservedSender) {
  auto a = std::make_shared<Sender>();
  auto b = std::make_shared<Sender>();
  // Turns a case's number into a sender; 0 gives null, which means any sender when observing and
  // no sender when posting.
  auto pick = [&](int which) -> std::shared_ptr<Sender> { return which == 1 ? a : which == 2 ? b : nullptr; };
  NotificationCenter center;
  const void* observed = pick(GetParam().observed).get();
  // Starting from null would hide a handler that never stored the sender in the case where null is
  // expected.
  const void* received = &center;  // anything but a sender
  bool delivered = false;
  auto observer = center.addObserver("PELORIN_ACCOUNT_PLAN_CHANGED", observed, [&](const Notification& n) {
    delivered = true;
    received = n.sender();
  });
  auto sender = pick(GetParam().posted);
  center.post("PELORIN_ACCOUNT_PLAN_CHANGED", sender);
  EXPECT_EQ(delivered, GetParam().delivered);
  if (delivered) {
    EXPECT_EQ(received, sender.get());
  }
}

// An observer without a sender hears everything, even posts from nobody, while one bound to a
// sender ignores posts from nobody.
INSTANTIATE_TEST_SUITE_P(Cases, NotificationSenderFilter,
                         ::testing::Values(SenderCase{"anyFromA", 0, 1, true},
                                           SenderCase{"anyFromNobody", 0, 0, true},
                                           SenderCase{"aFromA", 1, 1, true},
                                           SenderCase{"aFromB", 1, 2, false},
                                           SenderCase{"aFromNobody", 1, 0, false}),
                         [](const auto& info) { return info.param.name; });

TEST(NotificationCenter, unownedSenderIsComparedButNotKept) {
  NotificationCenter center;
  Sender onStack;
  int calls = 0;
  auto observer = center.addObserver("X", &onStack, [&](const Notification& n) {
    EXPECT_EQ(n.sender(), &onStack);
    ++calls;
  });
  auto object = platform::unownedSender(&onStack);
  // A count of 0 means that the pointer owns nothing, so it will not try to delete the object on
  // the stack.
  EXPECT_EQ(object.use_count(), 0);
  center.post("X", object);
  EXPECT_EQ(calls, 1);
}

// The clear-model observers drop their own managers, and with them their tokens,
// while the centre is dispatching.
TEST(NotificationCenter, observersRemovedDuringDispatchAreNotCalledAgain) {
  NotificationCenter center;
  std::vector<std::string> calls;
  // Declared ahead of the handlers, which reach them by reference to drop them during the
  // dispatch.
  NotificationObserver self, later, survivor;
  self = center.addObserver(clearModel, [&](const Notification&) {
    calls.push_back("self");
    // Drops the observer whose handler is running; the removal must not wait for this very call.
    self.reset();
  });
  auto remover = center.addObserver(clearModel, [&](const Notification&) {
    calls.push_back("remover");
    // The observer called later comes next in the order, so it has to be skipped although the
    // dispatch began while it was registered.
    center.removeObserver(later);
  });
  later = center.addObserver(clearModel, [&](const Notification&) { calls.push_back("later"); });
  survivor = center.addObserver(clearModel, [&](const Notification&) { calls.push_back("survivor"); });

  center.post(clearModel);
  EXPECT_EQ(calls, (std::vector<std::string>{"self", "remover", "survivor"}));
  calls.clear();
  center.post(clearModel);
  EXPECT_EQ(calls, (std::vector<std::string>{"remover", "survivor"}));
  // Both ways of removing, reset() and removeObserver(), leave the token empty.
  EXPECT_FALSE(self);
  EXPECT_FALSE(later);
}

TEST(NotificationCenter, handlersMayPostAndObserveAgain) {
  NotificationCenter center;
  std::vector<std::string> calls;
  NotificationObserver added;
  auto outer = center.addObserver("OUTER", [&](const Notification&) {
    calls.push_back("outer");
    // A nested post runs to its end before the outer handler goes on, hence "inner" straight after
    // "outer".
    center.post("INNER");
    // The check keeps the second post from adding yet another observer.
    if (!added) added = center.addObserver("OUTER", [&](const Notification&) { calls.push_back("added"); });
  });
  auto inner = center.addObserver("INNER", [&](const Notification&) { calls.push_back("inner"); });

  center.post("OUTER");
  EXPECT_EQ(calls, (std::vector<std::string>{"outer", "inner"}));  // added for the next post
  calls.clear();
  center.post("OUTER");
  EXPECT_EQ(calls, (std::vector<std::string>{"outer", "inner", "added"}));
}

TEST(NotificationCenter, exceptionFromAHandlerReachesThePosterAndLeavesTheCentreUsable) {
  NotificationCenter center;
  int calls = 0;
  auto throwing = center.addObserver("X", [&](const Notification&) {
    ++calls;
    throw std::runtime_error("handler failed");
  });
  EXPECT_THROW(center.post("X"), std::runtime_error);
  std::thread([&] { throwing.reset(); }).join();  // would hang if the call were still counted
  // The observer was removed above, so the count stays at 1 and the centre still takes posts after
  // the exception.
  center.post("X");
  EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, postOnMainDeliversLaterOnTheMainThreadToCurrentObservers) {
  NotificationCenter center;
  std::vector<int> received;
  std::atomic<int> offMain{0};
  auto observer = center.addObserver("PELORIN_CONNECTION_STATUS_CHANGE", [&](const Notification& n) {
    if (!platform::isMainThread()) ++offMain;
    received.push_back(n.userInfo.value("status").toInt());
  });
  center.postOnMain("PELORIN_CONNECTION_STATUS_CHANGE", {}, {{"status", 1}});
  // Although posted from the main thread, the notice waits for the event loop.
  EXPECT_TRUE(received.empty());
  // The thread is joined before the loop turns, so 2 to 4 are queued behind 1 and the order is
  // fixed.
  std::thread([&] {
    for (int status = 2; status <= 4; ++status)
      center.postOnMain("PELORIN_CONNECTION_STATUS_CHANGE", {}, {{"status", status}});
  }).join();
  ASSERT_TRUE(waitUntil([&] { return received.size() == 4; }, 10s, "the four notices arrive on main"));
  EXPECT_EQ(received, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(offMain, 0);

  center.postOnMain("PELORIN_CONNECTION_STATUS_CHANGE");
  observer.reset();  // removed before delivery: nothing arrives
  bool drained = false;
  // Queued after the notice, so when it has run, the notice has had its turn and been dropped.
  platform::postToMain([&] { drained = true; });
  ASSERT_TRUE(waitUntil([&] { return drained; }, 10s, "the marker posted after the notice runs"));
  EXPECT_EQ(received.size(), 4u);
}

// Posts for the main thread join the centre's last queued delivery only while nothing else was
// queued after it: every post keeps its place among all main-queue calls, posts by name object
// reach observers added by text, and deferred user information is made once, and only for a
// notification somebody receives.
TEST(NotificationCenter, postsForTheMainThreadKeepTheirPlaceAmongOtherMainQueueCalls) {
  NotificationCenter center;
  const platform::NotificationName status("PELORIN_TEST_STATUS");
  const platform::NotificationName unobserved("PELORIN_TEST_UNOBSERVED");
  std::vector<std::string> seen;
  // The function that makes the information captures nothing and so can reach only a static
  // counter.
  static int made = 0;
  // A static keeps its value when the test is repeated in one process, so it is set back here.
  made = 0;
  auto make = [](std::uint64_t id) {
    return platform::DeferredUserInfo{[](std::uint64_t id, std::uint64_t) {
                                        ++made;
                                        return QVariantMap{{"id", QVariant::fromValue<quint64>(id)}};
                                      },
                                      id, 0};
  };
  auto observer = center.addObserver(status.string(), [&](const Notification& n) {
    seen.push_back("status " + n.userInfo.value("id").toString().toStdString());
  });
  auto other = [&](const char* text) { platform::postToMain([&seen, text] { seen.push_back(text); }); };
  // These two stand next to each other in the queue and may share one delivery.
  center.postOnMain(status, {}, make(1));
  center.postOnMain(status, {}, make(2));
  other("call A");
  // Must not join the delivery of 1 and 2, or it would overtake call A. It is posted by text with
  // ready information, so it does not add to made.
  center.postOnMain(QStringLiteral("PELORIN_TEST_STATUS"), {}, {{"id", 3}});
  const NotificationCenter::DeferredPost posts[] = {
      {&status, make(4)}, {&unobserved, make(5)}, {&status, make(6)}};
  // The array stays alive until the thread is joined, and call B is queued only after that. The
  // unobserved post in the middle must disappear without disturbing 4 and 6.
  std::thread([&] { center.postOnMain({}, posts); }).join();
  other("call B");
  // Nobody observes this name, so its information must never be made.
  center.postOnMain(unobserved, {}, make(7));
  bool drained = false;
  platform::postToMain([&] { drained = true; });
  ASSERT_TRUE(waitUntil([&] { return drained; }, 10s, "the marker posted after the notices runs"));
  EXPECT_EQ(seen, (std::vector<std::string>{"status 1", "status 2", "call A", "status 3", "status 4",
                                            "status 6", "call B"}));
  EXPECT_EQ(made, 4) << "made for 1, 2, 4 and 6 only";
}

// An observer added while a batch is delivered receives the batch's later notifications, and one
// removed then receives none of them.
TEST(NotificationCenter, observersChangedDuringABatchSeeItsLaterNotifications) {
  NotificationCenter center;
  const platform::NotificationName name("PELORIN_TEST_BATCH");
  std::vector<std::string> seen;
  NotificationObserver late;
  NotificationObserver leaving;
  auto first = center.addObserver(name.string(), [&](const Notification& n) {
    const int id = n.userInfo.value("id").toInt();
    seen.push_back("first " + std::to_string(id));
    // On the first notice one observer joins and another leaves. The new one misses notice 1 and
    // hears 2; the leaving one, registered behind this handler, does not even hear 1.
    if (id == 1) {
      late = center.addObserver(name.string(), [&](const Notification& m) {
        seen.push_back("late " + m.userInfo.value("id").toString().toStdString());
      });
      leaving.reset();
    }
  });
  leaving = center.addObserver(name.string(), [&](const Notification& n) {
    seen.push_back("leaving " + n.userInfo.value("id").toString().toStdString());
  });
  // Both are queued before the event loop turns, so they can be delivered as one batch.
  for (int id = 1; id <= 2; ++id) center.postOnMain(name, {}, QVariantMap{{"id", id}});
  // Waits for at least three, so that an unexpected extra entry fails the comparison instead of
  // the wait.
  ASSERT_TRUE(waitUntil([&] { return seen.size() >= 3; }, 10s, "the observers hear the notices"));
  EXPECT_EQ(seen, (std::vector<std::string>{"first 1", "first 2", "late 2"}));
}

TEST(NotificationCenter, tokenMayOutliveItsCentre) {
  NotificationObserver observer;
  {
    NotificationCenter center;
    observer = center.addObserver("X", [](const Notification&) {});
  }
  // The centre is already destroyed, so the token must not reach into it.
  observer.reset();
  EXPECT_FALSE(observer);
}

// A post running on another thread while the observer is removed: once removal
// returns, the handler has finished and never runs again, so its state can go.
TEST(NotificationCenter, removalRacingAPostFromAnotherThreadWaitsForTheHandler) {
  NotificationCenter center;
  std::atomic<bool> stop{false};
  std::atomic<int> posts{0};
  std::thread poster([&] {
    while (!stop) {
      center.post("RACE");
      ++posts;
    }
  });
  for (int round = 0; round < 200; ++round) {
    // Fresh state each round, owned by the test and freed right after the removal to expose a late
    // call.
    auto state = std::make_unique<std::vector<int>>();
    std::atomic<bool> removed{false};
    std::atomic<int> lateCalls{0};
    auto observer = center.addObserver("RACE", [&, raw = state.get()](const Notification&) {
      if (removed) ++lateCalls;
      raw->push_back(1);  // use after free if a call outlives the removal
    });
    // Two more posts are awaited because the first may have begun before the observer was added;
    // the second surely began after, so the handler has been in use before it is removed.
    auto const seen = posts.load();
    while (posts < seen + 2) std::this_thread::yield();
    // The order is the point: removal first, then the flag that turns any further call into a late
    // one, then the state.
    observer.reset();
    removed = true;
    state.reset();
    EXPECT_EQ(lateCalls, 0) << "round " << round;
  }
  // The poster uses the centre and these locals by reference, so it must end before they go.
  stop = true;
  poster.join();
}
