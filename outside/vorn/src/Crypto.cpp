/*
 * Produces random identifiers and codes, SHA-256 digests and scrypt password records, all as text.
 * Random bytes come from OpenSSL, except in kernel_random_hex, which asks the kernel directly.
 * Hashing and checking a password share one derivation: the record carries the costs and the salt,
 * so the check can repeat it and compare the keys.
 */
#include "Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vorn::detail {

namespace {

// Costs of new password records; the record keeps its own, so they can change.
constexpr uint64_t scrypt_n = 1 << 14;
constexpr uint64_t scrypt_r = 8;
constexpr uint64_t scrypt_p = 1;
// Scrypt needs a little over 128 * N * r bytes, here 128 * 16384 * 8 = 16 MiB. With r = 8, an N of
// 65536 would already exceed this limit and derive would fail. The limit also applies to costs
// read from stored records, so lowering it can make old records fail their check.
constexpr uint64_t scrypt_max_memory = 64 * 1024 * 1024;
constexpr std::size_t salt_bytes = 16;
constexpr std::size_t key_bytes = 32;

std::vector<unsigned char> random_bytes(std::size_t count)
{
  std::vector<unsigned char> bytes(count);
  if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
    throw std::runtime_error("the random generator failed");
  return bytes;
}

std::string to_hex(unsigned char const* data, std::size_t size)
{
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i)
  {
    text.push_back(digits[data[i] >> 4]);
    text.push_back(digits[data[i] & 0x0f]);
  }
  return text;
}

// Takes lower-case digits only, the form to_hex writes. Empty text succeeds with no bytes, so
// callers that need bytes must check for them; after a bad digit, out holds the bytes decoded
// before it.
bool from_hex(std::string const& text, std::vector<unsigned char>& out)
{
  if (text.size() % 2 != 0)
    return false;
  out.clear();
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 2)
  {
    int high = value(text[i]);
    int low = value(text[i + 1]);
    if (high < 0 || low < 0)
      return false;
    out.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return true;
}

bool derive(std::string const& password, std::vector<unsigned char> const& salt, uint64_t n, uint64_t r,
            uint64_t p, unsigned char* key, std::size_t key_size)
{
  return EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(), n, r, p, scrypt_max_memory,
                        key, key_size) == 1;
}

} // namespace

std::string random_hex(std::size_t bytes)
{
  auto data = random_bytes(bytes);
  return to_hex(data.data(), data.size());
}

std::string kernel_random_hex(std::size_t bytes)
{
  std::vector<unsigned char> data(bytes);
  std::size_t filled = 0;
  while (filled < bytes)
  {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop asks
    // for the rest until the buffer is full.
    ssize_t const got = ::getrandom(data.data() + filled, bytes - filled, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      throw std::runtime_error("the kernel's random generator failed");
    filled += static_cast<std::size_t>(got);
  }
  return to_hex(data.data(), data.size());
}

std::string random_code(std::size_t length)
{
  static constexpr char alphabet[] = "23456789abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ";
  // The - 1 leaves out the terminating null, giving 55 characters. 256 % 55 is 36, so the loop
  // uses bytes below 220, four values for each character, and drops 220 to 255.
  constexpr std::size_t size = sizeof(alphabet) - 1;
  std::string code;
  while (code.size() < length)
  {
    // Dropped bytes can leave the code short; the outer loop then draws another full round, and
    // the size test ignores the surplus.
    for (unsigned char byte : random_bytes(length))
    {
      // Rejection keeps every character equally likely.
      if (byte < 256 - 256 % size && code.size() < length)
        code.push_back(alphabet[byte % size]);
    }
  }
  return code;
}

std::string random_uuid()
{
  auto bytes = random_bytes(16);
  // The high half of byte 6 becomes version 4 and the top two bits of byte 8 become the variant
  // 10: 0xff turns into 0x4f and 0xbf. The other 122 bits stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::string hex = to_hex(bytes.data(), bytes.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string sha256_hex(std::string const& data)
{
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<unsigned char const*>(data.data()), data.size(), digest);
  return to_hex(digest, sizeof(digest));
}

std::string hash_password(std::string const& password)
{
  auto salt = random_bytes(salt_bytes);
  unsigned char key[key_bytes];
  if (!derive(password, salt, scrypt_n, scrypt_r, scrypt_p, key, sizeof(key)))
    throw std::runtime_error("scrypt failed");
  std::ostringstream record;
  record << "scrypt$" << scrypt_n << "$" << scrypt_r << "$" << scrypt_p << "$" << to_hex(salt.data(), salt.size())
         << "$" << to_hex(key, sizeof(key));
  OPENSSL_cleanse(key, sizeof(key));
  return record.str();
}

// Returns false for a malformed record as well as for a wrong password, so a caller cannot tell
// the two apart.
bool verify_password(std::string const& password, std::string const& record)
{
  std::vector<std::string> parts;
  std::istringstream in(record);
  for (std::string part; std::getline(in, part, '$');)
    parts.push_back(part);
  if (parts.size() != 6 || parts[0] != "scrypt")
    return false;
  uint64_t n = 0, r = 0, p = 0;
  try
  {
    n = std::stoull(parts[1]);
    r = std::stoull(parts[2]);
    p = std::stoull(parts[3]);
  }
  catch (std::exception const&)
  {
    return false;
  }
  std::vector<unsigned char> salt, expected;
  // The record's key sets how many bytes are derived and compared. An empty one must be refused,
  // because comparing zero bytes would match any password.
  if (!from_hex(parts[4], salt) || !from_hex(parts[5], expected) || expected.empty() || expected.size() > 64)
    return false;
  std::vector<unsigned char> key(expected.size());
  if (!derive(password, salt, n, r, p, key.data(), key.size()))
    return false;
  // Takes the same time wherever the keys differ, so the duration does not show how many leading
  // bytes matched.
  bool same = CRYPTO_memcmp(key.data(), expected.data(), key.size()) == 0;
  OPENSSL_cleanse(key.data(), key.size());
  return same;
}

} // namespace vorn::detail
