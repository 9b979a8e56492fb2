#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Captures crashes and keeps the report of the last one for the next run. At a crash a signal
// handler writes the raw stack (async-signal-safe) to a pending file in the collector's folder; the
// next run decodes it into a report and formats it as text. Failures are reported as texts.
class PelorinCrashCollector {
 public:
  struct Report {
    int signal = 0;
    QString signal_name;
    QStringList frames;
    QString process;
    qint64 crash_time = 0;  // seconds since 1970
  };

  // folder: where the pending report lies (made when missing).
  explicit PelorinCrashCollector(QString folder);

  // Installs the signal handlers (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on an alternate stack.
  bool enableCrashReporter(QString* error);
  bool hasPendingCrashReport() const;
  std::optional<QByteArray> loadPendingCrashReportData(QString* error) const;
  static std::optional<Report> decode(const QByteArray& data, QString* error);
  // The report's standard text form.
  static QString formatText(const Report& report);
  bool purgePendingCrashReport(QString* error);

  QString pendingReportPath() const;

 private:
  QString folder_;
};
