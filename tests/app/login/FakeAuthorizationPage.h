#pragma once

// A fake authorization page for the web sign-in: an HTTP server on 127.0.0.1 that answers every
// request with what `respond` gives for its path, and keeps the paths it was asked for. Main
// thread; it serves while the event loop runs.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>

namespace login_test {

class FakePage {
 public:
  using Responder = std::function<QByteArray(const QByteArray& path)>;

  explicit FakePage(Responder respond) : respond_(std::move(respond)) {
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          buffers_[socket] += socket->readAll();
          const QByteArray& request = buffers_[socket];
          if (!request.contains("\r\n\r\n")) return;
          const QByteArray path = request.split(' ').value(1);
          paths << QString::fromLatin1(path);
          socket->write(respond_(path));
          socket->disconnectFromHost();
          buffers_.remove(socket);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  QUrl origin() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort())); }

  static QByteArray redirect(const QByteArray& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
  static QByteArray html(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }

  QStringList paths;

 private:
  QTcpServer server_;
  Responder respond_;
  QHash<QTcpSocket*, QByteArray> buffers_;
};

}  // namespace login_test
