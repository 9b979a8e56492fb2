#pragma once

#include <PelorinSend/PelorinAddressBookAccess.h>

#include <QDialog>

#include <functional>

class QAbstractButton;

// Asks what the program may do with the address book: says what is read, what would be uploaded
// and to which account. Opens without blocking and answers once; closing it without a choice
// answers "denied" for this time only (the store keeps nothing, so a later run asks again).
// Main thread.
class PelorinAddressBookConsentDialog : public QDialog {
  Q_OBJECT
 public:
  // A parent window places it (centred over it) and it goes with it.
  PelorinAddressBookConsentDialog(const QString& account, const QString& folder,
                                  std::function<void(PelorinAddressBookConsent)> answer,
                                  QWidget* parent = nullptr);

  // The default asker of PelorinAddressBookAccess: a new dialog, opened.
  static void ask(std::function<void(PelorinAddressBookConsent)> answer);

  QAbstractButton* button(PelorinAddressBookConsent consent) const;

 private:
  void choose(PelorinAddressBookConsent consent);

  std::function<void(PelorinAddressBookConsent)> answer_;
  QAbstractButton* denied_ = nullptr;
  QAbstractButton* suggestions_ = nullptr;
  QAbstractButton* upload_ = nullptr;
};
