#include <platform/desktop/AddressBook.h>

#include "VCardReader.h"

#include <QFile>

#include <algorithm>
#include <mutex>

namespace platform {

namespace {

bool entryLess(const QString& a, const QString& b) { return a < b; }

}  // namespace

QString AddressBookSnapshot::fold(const QString& text) { return text.toCaseFolded(); }

AddressBookSnapshot::AddressBookSnapshot(std::vector<AddressBookPerson> people, QStringList files,
                                         std::size_t malformed)
    : people_(std::move(people)), files_(std::move(files)), malformed_(malformed) {
  for (uint32_t i = 0; i < people_.size(); ++i) {
    const AddressBookPerson& p = people_[i];
    if (!p.first_name.isEmpty()) first_.push_back({fold(p.first_name), i});
    if (!p.last_name.isEmpty()) last_.push_back({fold(p.last_name), i});
    for (const QString& email : p.emails)
      if (!email.isEmpty()) email_.push_back({fold(email.trimmed()), i});
  }
  // Equal keys stay in the people's order (entries of one person with one key are alike).
  for (auto* index : {&first_, &last_, &email_})
    std::sort(index->begin(), index->end(), [](const Entry& a, const Entry& b) {
      const int order = QString::compare(a.key, b.key);
      return order < 0 || (order == 0 && a.person < b.person);
    });
}

const std::vector<AddressBookSnapshot::Entry>& AddressBookSnapshot::index(Field field) const {
  switch (field) {
    case Field::firstName:
      return first_;
    case Field::lastName:
      return last_;
    case Field::email:
      break;
  }
  return email_;
}

std::vector<uint32_t> AddressBookSnapshot::prefixSearch(Field field, const QString& text) const {
  std::vector<uint32_t> found;
  if (text.isEmpty()) return found;
  const QString key = fold(text);
  const auto& entries = index(field);
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const Entry& e, const QString& k) { return entryLess(e.key, k); });
  for (; it != entries.end() && it->key.startsWith(key); ++it) found.push_back(it->person);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

std::optional<uint32_t> AddressBookSnapshot::personForEmail(const QString& address) const {
  const QString key = fold(address.trimmed());
  if (key.isEmpty()) return std::nullopt;
  auto it = std::lower_bound(email_.begin(), email_.end(), key,
                             [](const Entry& e, const QString& k) { return entryLess(e.key, k); });
  std::optional<uint32_t> first;
  for (; it != email_.end() && it->key == key; ++it)
    if (!first || it->person < *first) first = it->person;
  return first;
}

QByteArray AddressBookSnapshot::photoData(const AddressBookPerson& person) const {
  if (!person.photo_data.isEmpty()) return person.photo_data;
  if (person.photo_offset < 0 || person.photo_file < 0 || person.photo_file >= files_.size()) return {};
  QFile file(files_.at(person.photo_file));
  if (!file.open(QIODevice::ReadOnly) || !file.seek(person.photo_offset)) return {};
  return VCardReader::readPhotoAt(file);
}

struct InMemoryAddressBook::Private {
  mutable std::mutex mutex;
  std::vector<AddressBookPerson> people;
  bool accessible = true;
  std::shared_ptr<const AddressBookSnapshot> snapshot;
  int loads = 0;
};

InMemoryAddressBook::InMemoryAddressBook(std::vector<AddressBookPerson> people, bool accessible)
    : d(std::make_shared<Private>()) {
  d->people = std::move(people);
  d->accessible = accessible;
}

bool InMemoryAddressBook::accessible() const {
  std::lock_guard lock(d->mutex);
  return d->accessible;
}

std::shared_ptr<const AddressBookSnapshot> InMemoryAddressBook::snapshot() {
  std::lock_guard lock(d->mutex);
  if (!d->accessible) return nullptr;
  if (!d->snapshot) {
    d->snapshot = std::make_shared<const AddressBookSnapshot>(d->people);
    ++d->loads;
  }
  return d->snapshot;
}

void InMemoryAddressBook::release() {
  std::lock_guard lock(d->mutex);
  d->snapshot.reset();
}

void InMemoryAddressBook::setPeople(std::vector<AddressBookPerson> people) {
  std::lock_guard lock(d->mutex);
  d->people = std::move(people);
  d->snapshot.reset();
}

void InMemoryAddressBook::setAccessible(bool accessible) {
  std::lock_guard lock(d->mutex);
  d->accessible = accessible;
}

int InMemoryAddressBook::loads() const {
  std::lock_guard lock(d->mutex);
  return d->loads;
}

}  // namespace platform
