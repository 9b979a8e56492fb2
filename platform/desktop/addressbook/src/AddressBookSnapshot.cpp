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
    : m_people(std::move(people)), m_files(std::move(files)), m_malformed(malformed) {
  for (uint32_t i = 0; i < m_people.size(); ++i) {
    const AddressBookPerson& p = m_people[i];
    if (!p.first_name.isEmpty()) m_first.push_back({fold(p.first_name), i});
    if (!p.last_name.isEmpty()) m_last.push_back({fold(p.last_name), i});
    for (const QString& email : p.emails)
      if (!email.isEmpty()) m_email.push_back({fold(email.trimmed()), i});
  }
  for (auto* index : {&m_first, &m_last, &m_email})
    std::stable_sort(index->begin(), index->end(),
                     [](const Entry& a, const Entry& b) { return entryLess(a.key, b.key); });
}

const std::vector<AddressBookSnapshot::Entry>& AddressBookSnapshot::index(Field field) const {
  switch (field) {
    case Field::firstName:
      return m_first;
    case Field::lastName:
      return m_last;
    case Field::email:
      break;
  }
  return m_email;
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
  auto it = std::lower_bound(m_email.begin(), m_email.end(), key,
                             [](const Entry& e, const QString& k) { return entryLess(e.key, k); });
  std::optional<uint32_t> first;
  for (; it != m_email.end() && it->key == key; ++it)
    if (!first || it->person < *first) first = it->person;
  return first;
}

QByteArray AddressBookSnapshot::photoData(const AddressBookPerson& person) const {
  if (!person.photo_data.isEmpty()) return person.photo_data;
  if (person.photo_offset < 0 || person.photo_file < 0 || person.photo_file >= m_files.size()) return {};
  QFile file(m_files.at(person.photo_file));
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
