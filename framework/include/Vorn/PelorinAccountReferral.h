/*
 * Holds one referral's values from construction on and hands them out through const getters that
 * return copies.
 */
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

  QString identifier() const { return identifier_; }
  uint64_t method() const { return method_; }
  uint64_t status() const { return status_; }
  bool has_logged_in() const { return has_logged_in_; }

 private:
  QString identifier_;
  // Plain integers without a default: every constructor must set them, and readers may meet any
  // 64-bit value.
  uint64_t method_;
  uint64_t status_;
  bool has_logged_in_;
};
