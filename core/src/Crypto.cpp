/*
 * Turns kernel randomness and libgcrypt's hashes into the text the service stores or hands out:
 * random tokens, codes and UUIDs, SHA-256 digests and salted scrypt password records. libgcrypt is
 * started through start_gcrypt before its first use, and binary results leave as lower-case
 * hexadecimal through to_hex. RunningDigests keeps one Sha256 per file under its mutex and feeds
 * it while pieces arrive in order; when the order breaks or the size disagrees, finish reads the
 * file through sha256_file_hex instead. hash_password and verify_password share derive, which
 * bounds the scrypt costs and how many derivations run at once.
 */
#include "Crypto.h"

#include <gcrypt.h>

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace vorn::detail {

namespace {

// Costs of new password records; the record keeps its own, so they can change.
constexpr uint64_t scrypt_n = 1 << 14;
// libgcrypt's scrypt works with r = 8 only.
constexpr uint64_t scrypt_r = 8;
constexpr uint64_t scrypt_p = 1;
constexpr uint64_t scrypt_max_memory = 64 * 1024 * 1024;
// Memory-hard hashes run at once in the process: each holds its 16 MiB (up to scrypt_max_memory)
// while it works the processor, so more of them than a few cores only add memory. A burst of
// sign-ins waits here for its turn instead of holding a hash's memory each at once.
constexpr std::ptrdiff_t hashes_at_once = 4;
constexpr std::size_t salt_bytes = 16;
constexpr std::size_t key_bytes = 32;
constexpr std::size_t sha256_bytes = 32;

// The kernel's generator.
std::vector<unsigned char> random_bytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  std::size_t filled = 0;
  while (filled < count) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so each turn asks
    // only for what is still missing.
    ssize_t const got = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("the kernel's random generator failed");
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

// libgcrypt, which the desktop's secret store loads into the program as well: started here
// unless something in the process already has.
void start_gcrypt() {
  static std::once_flag once;
  // If the version check throws, call_once leaves the flag unset and the next caller tries again.
  std::call_once(once, [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
    if (gcry_check_version(GCRYPT_VERSION) == nullptr)
      throw std::runtime_error("libgcrypt is older than the one the service was built with");
    // libgcrypt wants this order: the version check first, then its settings, and only then the
    // mark that initialisation is finished.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

std::string to_hex(unsigned char const* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(digits[data[i] >> 4]);
    text.push_back(digits[data[i] & 0x0f]);
  }
  return text;
}

// Accepts only the lower-case digits to_hex writes. On false, `out` may hold the bytes decoded
// before the bad character; empty text gives true and no bytes, so callers check for emptiness
// themselves.
bool from_hex(std::string const& text, std::vector<unsigned char>& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = value(text[i]);
    int low = value(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return true;
}

bool derive(std::string const& password, std::vector<unsigned char> const& salt, uint64_t n, uint64_t r,
            uint64_t p, unsigned char* key, std::size_t key_size) {
  // N a power of two above 1; the memory scrypt needs, 128 r (N + 2 + p) bytes, within the limit.
  if (r != scrypt_r || n < 2 || (n & (n - 1)) != 0 || p == 0 || salt.empty()) return false;
  // With r = 8 a block is 1024 bytes, so N = 16384 and p = 1 need 1024 * 16387 = 16780288 bytes,
  // just over 16 MiB.
  uint64_t const block = 128 * r;
  // The two divisions cap n and p at 65536 before the product is formed, so it cannot overflow and
  // the casts below lose nothing. N = 65536 itself then fails the sum, which leaves 32768 as the
  // largest N accepted.
  if (n > scrypt_max_memory / block || p > scrypt_max_memory / block ||
      block * (n + 2 + p) > scrypt_max_memory)
    return false;
  start_gcrypt();
  static std::counting_semaphore<hashes_at_once> turns(hashes_at_once);
  // start_gcrypt can throw, so it runs before a turn is taken; a turn lost to an exception would
  // never come back.
  turns.acquire();
  bool const derived =
      gcry_kdf_derive(password.data(), password.size(), GCRY_KDF_SCRYPT, static_cast<int>(n), salt.data(),
                      salt.size(), static_cast<unsigned long>(p), key_size, key) == 0;
  turns.release();
  return derived;
}

// Compares in a time that does not depend on where the two differ.
bool same_bytes(unsigned char const* a, unsigned char const* b, std::size_t size) {
  unsigned char difference = 0;
  // Gathers the differing bits of every byte instead of returning at the first mismatch.
  for (std::size_t i = 0; i < size; ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

std::string random_hex(std::size_t bytes) {
  auto data = random_bytes(bytes);
  return to_hex(data.data(), data.size());
}

std::string random_code(std::size_t length) {
  static constexpr char alphabet[] = "23456789abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ";
  // Leaves out the terminating NUL, which gives 55 characters.
  constexpr std::size_t size = sizeof(alphabet) - 1;
  std::string code;
  while (code.size() < length) {
    // 256 % 55 is 36, so bytes 0 to 219 are used, four values for each character, and 220 to 255
    // are thrown away. A batch can therefore fall short, and the outer loop draws another.
    for (unsigned char byte : random_bytes(length)) {
      // Rejection keeps every character equally likely.
      if (byte < 256 - 256 % size && code.size() < length) code.push_back(alphabet[byte % size]);
    }
  }
  return code;
}

std::string random_uuid() {
  auto bytes = random_bytes(16);
  // The high half of byte 6 becomes the version, 4 (0xab turns into 0x4b), and the top two bits of
  // byte 8 become the variant, binary 10, so that its first digit is 8, 9, a or b.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::string hex = to_hex(bytes.data(), bytes.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string sha256_hex(std::string const& data) {
  unsigned char digest[sha256_bytes];
  start_gcrypt();
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, data.data(), data.size());
  return to_hex(digest, sizeof(digest));
}

Sha256::Sha256() {
  start_gcrypt();
  gcry_md_hd_t digest = nullptr;
  if (gcry_md_open(&digest, GCRY_MD_SHA256, 0) != 0) throw std::runtime_error("cannot start a digest");
  _digest = digest;
}

Sha256::~Sha256() { gcry_md_close(static_cast<gcry_md_hd_t>(_digest)); }

void Sha256::add(std::string_view data) {
  gcry_md_write(static_cast<gcry_md_hd_t>(_digest), data.data(), data.size());
}

std::string Sha256::hex() {
  // gcry_md_read finalises the hash and returns a pointer into the handle's own memory, so the
  // bytes are turned into text while the handle is still open.
  return to_hex(gcry_md_read(static_cast<gcry_md_hd_t>(_digest), GCRY_MD_SHA256), sha256_bytes);
}

std::string sha256_file_hex(int fd) {
  Sha256 digest;
  std::vector<char> buffer(1 << 20);
  off_t offset = 0;
  for (;;) {
    // pread takes its own offset: the read starts at the file's beginning wherever the
    // descriptor's position is, and leaves that position alone.
    ssize_t const got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), "reading for a digest");
    if (got == 0) break;
    digest.add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    offset += got;
  }
  return digest.hex();
}

// A piece at offset 0 starts the digest afresh, even over one in progress. Any other piece must
// begin exactly at `end`: after bytes 0 to 99, offset 100 continues, while 50 or 150 drops the
// file, and its later pieces are ignored until one at 0 comes.
void RunningDigests::add(Key key, uint64_t offset, std::string_view data) {
  std::lock_guard lock(_mutex);
  auto running = _files.find(key);
  if (offset == 0) {
    if (running == _files.end()) {
      // The file dropped is the one with the smallest key, whatever its progress; finish then
      // reads that file whole.
      if (_files.size() >= _most_files) _files.erase(_files.begin());
      running = _files.emplace(key, Running{}).first;
    }
    running->second = Running{0, std::make_unique<Sha256>()};
  } else if (running == _files.end()) {
    return;
  } else if (running->second.end != offset) {
    _files.erase(running);
    return;
  }
  running->second.digest->add(data);
  running->second.end += data.size();
}

std::optional<uint64_t> RunningDigests::end(Key key) {
  std::lock_guard lock(_mutex);
  auto const running = _files.find(key);
  if (running == _files.end()) return std::nullopt;
  return running->second.end;
}

void RunningDigests::forget(Key key) {
  std::lock_guard lock(_mutex);
  _files.erase(key);
}

std::string RunningDigests::finish(Key key, uint64_t size, int fd) {
  {
    // The lock covers only the look-up and the entry's removal, so reading a whole file below does
    // not hold up the pieces of others.
    std::lock_guard lock(_mutex);
    auto const running = _files.find(key);
    if (running != _files.end()) {
      std::optional<std::string> digest;
      // With 300 bytes added and a size of 400 the digest stays unset, and the file is read
      // instead.
      if (running->second.end == size) digest = running->second.digest->hex();
      _files.erase(running);
      if (digest) return *digest;
    }
  }
  return sha256_file_hex(fd);
}

std::string hash_password(std::string const& password) {
  auto salt = random_bytes(salt_bytes);
  unsigned char key[key_bytes];
  if (!derive(password, salt, scrypt_n, scrypt_r, scrypt_p, key, sizeof(key)))
    throw std::runtime_error("scrypt failed");
  std::ostringstream record;
  // Six fields parted by $, the new costs giving scrypt$16384$8$1$ and then 32 digits of salt and
  // 64 of key; verify_password splits them in this order.
  record << "scrypt$" << scrypt_n << "$" << scrypt_r << "$" << scrypt_p << "$"
         << to_hex(salt.data(), salt.size()) << "$" << to_hex(key, sizeof(key));
  // Unlike a plain memset of a buffer about to die, this clearing is not optimised away.
  explicit_bzero(key, sizeof(key));
  return record.str();
}

bool verify_password(std::string const& password, std::string const& record) {
  std::vector<std::string> parts;
  std::istringstream in(record);
  for (std::string part; std::getline(in, part, '$');) parts.push_back(part);
  // getline yields no empty last field, so a record that ends right after the salt's $ has five
  // parts and is refused here.
  if (parts.size() != 6 || parts[0] != "scrypt") return false;
  uint64_t n = 0, r = 0, p = 0;
  try {
    n = std::stoull(parts[1]);
    r = std::stoull(parts[2]);
    p = std::stoull(parts[3]);
  } catch (std::exception const&) {
    return false;
  }
  std::vector<unsigned char> salt, expected;
  if (!from_hex(parts[4], salt) || !from_hex(parts[5], expected) || expected.empty() || expected.size() > 64)
    return false;
  // The key is derived at the stored key's length, 1 to 64 bytes, so both can be compared in full.
  std::vector<unsigned char> key(expected.size());
  if (!derive(password, salt, n, r, p, key.data(), key.size())) return false;
  bool same = same_bytes(key.data(), expected.data(), key.size());
  explicit_bzero(key.data(), key.size());
  return same;
}

}  // namespace vorn::detail
