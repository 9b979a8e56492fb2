/*
 * Takes a crash dump left by an earlier run to the state manager and cleans up after it.
 * Construction installs the crash handlers; sendExistingCrashReport() then decodes the dump,
 * writes it as text to the log manager's crash report path and sends that path with the last
 * log's. The answer arrives in sendCrashLogsCallback(), which purges the dump and, after a delay,
 * has the text file deleted. Problem reports from the user take a shorter way, with only the
 * outcome logged.
 */
#include <Vorn/PelorinCrashCollector.h>
#include <Vorn/PelorinCrashReporter.h>
#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinDirectoryManager.h>
#include <Vorn/PelorinLogManager.h>
#include <Vorn/PelorinStateManager.h>

#include "PelorinLog.h"

#include <platform/MainThread.h>
#include "PelorinInstanceSlot.h"

#include <platform/ResettableSingleton.h>

#include <QFile>
#include <QFileInfo>

#include <chrono>

namespace {

// Counted from the answer to the send, not from the send itself.
constexpr std::chrono::seconds kDeleteDelay{10};

}  // namespace

template <>
platform::ResettableSingleton<PelorinCrashReporter>& pelorinInstanceSlot<PelorinCrashReporter>() {
  // With an empty folder the collector can't be enabled, which the constructor logs, and it never
  // has a pending report.
  static platform::ResettableSingleton<PelorinCrashReporter> instance([] {
    // Pending reports wait beside the logs they belong with.
    const QString folder = PelorinDirectoryManager::sharedInstance()->log_directory();
    return std::make_shared<PelorinCrashReporter>(std::make_shared<PelorinCrashCollector>(folder));
  });
  return instance;
}

std::shared_ptr<PelorinCrashReporter> PelorinCrashReporter::sharedInstance() {
  return pelorinInstanceSlot<PelorinCrashReporter>().instance();
}

PelorinCrashReporter::PelorinCrashReporter(std::shared_ptr<PelorinCrashCollector> collector)
    : reporter_(std::move(collector)) {
  QString error;
  // Enabling leaves an earlier dump alone, since the handler truncates the file only when a crash
  // happens; it can therefore still be sent afterwards. A failure is logged and the object stays
  // usable for that.
  if (!reporter_->enableCrashReporter(&error)) {
    VESK_ERR(kCrashReporterLog, "%s: unable to configure crash reporter: %s", pelorin_text(description()),
             pelorin_text(error));
  }
}

// Drops a delayed delete still waiting under this object's key; the text file then stays on disk.
PelorinCrashReporter::~PelorinCrashReporter() { platform::cancelDelayedCalls(this); }

QString PelorinCrashReporter::description() const {
  return pelorin_description("PelorinCrashReporter", this);
}

// Each early return leaves the dump in place, so a later call finds it again. The reporter must be
// owned by a shared_ptr, or shared_from_this() throws.
void PelorinCrashReporter::sendExistingCrashReport() {
  if (!reporter_->hasPendingCrashReport()) return;
  const std::string self = pelorin_text(description());
  QString error;
  const auto data = reporter_->loadPendingCrashReportData(&error);
  if (!data) {
    VESK_ERR(kCrashReporterLog, "%s: unable to fetch crash report data: %s", self, pelorin_text(error));
    return;
  }
  const auto report = PelorinCrashCollector::decode(*data, &error);
  if (!report) {
    VESK_ERR(kCrashReporterLog, "%s: unable to decode crash report data: %s", self, pelorin_text(error));
    return;
  }
  const auto logs = PelorinLogManager::sharedInstance();
  const QString path = logs->crash_report_path();
  // A report cut short (a full disk shows only when the buffer is flushed) is not sent.
  const QByteArray text = PelorinCrashCollector::formatText(*report).toUtf8();
  QFile file(path);
  if (path.isNull() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(text) != text.size() || !file.flush()) {
    VESK_ERR(kCrashReporterLog, "%s: unable to write crash report: %s", self,
             pelorin_text(path.isNull() ? QStringLiteral("no log folder") : file.errorString()));
    return;
  }
  file.close();
  PelorinStateManager::sharedInstance()->sendLastCrashLog(
      path, logs->last_log_path(),
      PELORIN_SELECTOR(shared_from_this(), PelorinCrashReporter, sendCrashLogsCallback));
}

// The dump is purged whether or not sending succeeded, so a failed send isn't tried again from it.
void PelorinCrashReporter::sendCrashLogsCallback(const PelorinStateResult& result) {
  const std::string self = pelorin_text(description());
  if (result.success()) {
    VESK_INFO(kCrashReporterLog, "%s: successfully sent last crash", self);
  } else {
    VESK_ERR(kCrashReporterLog, "%s: unable to send last crash: %d", self, result.status());
  }
  QString error;
  if (!reporter_->purgePendingCrashReport(&error)) {
    VESK_ERR(kCrashReporterLog, "%s: unable to purge last crash report: %s", self, pelorin_text(error));
  }
  // Weak, so that the wait doesn't keep the reporter alive.
  std::weak_ptr<PelorinCrashReporter> weak = weak_from_this();
  platform::postToMainAfter(
      kDeleteDelay,
      [weak] {
        if (auto self = weak.lock()) self->delayedDeleteCrashReport();
      },
      this);
}

void PelorinCrashReporter::delayedDeleteCrashReport() {
  const QString path = PelorinLogManager::sharedInstance()->crash_report_path();
  // No path or no file means there is nothing to delete, which isn't an error.
  if (path.isNull() || !QFileInfo::exists(path)) return;
  if (!QFile::remove(path)) {
    VESK_ERR(kCrashReporterLog, "%s: unable to remove crash report", pelorin_text(description()));
  }
}

// Needs a shared_ptr owner too, as the callback is bound through shared_from_this().
void PelorinCrashReporter::reportAProblem(const QString& text, const QString& file) {
  PelorinStateManager::sharedInstance()->reportAProblem(
      text, file, PELORIN_SELECTOR(shared_from_this(), PelorinCrashReporter, reportAProblemCallback));
}

void PelorinCrashReporter::reportAProblemCallback(const PelorinStateResult& result) {
  if (result.success()) {
    VESK_INFO(kCrashReporterLog, "%s: successfully reported a problem", pelorin_text(description()));
  } else {
    VESK_ERR(kCrashReporterLog, "%s: unable to report a problem: %d", pelorin_text(description()),
             result.status());
  }
}
