#pragma once

// A folder of a link as one POSIX tar archive (pax where a name or a size does not fit the ustar
// header), written piece by piece as a download reads it: its length is known before the first
// byte, and no more than one piece of it is ever in memory. Used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorn::detail {

class TarArchive {
 public:
  struct Item {
    std::string path;  // relative, "/"-separated, the folder's own name first
    bool is_dir = false;
    uint64_t size = 0;
  };
  // Opens an item's data to be read from its start: a file descriptor this archive closes, or -1
  // when the data is gone.
  using Open = std::function<int(Item const&)>;

  TarArchive(std::vector<Item> items, int64_t mtime, Open open);
  ~TarArchive();
  TarArchive(TarArchive const&) = delete;
  TarArchive& operator=(TarArchive const&) = delete;

  // The archive's size in bytes.
  uint64_t length() const { return _length; }
  // Fills `buffer` with up to `size` next bytes; 0 at the end. Throws std::runtime_error when an
  // item's data is gone or shorter than its size.
  std::size_t read(char* buffer, std::size_t size);

  // The header blocks of one item (a pax header first where needed); what a reader unpacks.
  static std::string header(Item const& item, int64_t mtime);

 private:
  void next_item();
  void close_file();

  std::vector<Item> _items;
  int64_t _mtime;
  Open _open;
  uint64_t _length = 0;

  std::size_t _next = 0;  // the item whose header comes next
  std::string _pending;   // header or trailer bytes not read yet
  std::size_t _pending_at = 0;
  int _fd = -1;             // the data of the current item
  uint64_t _data_left = 0;  // its bytes not read yet
  uint64_t _data_at = 0;
  uint64_t _padding_left = 0;
  bool _trailer_written = false;
};

}  // namespace vorn::detail
