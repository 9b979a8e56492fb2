#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class QObject;

// Contacts a network service before the program trusts it: reads the certificate it presents
// (its SHA-256 fingerprint, and whether the system's authorities vouch for it), and, before a
// sign-in, refuses a service whose certificate differs from the one the user trusted. Only the TLS
// handshake is sent. Qt's network library is reached through a module of its own
// (libpelorin-service-probes.so), loaded at the first contact: the program on this computer's
// service never maps it. Main thread.
class PAServiceProbe {
 public:
  static constexpr char kModule[] = "libpelorin-service-probes.so";
  // A service that has not shown its certificate by then counts as unreachable.
  static constexpr std::chrono::seconds kDeadline{20};

  struct Result {
    bool reached = false;
    QString error;        // why it could not be reached
    QString fingerprint;  // "AA:BB:...", when reached
    bool vouched = false;
  };

  // Why a sign-in does not go ahead: a line for the sign-in form and an alert's title and text.
  struct Refusal {
    QString line;
    QString title;
    QString informative;
    // The service did not answer (rather than presenting another certificate): an outage, which
    // an automatic sign-in waits out.
    bool unreachable = false;
  };

  // Contacts the service at `url` (https, port 443 unless it says otherwise). `done` runs once on
  // the main thread, on a turn of its own, unless `context` (not null) is destroyed first.
  static void probe(const QUrl& url, QObject* context, std::function<void(const Result&)> done);

  // Before a sign-in: for a service in use whose certificate was pinned, contacts it and refuses
  // when it presents another certificate or cannot be reached. For this computer or a service the
  // authorities vouch for, `next` runs at once with no refusal and nothing is contacted.
  static void checkBeforeSignIn(QObject* context,
                                std::function<void(const std::optional<Refusal>& refusal)> next);

  // The refusals' texts.
  // `from_environment`: the fingerprint is PELORIN_SERVICE_FINGERPRINT's, which the form cannot
  // change, so the refusal sends the user to the variable.
  static Refusal changedCertificate(const QUrl& url, const QString& trusted, const QString& presented,
                                    bool from_environment = false);
  static Refusal unreachable(const QUrl& url, const QString& error);
  // The sign-in form's line for a sign-in that the network service refused for a reason of its own,
  // saying what to do: too many failed sign-ins (-15; `retry_after`, the seconds the service said to
  // wait, 0 when it did not say), a service of another version (-16), a failure of the service
  // (-1). Null for any other status.
  static QString refusedSignInLine(int32_t status, uint32_t retry_after);
};
