/*
 * Sends the address book's e-mail addresses and phone numbers to an uploader, and looks people up
 * by address, also to name a contact who has joined. Uploads and joined look-ups run as tasks on
 * one serial queue, while asking for consent and showing a notice are posted to the main thread.
 * Both read people from snapshots that PelorinAddressBookAccess hands out. A stored preference
 * marks the upload as started, and later requests stop there.
 */
#include <PelorinSend/PelorinAddressBookAccess.h>
#include <PelorinSend/PelorinAddressBookManager.h>

#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinDesktopNotifier.h>

#include <platform/MainThread.h>
#include <platform/SerialQueue.h>

#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinString.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include <vesk/log.h>

#include <mutex>

namespace {

constexpr char kAddressBookLog[] = "OSX.AddressBookManager";

std::mutex manager_mutex;
std::shared_ptr<PelorinAddressBookManager> shared_manager;

}  // namespace

// The space goes in only between two present names: "Ann" and "" give "Ann". Two empty names give
// an empty string, which contactJoined() takes as no name.
QString PelorinAddressBookManager::nameOfPerson(const platform::AddressBookPerson& person) {
  QString name = person.first_name;
  if (!person.last_name.isEmpty()) {
    if (!name.isEmpty()) name += QLatin1Char(' ');
    name += person.last_name;
  }
  return name;
}

std::shared_ptr<PelorinAddressBookManager> PelorinAddressBookManager::sharedInstance() {
  std::lock_guard lock(manager_mutex);
  if (!shared_manager) shared_manager = std::make_shared<PelorinAddressBookManager>();
  return shared_manager;
}

void PelorinAddressBookManager::setSharedInstance(std::shared_ptr<PelorinAddressBookManager> manager) {
  std::lock_guard lock(manager_mutex);
  shared_manager = std::move(manager);
}

PelorinAddressBookManager::PelorinAddressBookManager()
    : queue_(std::make_unique<platform::SerialQueue>("addressbook-upload")) {
  uploader_ = [](const QList<QVariantMap>& records) {
    PelorinStateManager::sharedInstance()->uploadContacts(records, nullptr);
  };
  joined_observer_ = platform::NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(PELORIN_CONTACT_JOINED_NOTIFICATION),
      [this](const platform::Notification& notification) { contactJoined(notification); });
}

PelorinAddressBookManager::~PelorinAddressBookManager() {
  // The observer goes first so that no new joined look-up is queued. Queued tasks use this object
  // through a raw pointer, so the queue must finish while the other members still exist.
  joined_observer_.reset();
  // The queue runs what is left before it ends.
  queue_.reset();
}

QString PelorinAddressBookManager::description() const {
  return QString::asprintf("<PelorinAddressBookManager: %p>", static_cast<const void*>(this));
}

// The queue reads uploader_ without a lock, so set it before requesting an upload.
void PelorinAddressBookManager::setUploader(Uploader uploader) { uploader_ = std::move(uploader); }

bool PelorinAddressBookManager::accessToAddressBook() const {
  return PelorinAddressBookAccess::sharedInstance()->accessible();
}

void PelorinAddressBookManager::uploadContacts() {
  queue_->async([this] { _uploadContacts(); });
}

void PelorinAddressBookManager::waitForUploads() {
  // An empty task on a serial queue runs after those queued before it, so the return means they
  // are done.
  queue_->sync([] {});
}

void PelorinAddressBookManager::_uploadContacts() {
  auto access = PelorinAddressBookAccess::sharedInstance();
  auto prefs = PAUserPrefs::sharedInstance();
  // Runs on the manager's serial queue, so reading and setting the flag is one step for every
  // request; reading the address book additionally needs the user's leave to upload.
  if (access->consent() == PelorinAddressBookConsent::undecided) {
    // Asked first; the answer starts the upload when it allows one.
    std::weak_ptr<PelorinAddressBookAccess> weak = access;
    platform::postToMain([weak] {
      if (auto a = weak.lock()) a->askIfUndecided();
    });
  }
  if (!access->uploadAllowed() || prefs->prefsForKey(PAPrefKeys::addressbook_uploaded).toBool()) {
    VESK_DEBUG(kAddressBookLog, "%s: not uploading address book", pelorin_text(description()));
    return;
  }
  prefs->setPref(true, PAPrefKeys::addressbook_uploaded);
  VESK_INFO(kAddressBookLog, "%s: uploading address book", pelorin_text(description()));
  // Not read again, yet it must stay in scope: holding it keeps the process-wide snapshot while
  // the records are built and sent.
  const auto use = access->use();
  const auto snapshot = access->snapshot();
  if (!snapshot) return;
  QList<QVariantMap> records;
  for (const auto& person : snapshot->people())
    if (auto record = dictionaryFromABPerson(person)) records.append(*record);
  if (records.isEmpty()) return;
  // Logs the total before it is split: with a limit of 100, 250 records would go out as 100, 100
  // and 50, mid() cutting the last batch short.
  VESK_INFO(kAddressBookLog, "%s: uploading %lu contacts", pelorin_text(description()),
            static_cast<unsigned long>(records.size()));
  // The service refuses a call with more records than its limit as a whole.
  for (qsizetype start = 0; start < records.size(); start += upload_batch_limit)
    uploader_(records.mid(start, upload_batch_limit));
}

std::optional<QVariantMap> PelorinAddressBookManager::dictionaryFromABPerson(
    const platform::AddressBookPerson& person) {
  QStringList emails;
  for (const QString& email : person.emails)
    if (pelorin_isEmail(email)) emails.append(email);
  QStringList phones;
  for (const QString& phone : person.phones)
    if (pelorin_isPhoneNumber(phone)) phones.append(phone);
  // One usable address or number is enough for a record, whose other list may then be empty. Names
  // and pictures are left out, in keeping with what the consent dialog says is sent.
  if (emails.isEmpty() && phones.isEmpty()) return std::nullopt;
  return QVariantMap{{QStringLiteral("email_addresses"), emails}, {QStringLiteral("phone_numbers"), phones}};
}

std::optional<PelorinAddressBookManager::ContactMatch> PelorinAddressBookManager::matchForContact(
    const QString& contact) const {
  auto access = PelorinAddressBookAccess::sharedInstance();
  if (contact.isEmpty() || !access->accessible()) return std::nullopt;
  const auto use = access->use();
  // Prefers a snapshot already in memory, since snapshot() may have to read every card.
  auto snapshot = access->loadedSnapshot();
  if (!snapshot) snapshot = access->snapshot();
  if (!snapshot) return std::nullopt;
  // Equality, not a prefix: "al@x.co" is not "al@x.com".
  const auto found = snapshot->personForEmail(contact);
  if (!found) return std::nullopt;
  // The index has meaning only within its own snapshot, so the two travel together.
  return ContactMatch{snapshot, *found};
}

std::optional<platform::AddressBookPerson> PelorinAddressBookManager::personFromContact(
    const QString& contact) const {
  const auto match = matchForContact(contact);
  if (!match) return std::nullopt;
  return match->snapshot->people()[match->person];
}

void PelorinAddressBookManager::contactJoined(const platform::Notification& notification) {
  const QString contact = notification.userInfo.value(QStringLiteral("contact")).toString();
  const uint32_t id_ = notification.userInfo.value(QStringLiteral("id")).toUInt();
  // The look-up may read every card: off the main thread, then the notice on it.
  queue_->async([this, contact, id_] {
    const auto person = personFromContact(contact);
    QString name = person ? nameOfPerson(*person) : QString();
    // The address book's name wins and the user's full name is the fallback; an id of 0, which
    // toUInt() also gives for a missing value, skips that look-up.
    if (name.isEmpty() && id_ != 0) {
      const auto user = PelorinUserManager::sharedInstance()->userWithId(id_);
      if (user) name = user->fullname();
    }
    // Taken here so that the posted call holds copies and no pointer to the manager, which may be
    // gone by then.
    const QString description = this->description();
    platform::postToMain([name, contact, description] {
      if (name.isEmpty()) {
        VESK_WARN(kAddressBookLog, "%s: unable to show contact joined notification, no name",
                  pelorin_text(description));
        return;
      }
      if (auto notifier = PelorinDesktopNotifier::sharedInstance())
        notifier->desktopNotificationForContactJoined(name, contact);
    });
  });
}
