#include <Vorn/PelorinAccountReferral.h>

std::shared_ptr<PelorinAccountReferral> PelorinAccountReferral::referral(const QString& identifier,
                                                                         uint64_t method, uint64_t status,
                                                                         bool hasLoggedIn) {
  return std::make_shared<PelorinAccountReferral>(identifier, method, status, hasLoggedIn);
}

PelorinAccountReferral::PelorinAccountReferral(const QString& identifier, uint64_t method, uint64_t status,
                                               bool hasLoggedIn)
    : m_identifier(identifier), m_method(method), m_status(status), m_has_logged_in(hasLoggedIn) {}
