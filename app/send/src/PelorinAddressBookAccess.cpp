#include <PelorinSend/PelorinAddressBookAccess.h>

#include "PelorinAddressBookConsentDialog.h"

#include <PelorinSend/PelorinAddressBookManager.h>

#include <PelorinApp/PAUserPrefs.h>

#include <platform/MainThread.h>
#include <platform/desktop/AddressBook.h>
#include <platform/desktop/VCardAddressBook.h>

namespace {

std::mutex shared_mutex;
std::shared_ptr<PelorinAddressBookAccess> shared_access;

std::shared_ptr<platform::AddressBook> defaultBook() {
  QString folder = PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::addressbook_folder).toString();
  if (folder.isEmpty()) folder = platform::VCardAddressBook::defaultFolder();
  return std::make_shared<platform::VCardAddressBook>(folder);
}

}  // namespace

std::shared_ptr<PelorinAddressBookAccess> PelorinAddressBookAccess::sharedInstance() {
  std::lock_guard lock(shared_mutex);
  if (!shared_access) shared_access = std::make_shared<PelorinAddressBookAccess>(defaultBook());
  return shared_access;
}

void PelorinAddressBookAccess::setSharedInstance(std::shared_ptr<PelorinAddressBookAccess> access) {
  std::lock_guard lock(shared_mutex);
  shared_access = std::move(access);
}

PelorinAddressBookAccess::PelorinAddressBookAccess(std::shared_ptr<platform::AddressBook> book)
    : book_(std::move(book)), asker_(PelorinAddressBookConsentDialog::ask) {}

QString PelorinAddressBookAccess::consentText(PelorinAddressBookConsent consent) {
  switch (consent) {
    case PelorinAddressBookConsent::denied:
      return QStringLiteral("denied");
    case PelorinAddressBookConsent::suggestions:
      return QStringLiteral("suggest");
    case PelorinAddressBookConsent::suggestionsAndUpload:
      return QStringLiteral("upload");
    case PelorinAddressBookConsent::undecided:
      break;
  }
  return {};
}

PelorinAddressBookConsent PelorinAddressBookAccess::consentFromText(const QString& text) {
  for (auto consent : {PelorinAddressBookConsent::denied, PelorinAddressBookConsent::suggestions,
                       PelorinAddressBookConsent::suggestionsAndUpload})
    if (text == consentText(consent)) return consent;
  return PelorinAddressBookConsent::undecided;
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
    if (self->answer_handler_) self->answer_handler_(answer);
  });
}

void PelorinAddressBookAccess::setAsker(Asker asker) { asker_ = std::move(asker); }

void PelorinAddressBookAccess::setAnswerHandler(std::function<void(PelorinAddressBookConsent)> handler) {
  answer_handler_ = std::move(handler);
}
