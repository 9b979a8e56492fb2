/*
 * Exposes Qt's reachability as a table of plain functions, so that the caller needs no Qt network
 * types. Until a backend is loaded there is no instance to ask: reachability then answers online
 * and watching is refused.
 */
#include "VornNetworkInformation.h"

#include <QNetworkInformation>
#include <QObject>

namespace {

using Level = QNetworkInformation::Reachability;
static_assert(VornNetworkInformation::kUnknown == int(Level::Unknown));
static_assert(VornNetworkInformation::kDisconnected == int(Level::Disconnected));
static_assert(VornNetworkInformation::kLocal == int(Level::Local));
static_assert(VornNetworkInformation::kSite == int(Level::Site));
static_assert(VornNetworkInformation::kOnline == int(Level::Online));

bool loadDefaultBackend() { return QNetworkInformation::loadDefaultBackend(); }

int reachability() {
  const QNetworkInformation* info = QNetworkInformation::instance();
  return info ? int(info->reachability()) : VornNetworkInformation::kOnline;
}

bool watchReachability(QObject* receiver, void (*changed)(QObject*)) {
  QNetworkInformation* info = QNetworkInformation::instance();
  if (!info) return false;
  // The lambda drops the new level, so the callback has to ask reachability() for it.
  QObject::connect(info, &QNetworkInformation::reachabilityChanged, receiver,
                   [receiver, changed] { changed(receiver); });
  return true;
}

// Filled by position: the order must follow the fields of the struct.
constexpr VornNetworkInformation kFunctions = {&loadDefaultBackend, &reachability, &watchReachability};

}  // namespace

extern "C" Q_DECL_EXPORT const VornNetworkInformation* vorn_network_information() { return &kFunctions; }
