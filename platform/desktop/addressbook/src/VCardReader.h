#pragma once

#include <platform/desktop/AddressBook.h>

#include <QByteArray>
#include <QIODevice>

#include <atomic>
#include <cstdint>
#include <vector>

namespace platform {

// Reads the people of vCard text (versions 2.1, 3.0 and 4.0): folded lines, quoted-printable
// values with soft line breaks, character sets, escapes, N and FN, every EMAIL and TEL, and
// pictures stored inline (base64 or data: URIs; a picture named by any other URI is ignored and
// never fetched). A card that cannot be read is left out and counted.
class VCardReader {
 public:
  // Appends the people of one file's bytes to `people` and returns how many cards could not be
  // read; `file_index` goes into their picture references. Stops early, keeping what it read,
  // once `stop` is set.
  static std::size_t parse(const QByteArray& data, int32_t file_index, std::vector<AddressBookPerson>& people,
                           const std::atomic<bool>* stop = nullptr);
  // The decoded picture of the property line starting at the device's position, or empty.
  static QByteArray readPhotoAt(QIODevice& device);
};

}  // namespace platform
