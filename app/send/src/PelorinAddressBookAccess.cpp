#include <PelorinSend/PelorinAddressBookAccess.h>

#include "PelorinAddressBookConsentDialog.h"

#include <PelorinSend/PelorinAddressBookManager.h>

#include <PelorinApp/PAAddressBookSettings.h>
#include <PelorinApp/PAUserPrefs.h>

#include <platform/MainThread.h>
#include <platform/NotificationCenter.h>
#include <platform/desktop/AddressBook.h>
#include <platform/desktop/VCardAddressBook.h>

#include <malloc.h>

namespace {

std::mutex shared_mutex;
std::shared_ptr<PelorinAddressBookAccess> shared_access;

void followSettings() {
  // Made once, for the process's lifetime. The centre is made before it, so at exit it goes
  // first and the centre is still there to let it go (a heap copy never freed is a leak).
  static const platform::NotificationObserver observer =
      platform::NotificationCenter::defaultCenter().addObserver(
          QString::fromLatin1(kPAAddressBookSettingsChangedNotification),
          [](const platform::Notification&) { PelorinAddressBookAccess::settingsChanged(); });
  (void)observer;
}

}  // namespace

std::shared_ptr<PelorinAddressBookAccess> PelorinAddressBookAccess::makeDefault() {
  const QString setting = PAAddressBookSettings::folder();
  auto access = std::make_shared<PelorinAddressBookAccess>(std::make_shared<platform::VCardAddressBook>(
      setting.isEmpty() ? platform::VCardAddressBook::defaultFolder() : setting));
  access->follows_folder_setting_ = true;
  access->folder_setting_ = setting;
  return access;
}

std::shared_ptr<PelorinAddressBookAccess> PelorinAddressBookAccess::sharedInstance() {
  followSettings();
  std::lock_guard lock(shared_mutex);
  if (!shared_access) shared_access = makeDefault();
  return shared_access;
}

void PelorinAddressBookAccess::settingsChanged() {
  std::shared_ptr<PelorinAddressBookAccess> current;
  {
    std::lock_guard lock(shared_mutex);
    current = shared_access;
    if (current && current->follows_folder_setting_ &&
        current->folder_setting_ != PAAddressBookSettings::folder()) {
      // Fields and uploads that hold the old one keep it until they let go; new ones read the new
      // folder, under the same answer and the same question state.
      auto replacement = makeDefault();
      replacement->asker_ = current->asker_;
      replacement->asked_ = current->asked_;
      shared_access = replacement;
      current = replacement;
    }
  }
  if (!current) return;
  if (!current->accessible()) {
    std::shared_ptr<const platform::AddressBookSnapshot> dropped;
    std::lock_guard lock(current->mutex_);
    dropped = std::move(current->snapshot_);
  }
  if (current->uploadAllowed()) PelorinAddressBookManager::sharedInstance()->uploadContacts();
}

void PelorinAddressBookAccess::setSharedInstance(std::shared_ptr<PelorinAddressBookAccess> access) {
  followSettings();
  std::lock_guard lock(shared_mutex);
  shared_access = std::move(access);
}

PelorinAddressBookAccess::PelorinAddressBookAccess(std::shared_ptr<platform::AddressBook> book)
    : book_(std::move(book)), asker_(PelorinAddressBookConsentDialog::ask) {}

QString PelorinAddressBookAccess::consentText(PelorinAddressBookConsent consent) {
  return PAAddressBookSettings::consentText(consent);
}

PelorinAddressBookConsent PelorinAddressBookAccess::consentFromText(const QString& text) {
  return PAAddressBookSettings::consentFromText(text);
}

PelorinAddressBookConsent PelorinAddressBookAccess::consent() const {
  return consentFromText(
      PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::addressbook_consent).toString());
}

void PelorinAddressBookAccess::setConsent(PelorinAddressBookConsent consent) {
  if (consent == PelorinAddressBookConsent::undecided) {
    PAUserPrefs::sharedInstance()->setPref(QVariant(), PAPrefKeys::addressbook_consent);
  } else {
    PAUserPrefs::sharedInstance()->setPref(consentText(consent), PAPrefKeys::addressbook_consent);
  }
}

bool PelorinAddressBookAccess::accessible() const {
  const auto c = consent();
  const bool allowed =
      c == PelorinAddressBookConsent::suggestions || c == PelorinAddressBookConsent::suggestionsAndUpload;
  return allowed && book_ && book_->accessible();
}

bool PelorinAddressBookAccess::uploadAllowed() const {
  return consent() == PelorinAddressBookConsent::suggestionsAndUpload && book_ && book_->accessible();
}

std::shared_ptr<const platform::AddressBookSnapshot> PelorinAddressBookAccess::snapshot() {
  if (!accessible()) return nullptr;
  auto loaded = book_->snapshot();
  std::lock_guard lock(mutex_);
  // Only kept while someone uses it; a reader without a handle gets it once.
  if (users_ > 0) snapshot_ = loaded;
  return loaded;
}

std::shared_ptr<const platform::AddressBookSnapshot> PelorinAddressBookAccess::loadedSnapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

std::shared_ptr<void> PelorinAddressBookAccess::use() {
  {
    std::lock_guard lock(mutex_);
    ++users_;
  }
  std::weak_ptr<PelorinAddressBookAccess> weak = weak_from_this();
  return std::shared_ptr<void>(nullptr, [weak](void*) {
    if (auto alive = weak.lock()) alive->released();
  });
}

void PelorinAddressBookAccess::released() {
  std::shared_ptr<const platform::AddressBookSnapshot> dropped;
  {
    std::lock_guard lock(mutex_);
    if (--users_ > 0) return;
    users_ = 0;
    dropped = std::move(snapshot_);
  }
  if (book_) book_->release();
  // The fill read the snapshot on a pool thread, whose heap keeps freed pages: once the last
  // holder (the field going now) is gone, they go back to the system.
  platform::postToMain([] { malloc_trim(0); });
}

void PelorinAddressBookAccess::askIfUndecided() {
  if (consent() != PelorinAddressBookConsent::undecided || asked_ || !asker_) return;
  asked_ = true;
  std::weak_ptr<PelorinAddressBookAccess> weak = weak_from_this();
  asker_([weak](PelorinAddressBookConsent answer) {
    auto self = weak.lock();
    if (!self) return;
    self->setConsent(answer);
    // Leave to upload given now: the upload a sign-in or the first field would have started.
    if (answer == PelorinAddressBookConsent::suggestionsAndUpload)
      PelorinAddressBookManager::sharedInstance()->uploadContacts();
  });
}

void PelorinAddressBookAccess::setAsker(Asker asker) { asker_ = std::move(asker); }
