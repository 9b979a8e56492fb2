#include <Vorn/PelorinCrashCollector.h>

#include "PelorinElfSymbols.h"

#include <boost/stacktrace/safe_dump_to.hpp>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

// The pending report is binary: a fixed header written by the signal handler, the raw frame
// addresses of the crashed thread as Boost.Stacktrace dumps them, then the process's memory map.
// Only async-signal-safe calls run at the crash; the next start finds the binary of each address in
// the map and its name in that binary's symbol table.

namespace {

constexpr char kMagic[8] = {'P', 'E', 'L', 'C', 'R', 'S', 'H', '1'};
constexpr const char kPendingName[] = "pending_crash.dump";
constexpr std::size_t kMaxFrames = 128;
constexpr std::array<int, 5> kSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

struct Header {
  char magic[8];
  int32_t signal;
  int32_t pid;
  int32_t frame_count;
  int32_t reserved;
  int64_t time;
  char process[64];
};

// Filled before the handlers are installed; read only by the handler.
char g_pending_path[4096];
char g_process[64];
std::atomic<bool> g_handling{false};
std::array<struct sigaction, kSignals.size()> g_previous{};

void writeAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

void onCrash(int sig) {
  // A second crash while writing the first (or on another thread) writes nothing more.
  if (!g_handling.exchange(true)) {
    void* frames[kMaxFrames];
    const std::size_t count = boost::stacktrace::safe_dump_to(1, frames, sizeof(frames));
    const int fd = ::open(g_pending_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      Header header{};
      std::memcpy(header.magic, kMagic, sizeof(kMagic));
      header.signal = sig;
      header.pid = static_cast<int32_t>(::getpid());
      header.time = static_cast<int64_t>(::time(nullptr));
      std::memcpy(header.process, g_process, sizeof(header.process));
      header.frame_count = static_cast<int32_t>(count);
      writeAll(fd, &header, sizeof(header));
      writeAll(fd, frames, count * sizeof(void*));
      // The process's mappings, so that the next run can tell which binary each address lies in.
      const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
      if (maps >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(maps, buffer, sizeof(buffer))) > 0)
          writeAll(fd, buffer, static_cast<std::size_t>(n));
        ::close(maps);
      }
      ::close(fd);
    }
  }
  // Hand the signal to whoever handled it before (the default action, or a tool's own report), once
  // this handler returns.
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
  }
  ::raise(sig);
}

QString signalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return QStringLiteral("SIGSEGV");
    case SIGBUS:
      return QStringLiteral("SIGBUS");
    case SIGILL:
      return QStringLiteral("SIGILL");
    case SIGFPE:
      return QStringLiteral("SIGFPE");
    case SIGABRT:
      return QStringLiteral("SIGABRT");
    default:
      return QStringLiteral("signal %1").arg(sig);
  }
}

// "name + 0x1c (library)", or the bare address where the binary or its symbol is unknown.
QString describeAddress(uintptr_t address, uintptr_t back,
                        const std::vector<PelorinElfSymbols::Mapping>& mappings, PelorinElfSymbols& symbols) {
  const auto* mapping = PelorinElfSymbols::mappingOf(mappings, address - back);
  const QString raw = QStringLiteral("0x%1").arg(static_cast<qulonglong>(address), 0, 16);
  if (!mapping) return raw;
  const QString module = mapping->path.section(QLatin1Char('/'), -1);
  const auto symbol = symbols.symbolAt(mapping->path, address - back - mapping->start + mapping->offset);
  if (!symbol) return QStringLiteral("%1 (%2)").arg(raw, module);
  return QStringLiteral("%1 + 0x%2 (%3)")
      .arg(symbol->name)
      .arg(symbol->displacement + back, 0, 16)
      .arg(module);
}

void setError(QString* error, const QString& text) {
  if (error) *error = text;
}

}  // namespace

PelorinCrashCollector::PelorinCrashCollector(QString folder) : folder_(std::move(folder)) {}

QString PelorinCrashCollector::pendingReportPath() const {
  // Without a folder there is no report to keep, rather than one at the top of the file system.
  if (folder_.isEmpty()) return {};
  return folder_ + QLatin1Char('/') + QLatin1String(kPendingName);
}

bool PelorinCrashCollector::enableCrashReporter(QString* error) {
  if (folder_.isEmpty() || !QDir().mkpath(folder_)) {
    setError(error, QStringLiteral("no folder for crash reports: %1").arg(folder_));
    return false;
  }
  const QByteArray path = QFile::encodeName(pendingReportPath());
  if (static_cast<std::size_t>(path.size()) >= sizeof(g_pending_path)) {
    setError(error, QStringLiteral("crash report path too long"));
    return false;
  }
  std::memcpy(g_pending_path, path.constData(), static_cast<std::size_t>(path.size()) + 1);
  QFile comm(QStringLiteral("/proc/self/comm"));
  QByteArray process = comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray("unknown");
  std::memset(g_process, 0, sizeof(g_process));
  std::memcpy(g_process, process.constData(), std::min<std::size_t>(process.size(), sizeof(g_process) - 1));

  // The handler runs on its own stack, so that a stack overflow can still be reported.
  static std::array<char, 64 * 1024> alternate_stack;
  stack_t stack{};
  stack.ss_sp = alternate_stack.data();
  stack.ss_size = alternate_stack.size();
  if (::sigaltstack(&stack, nullptr) != 0) {
    setError(error, QStringLiteral("sigaltstack: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return false;
  }
  struct sigaction action {};
  action.sa_handler = &onCrash;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction previous {};
    if (::sigaction(kSignals[i], &action, &previous) != 0) {
      setError(error, QStringLiteral("sigaction: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
      return false;
    }
    // Enabled again: keep the handler from before the first time, or the crash would be handed
    // back to this handler for ever.
    if (previous.sa_handler != &onCrash) g_previous[i] = previous;
  }
  return true;
}

bool PelorinCrashCollector::hasPendingCrashReport() const {
  const QString path = pendingReportPath();
  return !path.isNull() && QFileInfo::exists(path);
}

std::optional<QByteArray> PelorinCrashCollector::loadPendingCrashReportData(QString* error) const {
  if (folder_.isEmpty()) {
    setError(error, QStringLiteral("no folder for crash reports"));
    return std::nullopt;
  }
  QFile file(pendingReportPath());
  if (!file.open(QIODevice::ReadOnly)) {
    setError(error, file.errorString());
    return std::nullopt;
  }
  return file.readAll();
}

std::optional<PelorinCrashCollector::Report> PelorinCrashCollector::decode(const QByteArray& data,
                                                                           QString* error) {
  Header header{};
  if (static_cast<std::size_t>(data.size()) < sizeof(header) ||
      std::memcmp(data.constData(), kMagic, sizeof(kMagic)) != 0) {
    setError(error, QStringLiteral("not a crash report"));
    return std::nullopt;
  }
  std::memcpy(&header, data.constData(), sizeof(header));
  const std::size_t frame_bytes = static_cast<std::size_t>(header.frame_count) * sizeof(void*);
  if (header.frame_count < 0 || static_cast<std::size_t>(header.frame_count) > kMaxFrames ||
      static_cast<std::size_t>(data.size()) < sizeof(header) + frame_bytes) {
    setError(error, QStringLiteral("truncated crash report"));
    return std::nullopt;
  }
  Report report;
  report.signal = header.signal;
  report.signal_name = signalName(header.signal);
  report.crash_time = header.time;
  header.process[sizeof(header.process) - 1] = '\0';
  report.process = QString::fromUtf8(header.process);
  std::vector<uintptr_t> addresses(static_cast<std::size_t>(header.frame_count));
  std::memcpy(addresses.data(), data.constData() + sizeof(header), frame_bytes);
  const auto mappings =
      PelorinElfSymbols::parseMappings(data.mid(static_cast<qsizetype>(sizeof(header) + frame_bytes)));
  PelorinElfSymbols symbols;
  for (std::size_t i = 0; i < addresses.size() && addresses[i] != 0; ++i) {
    // Every frame but the first holds a return address, one past the call.
    report.frames.append(describeAddress(addresses[i], i == 0 ? 0 : 1, mappings, symbols));
  }
  return report;
}

QString PelorinCrashCollector::formatText(const Report& report) {
  QString text;
  text += QStringLiteral("Process:         %1\n").arg(report.process);
  text += QStringLiteral("Date/Time:       %1\n")
              .arg(QDateTime::fromSecsSinceEpoch(report.crash_time).toUTC().toString(Qt::ISODate));
  text += QStringLiteral("Exception Type:  %1 (%2)\n\n").arg(report.signal_name).arg(report.signal);
  text += QStringLiteral("Thread 0 Crashed:\n");
  for (qsizetype i = 0; i < report.frames.size(); ++i) {
    text += QStringLiteral("%1  %2\n").arg(i, -3).arg(report.frames.at(i));
  }
  return text;
}

bool PelorinCrashCollector::purgePendingCrashReport(QString* error) {
  if (folder_.isEmpty()) return true;  // nothing can be pending
  std::error_code code;
  std::filesystem::remove(QFile::encodeName(pendingReportPath()).toStdString(), code);
  if (code) {
    setError(error, QString::fromStdString(code.message()));
    return false;
  }
  return true;
}
