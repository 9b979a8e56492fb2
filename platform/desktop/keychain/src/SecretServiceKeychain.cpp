/*
 * Runs each keychain call as one QtKeychain job and reports back through a queued callback.
 * read(), write() and remove() create the job under jobs_, and run() sets it up, starts it and
 * turns its outcome into a Result. The object jobs_ is both the parent of the jobs and the
 * receiver of the queued callbacks, so destroying it ends both.
 */
#include "platform/desktop/SecretServiceKeychain.h"

#include <qt6keychain/keychain.h>

namespace platform {

namespace {

// Several library errors share one status; a code without a case of its own leaves the switch and
// counts as failed.
Keychain::Status statusOf(QKeychain::Error error) {
  switch (error) {
    case QKeychain::NoError:
      return Keychain::Status::ok;
    case QKeychain::EntryNotFound:
      return Keychain::Status::notFound;
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
      return Keychain::Status::accessDenied;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
      return Keychain::Status::noBackend;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError:
      break;
  }
  return Keychain::Status::failed;
}

// Starts the job and hands its outcome to `done` through the event loop of `context` (so never
// from inside the call, and never once `context` is gone); `secretOf` reads a finished job's secret.
template <typename JobT>
void run(QObject* context, JobT* job, const QString& key, Keychain::Callback done,
         std::function<QString(JobT*)> secretOf = {}) {
  // The job deletes itself after finishing, so the lambda below copies what the callback needs
  // into `result` first.
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(key);
  QObject::connect(job, &QKeychain::Job::finished, job,
                   [context, job, done = std::move(done), secretOf = std::move(secretOf)](QKeychain::Job*) {
                     Keychain::Result result;
                     result.status = statusOf(job->error());
                     if (result.ok()) {
                       // Only read() passes secretOf; for writes and removals the secret stays
                       // empty.
                       if (secretOf) result.secret = secretOf(job);
                     } else {
                       result.error = job->errorString();
                     }
                     // Queued, so that even a job finishing inside start() cannot call back before
                     // the caller has returned.
                     QMetaObject::invokeMethod(
                         context,
                         [done, result] {
                           if (done) done(result);
                         },
                         Qt::QueuedConnection);
                   });
  job->start();
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(QString service) : service_(std::move(service)) {}

SecretServiceKeychain::~SecretServiceKeychain() = default;

void SecretServiceKeychain::read(const QString& key, Callback done) {
  run<QKeychain::ReadPasswordJob>(&jobs_, new QKeychain::ReadPasswordJob(service_, &jobs_), key,
                                  std::move(done),
                                  [](QKeychain::ReadPasswordJob* job) { return job->textData(); });
}

void SecretServiceKeychain::write(const QString& key, const QString& secret, Callback done) {
  auto* job = new QKeychain::WritePasswordJob(service_, &jobs_);
  // Must be set before run(), which starts the job.
  job->setTextData(secret);
  run<QKeychain::WritePasswordJob>(&jobs_, job, key, std::move(done));
}

void SecretServiceKeychain::remove(const QString& key, Callback done) {
  run<QKeychain::DeletePasswordJob>(&jobs_, new QKeychain::DeletePasswordJob(service_, &jobs_), key,
                                    std::move(done));
}

}  // namespace platform
