#pragma once

#include <QString>

#include <cstdint>

// One proxy as the system names it or the user confirmed it. A value type.
class PelorinProxy {
 public:
  QString host() const { return host_; }
  void setHost(const QString& host) { host_ = host; }
  std::uint64_t port() const { return port_; }
  void setPort(std::uint64_t port) { port_ = port; }
  QString username() const { return username_; }
  void setUsername(const QString& username) { username_ = username; }
  QString password() const { return password_; }
  void setPassword(const QString& password) { password_ = password; }

  // {"description": "<PelorinProxy 0x…>", "host:port": "host:port", "username": …}; never the
  // password.
  QString description() const;

 private:
  QString host_ = QStringLiteral("");
  std::uint64_t port_ = 0;
  QString username_ = QStringLiteral("");
  QString password_ = QStringLiteral("");
};
