// Stores an account's password in the keyring of the session it runs in, as the program's own
// keychain class stores it: `pelorin-test-store-password EMAIL`, the password on standard input.
// The desktop test harness runs it as the user of another machine's desktop, whose keyring only
// that user's session bus reaches. Exits 0 once the keyring took it.
#include <PelorinApp/PelorinKeychain.h>
#include <platform/desktop/SecretServiceKeychain.h>
#include <platform/desktop/SyslogSystemLog.h>

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s EMAIL < password\n", argv[0]);
    return 2;
  }
  QString const password = QTextStream(stdin).readLine();
  PelorinKeychain keychain(std::make_shared<platform::SecretServiceKeychain>(PelorinKeychain::kService),
                           std::make_shared<platform::SyslogSystemLog>());
  keychain.addPassword(password, QString::fromLocal8Bit(argv[1]),
                       [](bool ok) { QCoreApplication::exit(ok ? 0 : 1); });
  // A keyring that never answers fails the helper rather than hanging its test.
  QTimer::singleShot(20000, [] {
    std::fprintf(stderr, "the keyring never answered\n");
    QCoreApplication::exit(3);
  });
  return QCoreApplication::exec();
}
