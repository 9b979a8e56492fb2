/*
 * Keeps the user's address book consent and a folder path as text in the shared preference store.
 * Each getter reads the store anew, and each setter posts the change notification after its write,
 * even when the value is the same as before.
 */
#include "PelorinApp/PAAddressBookSettings.h"

#include "PelorinApp/PAUserPrefs.h"

#include <platform/NotificationCenter.h>

namespace {

void changed() {
  platform::NotificationCenter::defaultCenter().post(
      QString::fromLatin1(kPAAddressBookSettingsChangedNotification));
}

}  // namespace

namespace PAAddressBookSettings {

QString consentText(Consent consent) {
  switch (consent) {
    case Consent::denied:
      return QStringLiteral("denied");
    case Consent::suggestions:
      return QStringLiteral("suggest");
    case Consent::suggestionsAndUpload:
      return QStringLiteral("upload");
    case Consent::undecided:
      break;
  }
  return {};
}

// Compares with consentText() so that both directions share one spelling. "suggest" gives
// suggestions; missing or unknown text gives undecided.
Consent consentFromText(const QString& text) {
  for (Consent known : {Consent::denied, Consent::suggestions, Consent::suggestionsAndUpload})
    if (text == consentText(known)) return known;
  return Consent::undecided;
}

Consent consent() {
  return consentFromText(
      PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::addressbook_consent).toString());
}

void setConsent(Consent consent) {
  const QString text = consentText(consent);
  // undecided has no text, so an invalid QVariant goes to the store instead of an empty string.
  PAUserPrefs::sharedInstance()->setPref(text.isEmpty() ? QVariant() : QVariant(text),
                                         PAPrefKeys::addressbook_consent);
  changed();
}

QString folder() {
  return PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::addressbook_folder).toString();
}

void setFolder(const QString& path) {
  PAUserPrefs::sharedInstance()->setPref(path.isEmpty() ? QVariant() : QVariant(path),
                                         PAPrefKeys::addressbook_folder);
  changed();
}

}  // namespace PAAddressBookSettings
