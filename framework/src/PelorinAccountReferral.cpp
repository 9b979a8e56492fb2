/*
 * Stores the four values of one referral as they are given, without checking the method or status
 * numbers; the factory builds through make_shared, so the constructor must stay callable from
 * outside the class.
 */
#include <Vorn/PelorinAccountReferral.h>

std::shared_ptr<PelorinAccountReferral> PelorinAccountReferral::referral(const QString& identifier,
                                                                         uint64_t method, uint64_t status,
                                                                         bool hasLoggedIn) {
  return std::make_shared<PelorinAccountReferral>(identifier, method, status, hasLoggedIn);
}

PelorinAccountReferral::PelorinAccountReferral(const QString& identifier, uint64_t method, uint64_t status,
                                               bool hasLoggedIn)
    : identifier_(identifier), method_(method), status_(status), has_logged_in_(hasLoggedIn) {}
