#pragma once

#include "StateFixture.h"

#include <test_wait/WaitUntil.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace extra_test {

using framework_test::sandbox;
using test_wait::runPostedEvents;
using test_wait::waitUntil;
using namespace std::chrono_literals;
using NotificationLog = framework_test::NotificationRecorder;

// Rows of a query on the service's database, every column as text.
std::vector<std::vector<std::string>> serviceRows(const std::string& sql);

struct TestUser {
  QString email;
  QString password;
  uint32_t id = 0;
};

// The framework's state fixture, with each test ending signed out.
class ExtraFixture : public framework_test::StateFixture {
 protected:
  void TearDown() override;

  TestUser addUser(const QString& fullname);
  int32_t login(const TestUser& user);
  void logout();
  // Polls the core once on the queue (its callbacks fire there) and waits for the deliveries.
  void pollCore();
};

// The result of a queued call with a selector, caught on the main thread.
struct Delivery {
  bool done = false;
  int32_t status = 0;
  // The map a call with results fills; the delivery then carries it back.
  PelorinStateData data = std::make_shared<QVariantMap>();
  PelorinResultHandler handler();
  // Waits for the delivery; false on time-out.
  bool wait();
};

}  // namespace extra_test
