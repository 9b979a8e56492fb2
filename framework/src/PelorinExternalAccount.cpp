/*
 * Describes an account the user has with another service as a type and an identifier, and converts
 * the type to and from its text form.
 */
#include <Vorn/PelorinExternalAccount.h>

std::shared_ptr<PelorinExternalAccount> PelorinExternalAccount::accountOfType(const QString& type,
                                                                              const QString& identifier) {
  // Text that is not recognised becomes the unknown type, for which initWithType() returns null,
  // so callers have to check the result.
  return initWithType(typeFromString(type), identifier);
}

PelorinExternalAccountType PelorinExternalAccount::typeFromString(const QString& type) {
  // The comparisons are exact and case-sensitive: "Email" is not taken for "email" and ends as
  // unknown.
  if (type == QLatin1String("email")) return PelorinExternalAccountTypeEmail;
  if (type == QLatin1String("facebook")) return PelorinExternalAccountTypeFacebook;
  if (type == QLatin1String("phone")) return PelorinExternalAccountTypePhone;
  return PelorinExternalAccountTypeUnknown;
}

QString PelorinExternalAccount::stringFromType(PelorinExternalAccountType type) {
  switch (type) {
    case PelorinExternalAccountTypeEmail:
      return QStringLiteral("email");
    case PelorinExternalAccountTypeFacebook:
      return QStringLiteral("facebook");
    case PelorinExternalAccountTypePhone:
      return QStringLiteral("phone");
    default:
      return QStringLiteral("unknown");
  }
}

std::shared_ptr<PelorinExternalAccount> PelorinExternalAccount::initWithType(PelorinExternalAccountType type,
                                                                             const QString& identifier) {
  // One comparison rejects the unknown type and every value above it. This relies on the real
  // types being numbered below it, so a new type has to be placed before the unknown one.
  if (type >= PelorinExternalAccountTypeUnknown) return nullptr;
  return std::make_shared<PelorinExternalAccount>(type, identifier);
}

PelorinExternalAccount::PelorinExternalAccount(PelorinExternalAccountType type, const QString& identifier)
    : type_(type), identifier_(identifier) {}

QString PelorinExternalAccount::description() const {
  return QStringLiteral("<ExternalAccount 0x%1: %2 \u2013 %3>")
      .arg(QString::number(reinterpret_cast<quintptr>(this), 16), type_string(), identifier_);
}
