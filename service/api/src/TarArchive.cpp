/*
 * Produces a tar archive as a stream, without building it whole. The constructor adds up the
 * length from the same header() that later yields the bytes, so the two agree. Each read() drains
 * in turn the pending header bytes, the item's data and its zero padding, then lets next_item()
 * load the following item, and ends with two zero blocks. A 700-byte file with a short name takes
 * 512 + 700 + 324 bytes, and the trailer 1024 more. An item's file is open only while its data is
 * being read.
 */
#include "TarArchive.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vorn::detail {

namespace {

constexpr std::size_t block = 512;
// The largest size the ustar header's field holds (11 octal digits); larger ones go in a pax record.
constexpr uint64_t largest_ustar_size = 077777777777ull;
constexpr std::size_t ustar_name_bytes = 100;

// Rounds up to whole blocks: 0 stays 0, 1 and 512 give 512, 513 gives 1024.
uint64_t padded(uint64_t size) { return (size + block - 1) / block * block; }

// An octal number in a field of `width` bytes: digits, then a NUL.
void put_octal(char* field, std::size_t width, uint64_t value) {
  std::string digits(width - 1, '0');
  // Fills from the right, three bits a digit: 0644 in a field of 8 becomes "0000644". A value too
  // large for the field would lose its high digits, so callers keep within its range.
  for (std::size_t i = width - 1; i-- > 0 && value != 0; value >>= 3)
    digits[i] = static_cast<char>('0' + (value & 7));
  std::memcpy(field, digits.data(), width - 1);
  field[width - 1] = '\0';
}

// One pax record, "<length> <key>=<value>\n", its length counting its own digits.
std::string pax_record(std::string const& key, std::string const& value) {
  std::size_t const rest = 1 + key.size() + 1 + value.size() + 1;
  // The length includes its own digits, so it is worked out by repetition. For "path" with a
  // 101-byte value, `rest` is 108: the first guess of 109 needs three digits, giving 111, which
  // then holds.
  std::size_t length = rest + 1;
  while (std::to_string(length).size() + rest != length) length = std::to_string(length).size() + rest;
  return std::to_string(length) + " " + key + "=" + value + "\n";
}

// A ustar header block.
std::string ustar_block(std::string const& name, char type, uint64_t size, int64_t mtime, unsigned mode) {
  std::string header(block, '\0');
  char* const h = header.data();
  // A longer name is cut here; header() puts the full one in a pax record before this block.
  std::memcpy(h, name.data(), std::min(name.size(), ustar_name_bytes));
  put_octal(h + 100, 8, mode);
  put_octal(h + 108, 8, 0);  // uid
  put_octal(h + 116, 8, 0);  // gid
  put_octal(h + 124, 12, size);
  put_octal(h + 136, 12, static_cast<uint64_t>(std::max<int64_t>(mtime, 0)));
  h[156] = type;
  // Six bytes, so the literal's closing NUL is copied as part of the magic.
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  // The checksum: the sum of the header's bytes with its own field taken as blanks.
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char byte : header) sum += byte;
  // Six octal digits, a NUL, then the blank set below. The sum is at most 512 * 255 = 130560,
  // octal 377000, so six digits suffice.
  put_octal(h + 148, 7, sum);
  h[155] = ' ';
  return header;
}

}  // namespace

std::string TarArchive::header(Item const& item, int64_t mtime) {
  std::string const name = item.is_dir ? item.path + "/" : item.path;
  uint64_t const size = item.is_dir ? 0 : item.size;
  std::string records;
  // The slash added to a folder counts here, so a folder path of exactly 100 bytes already needs a
  // record.
  if (name.size() > ustar_name_bytes) records += pax_record("path", name);
  if (size > largest_ustar_size) records += pax_record("size", std::to_string(size));
  std::string out;
  if (!records.empty()) {
    out = ustar_block("PaxHeader", 'x', records.size(), mtime, 0644);
    out += records;
    out.resize(padded(out.size()), '\0');
  }
  // A size beyond the field is written as 0, and the pax record in front carries the real one.
  out += ustar_block(name, item.is_dir ? '5' : '0', size > largest_ustar_size ? 0 : size, mtime,
                     item.is_dir ? 0755 : 0644);
  return out;
}

TarArchive::TarArchive(std::vector<Item> items, int64_t mtime, Open open)
    : _items(std::move(items)), _mtime(mtime), _open(std::move(open)) {
  for (Item const& item : _items)
    _length += header(item, _mtime).size() + (item.is_dir ? 0 : padded(item.size));
  _length += 2 * block;  // the end: two blocks of zeros
}

TarArchive::~TarArchive() { close_file(); }

void TarArchive::close_file() {
  if (_fd >= 0) ::close(_fd);
  // Resetting to -1 lets the destructor call this again after read() has closed the file.
  _fd = -1;
}

void TarArchive::next_item() {
  Item const& item = _items[_next++];
  _pending = header(item, _mtime);
  _pending_at = 0;
  // An empty file is never opened; with no data or padding left, read() goes straight on to the
  // next item.
  if (item.is_dir || item.size == 0) return;
  _fd = _open(item);
  if (_fd < 0) throw std::runtime_error("the data of " + item.path + " is gone");
  _data_left = item.size;
  _data_at = 0;
  _padding_left = padded(item.size) - item.size;
}

std::size_t TarArchive::read(char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    if (_pending_at < _pending.size()) {
      std::size_t const n = std::min(size - filled, _pending.size() - _pending_at);
      std::memcpy(buffer + filled, _pending.data() + _pending_at, n);
      _pending_at += n;
      filled += n;
    } else if (_data_left > 0) {
      std::size_t const want = static_cast<std::size_t>(std::min<uint64_t>(size - filled, _data_left));
      // Reads at an explicit offset, so the descriptor's own position plays no part.
      ssize_t const got = ::pread(_fd, buffer + filled, want, static_cast<off_t>(_data_at));
      if (got < 0 && errno == EINTR) continue;
      // End of file here means the file is shorter than declared. The announced length could no
      // longer be met, so this throws.
      if (got <= 0) throw std::runtime_error("the data of a file is shorter than its size");
      _data_at += static_cast<uint64_t>(got);
      _data_left -= static_cast<uint64_t>(got);
      filled += static_cast<std::size_t>(got);
      if (_data_left == 0) close_file();
    } else if (_padding_left > 0) {
      std::size_t const n = static_cast<std::size_t>(std::min<uint64_t>(size - filled, _padding_left));
      std::memset(buffer + filled, 0, n);
      _padding_left -= n;
      filled += n;
    } else if (_next < _items.size()) {
      // Copies nothing itself; the next pass of the loop drains the header it made pending.
      next_item();
    } else if (!_trailer_written) {
      _trailer_written = true;
      _pending.assign(2 * block, '\0');
      _pending_at = 0;
    } else {
      break;
    }
  }
  return filled;
}

}  // namespace vorn::detail
