#pragma once

#include <QString>

#include <memory>

// The core's connection to the service as last reported: connected, or not connected and still
// trying, or not connected and given up. The object of "PELORIN_CONNECTION_STATUS_CHANGE".
class PelorinConnectionStatus {
 public:
  PelorinConnectionStatus(bool status, bool still_trying, QString last_error);
  static std::shared_ptr<const PelorinConnectionStatus> connectionStatus(bool status, bool still_trying,
                                                                         const QString& last_error);

  bool status() const { return status_; }
  bool still_trying() const { return still_trying_; }
  const QString& last_error() const { return last_error_; }

  // "connected", "disconnected, retrying" or "disconnected, not retrying", then ", error: <text>"
  // when there is an error text.
  QString description() const;

 private:
  bool status_;
  bool still_trying_;
  QString last_error_;
};
