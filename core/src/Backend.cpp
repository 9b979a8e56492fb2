// The network back end lives in the network client's library, which a state loads only when it is
// made with a service URL: a program on the embedded service never loads it nor what it needs.

#include "Backend.h"

#include "Database.h"

#include <vorn/status.h>

#include <vesk/log.h>

#include <dlfcn.h>

#include <atomic>
#include <filesystem>

namespace vorn::detail {

namespace {

constexpr char const* backend_component = "vorn.Backend";
std::atomic<char const*> client_library{"libvorn_client.so"};

using MakeNetworkBackend = Backend* (*)(vorn_State*, char const*, char const*);

// The client library's maker: already in the process (linked by the caller), or loaded from the
// folder of this library, where it is built and installed.
MakeNetworkBackend network_backend_maker() {
  if (void* found = ::dlsym(RTLD_DEFAULT, "vorn_make_network_backend"))
    return reinterpret_cast<MakeNetworkBackend>(found);
  char const* const name = client_library.load();
  std::string path = name;
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&network_backend_maker), &self) != 0 && self.dli_fname != nullptr)
    path = (std::filesystem::path(self.dli_fname).parent_path() / name).string();
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) {
    VESK_ERR(backend_component, "the network client cannot be loaded: %s", ::dlerror());
    return nullptr;
  }
  auto const make = reinterpret_cast<MakeNetworkBackend>(::dlsym(library, "vorn_make_network_backend"));
  if (make == nullptr) VESK_ERR(backend_component, "%s has no vorn_make_network_backend", path);
  return make;
}

// Answers every call of the service as unreachable.
template <typename Base, typename Call>
class Refuses : public Base {
 public:
  using Base::perform;
  vorn_Status perform(Call, vorn_State&, typename Call::Args const&, typename Call::Answer&) override {
    return status::service_unavailable;
  }
};

// The back end of a state whose service cannot be asked because the network client is missing: it
// refuses what the service would do rather than keep the user's work on this machine unseen.
class Unreachable final : public boost::mp11::mp_fold<calls::Interface, Backend, Refuses> {
 public:
  bool pass(vorn_State&, Session const&, bool) override { throw refusal(); }
  bool retry_due(std::chrono::steady_clock::time_point) override { return true; }
  std::optional<std::chrono::steady_clock::duration> retry_failed(
      std::chrono::steady_clock::time_point) override {
    return std::nullopt;
  }
  void retries_reset() override {}
  void end_session(vorn_State&, std::optional<Session> const&, bool) override {}
  void stop(vorn_State&) override {}

  uint32_t send(vorn_State&, Recipient const&, Manifest const&, std::string const&) override {
    throw refusal();
  }
  uint32_t create_link(vorn_State&, Manifest const&, std::string const&, bool) override { throw refusal(); }
  vorn_Status report(vorn_State&, std::string const&, std::string const&, std::string const&,
                     std::vector<std::pair<std::string, std::string>> const&) override {
    return status::service_unavailable;
  }

  vorn_Status generic_metric(vorn_State&, std::string const&, std::string const&,
                             std::unordered_map<std::string, std::string> const&) override {
    return status::service_unavailable;
  }
  vorn_Status invitation_message_metric(vorn_State&, bool, std::string const&, int32_t, std::string const&,
                                        bool) override {
    return status::service_unavailable;
  }
  vorn_Status send_to_self_limit_metric(vorn_State&, uint64_t) override {
    return status::service_unavailable;
  }
  vorn_Status file_transfer_limit_metric(vorn_State&, uint64_t, uint64_t) override {
    return status::service_unavailable;
  }

  float progress(vorn_State&, uint32_t) override { return 0; }
  void network_back(vorn_State&) override {}
  uint32_t retry_after() override { return 0; }

 private:
  static Failure refusal() {
    return Failure(status::service_unavailable, "the network client is not loaded");
  }
};

}  // namespace

std::shared_ptr<Backend> make_network_backend(vorn_State& state, std::string const& url,
                                              std::string const& fingerprint) {
  static MakeNetworkBackend const make = network_backend_maker();
  if (make == nullptr) return std::make_shared<Unreachable>();
  return std::shared_ptr<Backend>(make(&state, url.c_str(), fingerprint.c_str()));
}

void set_network_client_library_for_testing(char const* name) { client_library.store(name); }

}  // namespace vorn::detail
