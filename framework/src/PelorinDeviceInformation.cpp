#include <Vorn/PelorinDeviceInformation.h>

#include <QFile>
#include <QSysInfo>
#include <QTextBoundaryFinder>

namespace {

// Longest name the service keeps whole, and the length it is cut to beyond that.
constexpr int kKeptWholeLength = 64;
constexpr int kCutLength = 63;

// Where the firmware names the machine (the kernel's DMI export).
constexpr const char kProductNamePath[] = "/sys/class/dmi/id/product_name";

}  // namespace

QString PelorinDeviceInformation::deviceName() { return deviceNameFromHostName(QSysInfo::machineHostName()); }

QString PelorinDeviceInformation::deviceNameFromHostName(const QString& host) {
  // Lengths count user-perceived characters, so a cut never splits a surrogate pair or
  // a letter from its combining marks.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, host);
  QList<qsizetype> ends;
  for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) ends.append(end);
  const auto length = ends.size();
  if (length < 2) return QStringLiteral("Unknown");
  if (length > kKeptWholeLength) return host.left(ends[kCutLength - 1]);
  return host;
}

QString PelorinDeviceInformation::deviceModel() {
  QFile file(QString::fromLatin1(kProductNamePath));
  if (file.open(QIODevice::ReadOnly)) {
    const QString product = QString::fromUtf8(file.readAll()).trimmed();
    if (!product.isEmpty()) return product;
  }
  const QString architecture = QSysInfo::currentCpuArchitecture();
  return architecture.isEmpty() ? QStringLiteral("unknown") : architecture;
}
