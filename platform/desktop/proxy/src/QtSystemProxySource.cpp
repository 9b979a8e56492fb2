/*
 * Gets the proxies from a function table in a module that LoadableModule provides, and logs the
 * reason it reports when there is none.
 */
#include "platform/desktop/QtSystemProxySource.h"

#include "PelorinSystemProxies.h"

#include <vesk/log.h>

namespace platform {
namespace {

constexpr char kProxyLog[] = "Pelorin.proxy";

}  // namespace

QtSystemProxySource::QtSystemProxySource(QUrl service, const QString& module)
    : service_(std::move(service)), module_(module, "pelorin_system_proxies", [](const QString& reason) {
        VESK_WARN(kProxyLog, "no system proxies: %s", reason.toStdString());
      }) {}

SystemProxies QtSystemProxySource::proxySettings() {
  SystemProxies proxies;
  // Without a table the result stays empty, which reads as no kind enabled.
  if (const auto* system = module_.table<PelorinSystemProxies>()) system->read(service_, proxies);
  return proxies;
}

}  // namespace platform
