// The network back end lives in the network client's library, which a state loads only when it is
// made with a service URL: a program on the embedded service never loads it nor what it needs.

#include "Backend.h"

#include <vesk/log.h>

#include <dlfcn.h>

#include <filesystem>

namespace vorn::detail {

namespace {

constexpr char const* backend_component = "vorn.Backend";
constexpr char const* client_library = "libvorn_client.so";

using MakeNetworkBackend = Backend* (*)(vorn_State*, char const*, char const*);

// The client library's maker: already in the process (linked by the caller), or loaded from the
// folder of this library, where it is built and installed.
MakeNetworkBackend network_backend_maker() {
  if (void* found = ::dlsym(RTLD_DEFAULT, "vorn_make_network_backend"))
    return reinterpret_cast<MakeNetworkBackend>(found);
  std::string path = client_library;
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&network_backend_maker), &self) != 0 && self.dli_fname != nullptr)
    path = (std::filesystem::path(self.dli_fname).parent_path() / client_library).string();
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) {
    VESK_ERR(backend_component, "the network client cannot be loaded: %s", ::dlerror());
    return nullptr;
  }
  return reinterpret_cast<MakeNetworkBackend>(::dlsym(library, "vorn_make_network_backend"));
}

}  // namespace

std::shared_ptr<Backend> make_network_backend(vorn_State& state, std::string const& url,
                                              std::string const& fingerprint) {
  static MakeNetworkBackend const make = network_backend_maker();
  if (make == nullptr) return nullptr;
  return std::shared_ptr<Backend>(make(&state, url.c_str(), fingerprint.c_str()));
}

}  // namespace vorn::detail
