#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QObject;

// What the module found at a service's address.
struct PelorinServiceProbeReport {
  bool reached = false;           // a TLS handshake got as far as the service's certificate
  QString error;                  // why not, when it did not
  QByteArray certificate_sha256;  // the SHA-256 of the certificate's DER form
  bool vouched = false;           // the system's authorities vouch for it, for that host name
};

// What the application core takes of Qt's TLS socket, from the module
// libpelorin-service-probes.so: the module alone links Qt's network library, which the program
// would otherwise map at every start although only the choice of a network service needs it.
// The table's functions run on the main thread.
struct PelorinServiceProbes {
  // Contacts `host`:`port` over TLS 1.2 or later, reads the certificate the service presents and
  // hangs up without sending anything but the handshake. `done` runs once, on the main thread,
  // unless the object returned (a child of `parent`) is deleted first.
  QObject* (*start)(const QString& host, quint16 port,
                    std::function<void(const PelorinServiceProbeReport&)> done, QObject* parent);
};

// The module's entry point.
extern "C" const PelorinServiceProbes* pelorin_service_probes();
