// Saves a growing counter and a payload of varying size to a property-list file for ever, and
// prints each counter once its save returned. The test kills it while it writes.
#include "platform/desktop/XmlPropertyListFile.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  platform::XmlPropertyListFile file(QString::fromLocal8Bit(argv[1]));
  for (qlonglong counter = QByteArray(argv[2]).toLongLong();; ++counter) {
    const int size = 1000 + static_cast<int>(counter * 7919 % 200000);
    const QVariantMap values{{QStringLiteral("counter"), counter},
                             {QStringLiteral("payload"), QString(size, QLatin1Char('x'))},
                             {QStringLiteral("payload_size"), size}};
    QString error;
    if (!file.save(values, &error)) {
      std::fprintf(stderr, "%s\n", qPrintable(error));
      return 1;
    }
    std::printf("%lld\n", counter);
    std::fflush(stdout);
  }
}
