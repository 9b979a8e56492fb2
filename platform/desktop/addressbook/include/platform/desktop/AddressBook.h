#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// One person of the user's address book.
struct AddressBookPerson {
  QString first_name;
  QString last_name;
  // In the card's order, as written.
  QStringList emails;
  QStringList phones;
  // The picture's bytes when the backend keeps them (the in-memory one); a file backend
  // leaves them in the file and names them with photo_file and photo_offset instead.
  QByteArray photo_data;
  // Index into the snapshot's files, and the offset of the card's picture line, or -1.
  int32_t photo_file = -1;
  int64_t photo_offset = -1;

  bool hasPhoto() const { return !photo_data.isEmpty() || photo_offset >= 0; }
};

// An immutable view of the address book at one moment: the people in a stable order and
// case-folded sorted indexes on first name, last name and e-mail address. Safe to read from
// any number of threads.
class AddressBookSnapshot {
 public:
  enum class Field { firstName, lastName, email };

  AddressBookSnapshot(std::vector<AddressBookPerson> people, QStringList files = {},
                      std::size_t malformed = 0);

  const std::vector<AddressBookPerson>& people() const { return people_; }
  // The files the people were read from (photo_file indexes them).
  const QStringList& files() const { return files_; }
  // Cards that could not be read and were left out.
  std::size_t malformed() const { return malformed_; }

  // The indexes of the people one of whose `field` values starts with `text`, compared with
  // Unicode case folding; in the people's order, each once. Empty text finds nothing.
  std::vector<uint32_t> prefixSearch(Field field, const QString& text) const;
  // The first person with an e-mail address equal to `address` after trimming, compared with
  // case folding.
  std::optional<uint32_t> personForEmail(const QString& address) const;

  // The bytes of a person's inline picture (read again from its file when the backend left
  // them there), or empty when there is none or it cannot be read. Never fetches a URI.
  QByteArray photoData(const AddressBookPerson& person) const;

  // The folded form the indexes compare.
  static QString fold(const QString& text);

 private:
  // One sorted index: the folded keys one after another in one text, and per key its place
  // in that text, its first four units (most comparisons end there) and its person.
  struct Index {
    struct Entry {
      uint64_t head;
      uint32_t offset;
      uint32_t length;
      uint32_t person;
    };
    QString keys;
    std::vector<Entry> entries;

    QStringView key(const Entry& entry) const { return QStringView(keys).sliced(entry.offset, entry.length); }
    void add(QStringView text, uint32_t person);
    void sort();
    // The first entry whose key is not less than `key`.
    std::vector<Entry>::const_iterator lowerBound(QStringView key) const;
  };
  const Index& index(Field field) const;

  std::vector<AddressBookPerson> people_;
  QStringList files_;
  std::size_t malformed_ = 0;
  Index first_;
  Index last_;
  Index email_;
};

// The user's address book. The backend loads a snapshot when one is first asked for and
// replaces it when its source changes; holders of an older snapshot keep it. Any thread.
class AddressBook {
 public:
  virtual ~AddressBook() = default;
  // The source exists and can be read.
  virtual bool accessible() const = 0;
  // The current snapshot, loaded on first use (on the caller's thread); null when the source
  // cannot be read.
  virtual std::shared_ptr<const AddressBookSnapshot> snapshot() = 0;
  // Forgets the loaded snapshot (the next snapshot() loads again); holders keep theirs.
  virtual void release() = 0;
};

// Keeps people given to it; for tests and for programs without a source.
class InMemoryAddressBook : public AddressBook {
 public:
  explicit InMemoryAddressBook(std::vector<AddressBookPerson> people = {}, bool accessible = true);
  bool accessible() const override;
  std::shared_ptr<const AddressBookSnapshot> snapshot() override;
  void release() override;
  // Replaces the people (a new snapshot for later readers).
  void setPeople(std::vector<AddressBookPerson> people);
  void setAccessible(bool accessible);
  // How many snapshots were built.
  int loads() const;

 private:
  struct Private;
  std::shared_ptr<Private> d;
};

}  // namespace platform
