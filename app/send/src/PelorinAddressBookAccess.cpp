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
    : m_book(std::move(book)), m_asker(PelorinAddressBookConsentDialog::ask) {}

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
  return allowed && m_book && m_book->accessible();
}

bool PelorinAddressBookAccess::uploadAllowed() const {
  return consent() == PelorinAddressBookConsent::suggestionsAndUpload && m_book && m_book->accessible();
}

std::shared_ptr<const platform::AddressBookSnapshot> PelorinAddressBookAccess::snapshot() {
  if (!accessible()) return nullptr;
  auto loaded = m_book->snapshot();
  std::lock_guard lock(m_mutex);
  // Only kept while someone uses it; a reader without a handle gets it once.
  if (m_users > 0) m_snapshot = loaded;
  return loaded;
}

std::shared_ptr<const platform::AddressBookSnapshot> PelorinAddressBookAccess::loadedSnapshot() const {
  std::lock_guard lock(m_mutex);
  return m_snapshot;
}

std::shared_ptr<void> PelorinAddressBookAccess::use() {
  {
    std::lock_guard lock(m_mutex);
    ++m_users;
  }
  std::weak_ptr<PelorinAddressBookAccess> weak = weak_from_this();
  return std::shared_ptr<void>(nullptr, [weak](void*) {
    if (auto alive = weak.lock()) alive->released();
  });
}

void PelorinAddressBookAccess::released() {
  std::shared_ptr<const platform::AddressBookSnapshot> dropped;
  {
    std::lock_guard lock(m_mutex);
    if (--m_users > 0) return;
    m_users = 0;
    dropped = std::move(m_snapshot);
  }
  if (m_book) m_book->release();
}

void PelorinAddressBookAccess::askIfUndecided() {
  if (consent() != PelorinAddressBookConsent::undecided || m_asked || !m_asker) return;
  m_asked = true;
  std::weak_ptr<PelorinAddressBookAccess> weak = weak_from_this();
  m_asker([weak](PelorinAddressBookConsent answer) {
    auto self = weak.lock();
    if (!self) return;
    self->setConsent(answer);
    // Leave to upload given now: the upload a sign-in or the first field would have started.
    if (answer == PelorinAddressBookConsent::suggestionsAndUpload)
      PelorinAddressBookManager::sharedInstance()->uploadContacts();
    if (self->m_answer_handler) self->m_answer_handler(answer);
  });
}

void PelorinAddressBookAccess::setAsker(Asker asker) { m_asker = std::move(asker); }

void PelorinAddressBookAccess::setAnswerHandler(std::function<void(PelorinAddressBookConsent)> handler) {
  m_answer_handler = std::move(handler);
}
