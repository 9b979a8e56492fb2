#pragma once

#include <QString>

#include <cstdint>
#include <memory>

// One person the user referred to the service. Immutable.
class PelorinAccountReferral {
 public:
  static std::shared_ptr<PelorinAccountReferral> referral(const QString& identifier, uint64_t method,
                                                          uint64_t status, bool hasLoggedIn);
  PelorinAccountReferral(const QString& identifier, uint64_t method, uint64_t status, bool hasLoggedIn);

  QString identifier() const { return m_identifier; }
  uint64_t method() const { return m_method; }
  uint64_t status() const { return m_status; }
  bool has_logged_in() const { return m_has_logged_in; }

 private:
  QString m_identifier;
  uint64_t m_method;
  uint64_t m_status;
  bool m_has_logged_in;
};
