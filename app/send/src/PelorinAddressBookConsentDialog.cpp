#include "PelorinAddressBookConsentDialog.h"

#include <PelorinApp/PALocalized.h>
#include <PelorinApp/PAUserPrefs.h>

#include <platform/desktop/VCardAddressBook.h>

#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

PelorinAddressBookConsentDialog::PelorinAddressBookConsentDialog(
    const QString& account, const QString& folder, std::function<void(PelorinAddressBookConsent)> answer)
    : answer_(std::move(answer)) {
  setWindowTitle(pa_localized("Contacts from your address book"));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(this);
  text->setWordWrap(true);
  text->setTextFormat(Qt::PlainText);
  text->setText(pa_localized("Pelorin can suggest recipients from the contacts in %1: their names, e-mail "
                             "addresses and pictures are read on this computer.\n\nIf you also allow the "
                             "upload, the e-mail addresses and phone numbers of your contacts are sent once "
                             "to the account %2, so that you hear when one of them joins.")
                    .arg(folder, account));
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(this);
  denied_ = buttons->addButton(pa_localized("Don't use contacts"), QDialogButtonBox::RejectRole);
  suggestions_ = buttons->addButton(pa_localized("Suggestions only"), QDialogButtonBox::AcceptRole);
  upload_ = buttons->addButton(pa_localized("Suggestions and upload"), QDialogButtonBox::AcceptRole);
  layout->addWidget(buttons);
  connect(denied_, &QAbstractButton::clicked, this, [this] { choose(PelorinAddressBookConsent::denied); });
  connect(suggestions_, &QAbstractButton::clicked, this,
          [this] { choose(PelorinAddressBookConsent::suggestions); });
  connect(upload_, &QAbstractButton::clicked, this,
          [this] { choose(PelorinAddressBookConsent::suggestionsAndUpload); });
  // Closed without a choice: nothing allowed now, asked again in a later run.
  connect(this, &QDialog::rejected, this, [this] { answer_ = nullptr; });
}

void PelorinAddressBookConsentDialog::choose(PelorinAddressBookConsent consent) {
  auto answer = std::move(answer_);
  answer_ = nullptr;
  if (answer) answer(consent);
  close();
}

QAbstractButton* PelorinAddressBookConsentDialog::button(PelorinAddressBookConsent consent) const {
  switch (consent) {
    case PelorinAddressBookConsent::denied:
      return denied_;
    case PelorinAddressBookConsent::suggestions:
      return suggestions_;
    case PelorinAddressBookConsent::suggestionsAndUpload:
      return upload_;
    case PelorinAddressBookConsent::undecided:
      break;
  }
  return nullptr;
}

void PelorinAddressBookConsentDialog::ask(std::function<void(PelorinAddressBookConsent)> answer) {
  const auto prefs = PAUserPrefs::sharedInstance();
  QString account = prefs->prefsForKey(PAPrefKeys::user_email).toString();
  if (account.isEmpty()) {
    const auto me = PelorinUserManager::sharedInstance()->me();
    account = me ? me->fullname() : QString();
  }
  QString folder = prefs->prefsForKey(PAPrefKeys::addressbook_folder).toString();
  if (folder.isEmpty()) folder = platform::VCardAddressBook::defaultFolder();
  auto* dialog = new PelorinAddressBookConsentDialog(account, folder, std::move(answer));
  dialog->open();
}
