/*
 * Contacts a service to learn which certificate it presents, and decides from that whether a
 * sign-in may go ahead. probe() starts the contact through a module loaded at run time and races
 * it against a deadline; the first answer wins. checkBeforeSignIn() compares the result with the
 * fingerprint of the service in use and passes on either nothing, meaning go on, or a Refusal with
 * texts ready to show. refusedSignInLine() is separate: it words statuses that come back from a
 * sign-in already tried.
 */
#include "PelorinApp/PAServiceProbe.h"

#include "PelorinServiceProbes.h"

#include "PelorinApp/PALocalized.h"
#include "PelorinApp/PAServiceChoice.h"

#include <platform/LoadableModule.h>
#include <platform/MainThread.h>

#include <vesk/log.h>

#include <QObject>
#include <QPointer>

#include <memory>

namespace {

constexpr char kServiceProbeLog[] = "OSX.ServiceProbe";
constexpr char kServiceProbeContext[] = "PAServiceProbe";
constexpr int kHttpsPort = 443;

QString localized(const char* key) { return pa_localized(kServiceProbeContext, key); }

const PelorinServiceProbes* probes() {
  // The static loads the module at the first call and keeps it for the life of the process, so
  // later probes share one table.
  static platform::LoadableModule module(
      QString::fromLatin1(PAServiceProbe::kModule), "pelorin_service_probes", [](const QString& reason) {
        VESK_WARN(kServiceProbeLog, "no service probes: %s", reason.toStdString());
      });
  return module.table<PelorinServiceProbes>();
}

// The digest is brought to the same form as PAServiceChoice::fingerprint, so the two can be
// compared as plain strings. A service that was not reached leaves it empty.
PAServiceProbe::Result resultOf(const PelorinServiceProbeReport& report) {
  PAServiceProbe::Result result;
  result.reached = report.reached;
  result.error = report.error;
  result.vouched = report.vouched;
  if (report.reached)
    result.fingerprint =
        PAServiceChoice::canonicalFingerprint(QString::fromLatin1(report.certificate_sha256.toHex()));
  return result;
}

PAServiceProbe::Result failure(const QString& error) {
  PAServiceProbe::Result result;
  result.error = error;
  return result;
}

}  // namespace

// `done` runs at most once and never from inside this call, even when the module is missing. If
// `context` dies first, it does not run at all.
void PAServiceProbe::probe(const QUrl& url, QObject* context, std::function<void(const Result&)> done) {
  // The contact's objects live under a holder of their own, dropped at the answer or with `context`.
  auto* holder = new QObject(context);
  // Shared because `answer` is copied into both the module's callback and the deadline: the copy
  // that runs first empties the function, and the other finds nothing to do.
  auto pending = std::make_shared<std::function<void(const Result&)>>(std::move(done));
  auto answer = [pending, alive = QPointer<QObject>(holder),
                 owner = QPointer<QObject>(context)](const Result& result) {
    if (!*pending || !alive) return;
    auto done = std::move(*pending);
    *pending = nullptr;
    // The deadline is registered under the holder, so this drops it once the contact has answered.
    platform::cancelDelayedCalls(alive.data());
    alive->deleteLater();
    // On a later turn, once the socket's signal has returned: `done` may drop `context`, and the
    // contact with it.
    platform::postToMain([owner, done = std::move(done), result] {
      if (owner) done(result);
    });
  };
  const PelorinServiceProbes* module = probes();
  if (!module) {
    answer(failure(localized("this system cannot make TLS connections")));
    return;
  }
  VESK_INFO(kServiceProbeLog, "contacting %s", url.toString().toStdString());
  module->start(
      url.host(), static_cast<quint16>(url.port(kHttpsPort)),
      [answer](const PelorinServiceProbeReport& report) { answer(resultOf(report)); }, holder);
  // The holder is the key of this call, which lets `answer` cancel it without touching other
  // delayed calls of `context`.
  platform::postToMainAfter(
      kDeadline, [answer] { answer(failure(localized("it did not answer in time"))); }, holder);
}

void PAServiceProbe::checkBeforeSignIn(QObject* context,
                                       std::function<void(const std::optional<Refusal>& refusal)> next) {
  const PAServiceChoice service = PAServiceChoice::inUse();
  // Without a trusted fingerprint there is nothing to compare, so no contact is made and `next`
  // runs before this method returns. In the other cases it runs later, from the event loop.
  if (service.thisComputer() || service.fingerprint.isEmpty()) {
    next(std::nullopt);
    return;
  }
  probe(service.url, context, [service, next = std::move(next)](const Result& result) {
    // Tested first: a service that was not reached has an empty fingerprint, which would otherwise
    // pass for a changed certificate.
    if (!result.reached) {
      next(unreachable(service.url, result.error));
    } else if (result.fingerprint != service.fingerprint) {
      VESK_ERR(kServiceProbeLog, "the certificate of %s changed: trusted %s, presented %s",
               service.url.toString().toStdString(), service.fingerprint.toStdString(),
               result.fingerprint.toStdString());
      // The source of the trusted fingerprint decides what the user is told to do about it.
      next(changedCertificate(service.url, service.fingerprint, result.fingerprint,
                              PAServiceChoice::chosenByEnvironment()));
    } else {
      next(std::nullopt);
    }
  });
}

// Both versions of the long text take the address, the trusted and the presented fingerprint in
// that order; a new wording or a translation must keep it.
PAServiceProbe::Refusal PAServiceProbe::changedCertificate(const QUrl& url, const QString& trusted,
                                                           const QString& presented, bool from_environment) {
  // The environment's fingerprint cannot be changed on the form, which the variable locks: the
  // refusal sends the user to the variable instead.
  const char* line = "The service's certificate changed: Pelorin did not sign in.";
  const char* title = "The service's certificate changed";
  const char* informative =
      "The service at %@ presented a certificate other than the one you trusted, so Pelorin did "
      "not sign in to it.\n\nTrusted certificate (SHA-256):\n%@\n\nPresented certificate (SHA-256):\n%@"
      "\n\nIf its administrator replaced the certificate, choose the service again on the sign-in "
      "form to trust the new one; otherwise someone may be standing between you and the service.";
  if (from_environment) {
    line =
        "The service's certificate is not the one PELORIN_SERVICE_FINGERPRINT names: Pelorin did not "
        "sign in.";
    title = "The service's certificate does not match PELORIN_SERVICE_FINGERPRINT";
    informative =
        "The service at %@ presented a certificate other than the one PELORIN_SERVICE_FINGERPRINT "
        "names, so Pelorin did not sign in to it.\n\nPELORIN_SERVICE_FINGERPRINT (SHA-256):\n%@"
        "\n\nPresented certificate (SHA-256):\n%@\n\nIf the service's administrator gave you the "
        "presented fingerprint, correct PELORIN_SERVICE_FINGERPRINT in the environment and start "
        "Pelorin again; otherwise someone may be standing between you and the service.";
  }
  Refusal refusal;
  refusal.line = localized(line);
  refusal.title = localized(title);
  refusal.informative =
      pa_format(localized(informative), {url.toString(), PAServiceChoice::groupedFingerprint(trusted),
                                         PAServiceChoice::groupedFingerprint(presented)});
  return refusal;
}

PAServiceProbe::Refusal PAServiceProbe::unreachable(const QUrl& url, const QString& error) {
  Refusal refusal;
  refusal.line = pa_format(localized("The service at %@ cannot be reached."), {url.toString()});
  refusal.title = localized("The service cannot be reached");
  // This flag lets the sign-in flow show the form and try again later, where other refusals raise
  // an alert.
  refusal.unreachable = true;
  refusal.informative =
      pa_format(localized("Pelorin could not reach the service at %@: %@."), {url.toString(), error});
  return refusal;
}

// Gives a null string for a status it has no words for; the sign-in flow tests for that and falls
// back on its own messages.
QString PAServiceProbe::refusedSignInLine(int32_t status, uint32_t retry_after) {
  constexpr int32_t kTooManyAttempts = -15;
  constexpr int32_t kVersionMismatch = -16;
  constexpr int32_t kServiceFailed = -1;
  switch (status) {
    case kTooManyAttempts: {
      // Zero means that no waiting time is known, so the line names none.
      if (retry_after == 0) return localized("Too many failed sign-ins. Try again in a few minutes.");
      // Rounded up, so the user is not sent back too early: 60 seconds give 1 minute, 61 give 2.
      const uint32_t minutes = (retry_after + 59) / 60;
      if (minutes == 1) return localized("Too many failed sign-ins. Try again in a minute.");
      return pa_format(localized("Too many failed sign-ins. Try again in %d minutes."),
                       {static_cast<int>(minutes)});
    }
    case kVersionMismatch:
      return localized("Pelorin and its service are of different versions. Update Pelorin.");
    case kServiceFailed:
      return localized("The service failed. Try again in a few minutes.");
    default:
      return QString();
  }
}
