#pragma once

#include <QString>

#include <cstdint>
#include <memory>

enum PelorinExternalAccountType : uint64_t {
  PelorinExternalAccountTypeEmail = 0,
  PelorinExternalAccountTypeFacebook = 1,
  PelorinExternalAccountTypePhone = 2,
  PelorinExternalAccountTypeUnknown = 3,
};

// One account of another kind linked to the user's: an e-mail address, a Facebook
// account or a phone number. Immutable.
class PelorinExternalAccount {
 public:
  // Null for a type text other than "email", "facebook" and "phone".
  static std::shared_ptr<PelorinExternalAccount> accountOfType(const QString& type,
                                                               const QString& identifier);
  static PelorinExternalAccountType typeFromString(const QString& type);
  static QString stringFromType(PelorinExternalAccountType type);
  // Null for the unknown type.
  static std::shared_ptr<PelorinExternalAccount> initWithType(PelorinExternalAccountType type,
                                                              const QString& identifier);
  PelorinExternalAccount(PelorinExternalAccountType type, const QString& identifier);

  PelorinExternalAccountType type() const { return type_; }
  QString identifier() const { return identifier_; }
  QString type_string() const { return stringFromType(type_); }
  QString description() const;

 private:
  PelorinExternalAccountType type_;
  QString identifier_;
};
