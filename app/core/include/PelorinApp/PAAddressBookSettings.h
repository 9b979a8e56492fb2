#pragma once

#include <QString>

// The user's address-book settings as the settings window changes them: the answer to the
// consent question ("addressbook_consent") and the vCard folder ("addressbook_folder"), both in
// the preferences. Every change is posted as kPAAddressBookSettingsChangedNotification on the
// calling thread after the preference is written, so that the address book follows at once.
// Main thread.
inline constexpr char kPAAddressBookSettingsChangedNotification[] = "PAAddressBookSettingsChanged";

namespace PAAddressBookSettings {

// The stored answers: missing (not asked yet), "denied", "suggest", "upload".
enum class Consent { undecided, denied, suggestions, suggestionsAndUpload };

// The stored text of an answer (empty: undecided), and back (anything unknown: undecided).
QString consentText(Consent consent);
Consent consentFromText(const QString& text);

Consent consent();
void setConsent(Consent consent);
// The folder the user picked; empty: the desktop's contacts folder.
QString folder();
// An empty path goes back to the desktop's contacts folder.
void setFolder(const QString& path);

}  // namespace PAAddressBookSettings
