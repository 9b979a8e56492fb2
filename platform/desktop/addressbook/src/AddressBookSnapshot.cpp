/*
 * Builds a searchable view of a list of people, and keeps one for an address book held in memory.
 * The constructor folds first names, last names and e-mail addresses into three sorted indexes,
 * each one long string of keys plus entries that point into it. Searches fold their input the same
 * way, binary-search an index and return positions in the people list. The in-memory book builds
 * its snapshot on first request, under a mutex, and shares ownership, so a caller can go on using
 * a snapshot the book has dropped.
 */
#include <platform/desktop/AddressBook.h>

#include "VCardReader.h"

#include <QFile>

#include <algorithm>
#include <mutex>

namespace platform {

namespace {

// Appends the case-folded text: ASCII letters lowered in place, anything else folded by Qt.
void appendFolded(QString& out, QStringView text) {
  // The scan ends before out is touched, so text with a non-ASCII unit anywhere goes to Qt whole
  // and no part is appended twice.
  for (const QChar c : text) {
    if (c.unicode() >= 0x80) {
      out.append(text.toString().toCaseFolded());
      return;
    }
  }
  const qsizetype start = out.size();
  out.resize(start + text.size());
  QChar* to = out.data() + start;
  for (const QChar c : text)
    *to++ = c >= QLatin1Char('A') && c <= QLatin1Char('Z') ? QChar(c.unicode() + 32) : c;
}

// Code-unit order, as QStringView::compare gives it, without a library call per comparison: the
// keys that share a head (a common first name, "person" in many addresses) differ within a few
// units, or not at all. Units before `from` are known to be equal.
int compareKeys(QStringView a, QStringView b, qsizetype from = 0) {
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = std::min(from, n); i < n; ++i)
    if (a[i] != b[i]) return a[i].unicode() < b[i].unicode() ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Packs the first four code units into one integer, the first in the highest 16 bits, so comparing
// integers gives code-unit order. Shorter keys are padded with zeros: "ann" becomes
// 0x0061006E006E0000, just before "anna" at 0x0061006E006E0061.
uint64_t headOf(QStringView key) {
  uint64_t head = 0;
  for (qsizetype i = 0; i < 4; ++i) head = (head << 16) | (i < key.size() ? key[i].unicode() : 0u);
  return head;
}

}  // namespace

QString AddressBookSnapshot::fold(const QString& text) {
  QString folded;
  appendFolded(folded, text);
  return folded;
}

void AddressBookSnapshot::Index::add(QStringView text, uint32_t person) {
  const auto offset = uint32_t(keys.size());
  appendFolded(keys, text);
  // Measured from what was appended, not from text.size(), since case folding can change the
  // length.
  const auto length = uint32_t(keys.size()) - offset;
  entries.push_back({headOf(QStringView(keys).sliced(offset, length)), offset, length, person});
}

void AddressBookSnapshot::Index::sort() {
  // By key in code-unit order, equal keys in the people's order.
  std::sort(entries.begin(), entries.end(), [this](const Entry& a, const Entry& b) {
    if (a.head != b.head) return a.head < b.head;
    // Equal heads: the first four units are equal.
    const int order = compareKeys(key(a), key(b), 4);
    return order < 0 || (order == 0 && a.person < b.person);
  });
}

std::vector<AddressBookSnapshot::Index::Entry>::const_iterator AddressBookSnapshot::Index::lowerBound(
    QStringView wanted) const {
  const uint64_t head = headOf(wanted);
  // This must order entries as sort() does, head first and then the key, or the binary search
  // would miss matches.
  return std::lower_bound(entries.begin(), entries.end(), wanted, [&](const Entry& e, QStringView k) {
    if (e.head != head) return e.head < head;
    return compareKeys(key(e), k) < 0;
  });
}

AddressBookSnapshot::AddressBookSnapshot(std::vector<AddressBookPerson> people, QStringList files,
                                         std::size_t malformed)
    : people_(std::move(people)), files_(std::move(files)), malformed_(malformed) {
  // Each index's text is made in one allocation (growing it key by key copied it over and over).
  qsizetype first_length = 0;
  qsizetype last_length = 0;
  qsizetype email_length = 0;
  std::size_t emails = 0;
  for (const AddressBookPerson& p : people_) {
    first_length += p.first_name.size();
    last_length += p.last_name.size();
    for (const QString& email : p.emails) email_length += email.size();
    emails += std::size_t(p.emails.size());
  }
  first_.keys.reserve(first_length);
  last_.keys.reserve(last_length);
  email_.keys.reserve(email_length);
  first_.entries.reserve(people_.size());
  last_.entries.reserve(people_.size());
  email_.entries.reserve(emails);
  for (uint32_t i = 0; i < people_.size(); ++i) {
    const AddressBookPerson& p = people_[i];
    if (!p.first_name.isEmpty()) first_.add(p.first_name, i);
    if (!p.last_name.isEmpty()) last_.add(p.last_name, i);
    for (const QString& email : p.emails)
      if (!email.isEmpty()) email_.add(QStringView(email).trimmed(), i);
  }
  for (Index* index : {&first_, &last_, &email_}) index->sort();
}

const AddressBookSnapshot::Index& AddressBookSnapshot::index(Field field) const {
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

// Keys with the same prefix lie side by side from the lower bound on, so the walk stops at the
// first key without it. With keys "ann", "anna" and "bob", the text "An" folds to "an", takes the
// first two and stops at "bob". Empty text finds nobody.
std::vector<uint32_t> AddressBookSnapshot::prefixSearch(Field field, const QString& text) const {
  std::vector<uint32_t> found;
  if (text.isEmpty()) return found;
  const QString key = fold(text);
  const Index& entries = index(field);
  for (auto it = entries.lowerBound(key); it != entries.entries.end() && entries.key(*it).startsWith(key);
       ++it)
    found.push_back(it->person);
  // Hits come in key order, and a person with two matching addresses appears twice; sorting brings
  // the duplicates together for unique() and returns people in list order.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// The address is trimmed and folded like the indexed ones. When several people share it, the one
// earliest in the list is returned.
std::optional<uint32_t> AddressBookSnapshot::personForEmail(const QString& address) const {
  const QString key = fold(address.trimmed());
  if (key.isEmpty()) return std::nullopt;
  std::optional<uint32_t> first;
  for (auto it = email_.lowerBound(key); it != email_.entries.end() && email_.key(*it) == key; ++it)
    if (!first || it->person < *first) first = it->person;
  return first;
}

// Bytes held in the person win; otherwise the picture is decoded from its card file, where
// photo_file is a position in files_ and photo_offset the byte at which the property line starts.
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
    // Copies the people, so that the book can build again after release().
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
