#include "PelorinServiceProbes.h"

#include <QCryptographicHash>
#include <QSslConfiguration>
#include <QSslSocket>

namespace {

// One contact: the socket, and the answer given once.
class ServiceProbe : public QObject {
 public:
  ServiceProbe(const QString& host, quint16 port, std::function<void(const PelorinServiceProbeReport&)> done,
               QObject* parent)
      : QObject(parent), done_(std::move(done)), socket_(new QSslSocket(this)) {
    QSslConfiguration configuration = socket_->sslConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    socket_->setSslConfiguration(configuration);
    // The certificate is read at the first verdict: trusted at the end of the handshake, or
    // refused by the system's authorities (then the handshake goes no further).
    connect(socket_, &QSslSocket::encrypted, this, [this] { finish(true); });
    connect(socket_, &QSslSocket::sslErrors, this, [this](const QList<QSslError>&) { finish(false); });
    connect(socket_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
      PelorinServiceProbeReport report;
      report.error = socket_->errorString();
      answer(report);
    });
    if (!QSslSocket::supportsSsl()) {
      PelorinServiceProbeReport report;
      report.error = QStringLiteral("TLS is not available on this system");
      // After the caller has its object.
      QMetaObject::invokeMethod(
          this, [this, report] { answer(report); }, Qt::QueuedConnection);
      return;
    }
    socket_->connectToHostEncrypted(host, port);
  }

 private:
  void finish(bool vouched) {
    PelorinServiceProbeReport report;
    const QSslCertificate certificate = socket_->peerCertificate();
    if (certificate.isNull()) {
      report.error = QStringLiteral("the service presented no certificate");
    } else {
      report.reached = true;
      report.vouched = vouched;
      report.certificate_sha256 = QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256);
    }
    answer(report);
  }

  void answer(const PelorinServiceProbeReport& report) {
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    socket_->disconnect(this);
    // Hung up once the socket's own signal has returned (or with the socket, if it goes first).
    QMetaObject::invokeMethod(
        socket_, [socket = socket_] { socket->abort(); }, Qt::QueuedConnection);
    done(report);
  }

  std::function<void(const PelorinServiceProbeReport&)> done_;
  QSslSocket* socket_;
};

QObject* start(const QString& host, quint16 port, std::function<void(const PelorinServiceProbeReport&)> done,
               QObject* parent) {
  return new ServiceProbe(host, port, std::move(done), parent);
}

const PelorinServiceProbes kProbes{&start};

}  // namespace

extern "C" const PelorinServiceProbes* pelorin_service_probes() { return &kProbes; }
