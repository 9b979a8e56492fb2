#pragma once

#include <PelorinSend/PelorinSearchController.h>

#include "ModelTestSupport.h"
#include "SendTestSupport.h"

#include <test_wait/WaitUntil.h>

#include <QCoreApplication>

namespace send_test {

// A contact of the signed-in user as the core reports it.
inline surface::vorn::User contact(uint32_t id, const std::string& name) {
  surface::vorn::User user;
  user.id = id;
  user.fullname = name;
  user.handle = "h" + std::to_string(id);
  user.meta_id = "m" + std::to_string(id);
  user.swagger = true;
  return user;
}

// The framework signed in on the embedded core, with an address book the test fills.
class RecipientTest : public model_test::SignedInTest {
 protected:
  void TearDown() override {
    PelorinSearchController::waitForFills();
    poll();
    scope.reset();
    SignedInTest::TearDown();
  }
  // Lets the fills end and their batches arrive.
  void settleFill() {
    PelorinSearchController::waitForFills();
    poll();
    test_wait::runPostedEvents();
  }
  std::unique_ptr<AddressBookScope> scope;
};

}  // namespace send_test
