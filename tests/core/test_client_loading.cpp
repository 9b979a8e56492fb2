// A program set to a service on another machine whose network client cannot be loaded: every call
// of the service is refused as unreachable, and nothing the user does lands in a database on this
// machine, where no one else would ever see it.

#include "Fixture.h"

#include "Backend.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vorn_test;

namespace {

class ClientLoading : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ::setenv("PELORIN_SERVICE_URL", "https://127.0.0.1:9/", 1);
  }
  void TearDown() override {
    ::unsetenv("PELORIN_SERVICE_URL");
    ServiceTest::TearDown();
  }

  void expectTheServiceRefused(char const* library) {
    vorn::detail::set_network_client_library_for_testing(library);
    Client& ann = client("ann");
    EXPECT_EQ(ann.register_account("Ann", "ann@example.com"), vorn::status::service_unavailable);
    EXPECT_EQ(ann.login("ann@example.com"), vorn::status::service_unavailable);
    EXPECT_FALSE(fs::exists(service() / "service.db"));
    EXPECT_TRUE(!fs::exists(service()) || fs::is_empty(service()));
  }
};

TEST_F(ClientLoading, missingClientLibraryRefusesEveryCallInsteadOfKeepingThemHere) {
  expectTheServiceRefused("libpelorin-missing-client.so");
}

TEST_F(ClientLoading, libraryWithoutTheBackEndsMakerRefusesEveryCall) {
  expectTheServiceRefused("libc.so.6");
}

}  // namespace
