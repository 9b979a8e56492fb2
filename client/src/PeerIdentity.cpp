// The device's key pair for direct links: an ECDSA P-256 key and a self-signed certificate,
// made once and kept in one PEM file (key, then certificate) that only the user may read. The
// certificate's dates and names are never checked: peers pin its fingerprint.

#include "PeerLink.h"

#include "Database.h"
#include "Files.h"

#include <vorn/status.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vorn::detail {

namespace peer {
namespace {

constexpr char kept_name[] = "peer_identity.pem";
// A kept file larger than this is not one of ours.
constexpr std::uintmax_t kept_limit = 64 * 1024;

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

[[noreturn]] void cannot_keep(std::filesystem::path const& folder, std::string const& why) {
  ERR_clear_error();
  throw Failure(status::file_error,
                "unable to keep the device's key pair in " + folder.string() + ": " + why);
}

std::string pem_of(Bio const& bio) {
  char* data = nullptr;
  auto const size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::vector<unsigned char> fingerprint_of(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (X509_digest(certificate, EVP_sha256(), digest, &size) != 1) return {};
  return {digest, digest + size};
}

// The pair in `text`, when it holds a key and a certificate of that key.
std::optional<PeerIdentity> read_identity(std::string const& text) {
  Bio key_text(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  Key key(key_text ? PEM_read_bio_PrivateKey(key_text.get(), nullptr, nullptr, nullptr) : nullptr,
          EVP_PKEY_free);
  Bio certificate_text(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  Certificate certificate(
      certificate_text ? PEM_read_bio_X509(certificate_text.get(), nullptr, nullptr, nullptr) : nullptr,
      X509_free);
  ERR_clear_error();
  if (!key || !certificate || X509_check_private_key(certificate.get(), key.get()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  // Written again from what was read: the caller's forms hold nothing but the pair.
  Bio key_pem(BIO_new(BIO_s_mem()), BIO_free);
  Bio certificate_pem(BIO_new(BIO_s_mem()), BIO_free);
  if (!key_pem || !certificate_pem ||
      PEM_write_bio_PrivateKey(key_pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_X509(certificate_pem.get(), certificate.get()) != 1)
    return std::nullopt;
  PeerIdentity identity;
  identity.key_pem = pem_of(key_pem);
  identity.certificate_pem = pem_of(certificate_pem);
  identity.fingerprint = fingerprint_of(certificate.get());
  if (identity.fingerprint.empty()) return std::nullopt;
  return identity;
}

// A new key and its certificate, as the kept file's text.
std::string make_identity_text() {
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Certificate certificate(X509_new(), X509_free);
  if (!key || !certificate) return {};
  auto* made = certificate.get();
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return {};
  serial[0] &= 0x7f;  // a positive number
  std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
  auto* name = X509_get_subject_name(made);
  bool const filled =
      number && X509_set_version(made, 2) == 1 &&
      BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(made)) &&
      X509_gmtime_adj(X509_getm_notBefore(made), -24 * 60 * 60) &&
      X509_gmtime_adj(X509_getm_notAfter(made), 100L * 365 * 24 * 60 * 60) &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<unsigned char const*>("pelorin device"), -1, -1, 0) == 1 &&
      X509_set_issuer_name(made, name) == 1 && X509_set_pubkey(made, key.get()) == 1 &&
      X509_sign(made, key.get(), EVP_sha256()) > 0;
  Bio text(BIO_new(BIO_s_mem()), BIO_free);
  if (!filled || !text ||
      PEM_write_bio_PrivateKey(text.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_X509(text.get(), made) != 1)
    return {};
  return pem_of(text);
}

// Holds the folder's lock while the pair is read, and made when there is none: every process of
// the user that looks at the same time (two copies of the program started at once) ends with the
// one pair that is kept, never with one that another process then replaced. Where the folder's
// file system has no such locks, they go on without.
class FolderLock {
 public:
  explicit FolderLock(std::filesystem::path const& folder)
      : _fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (_fd < 0) return;
    while (::flock(_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    if (_fd >= 0) ::close(_fd);  // the lock goes with it
  }
  FolderLock(FolderLock const&) = delete;
  FolderLock& operator=(FolderLock const&) = delete;

 private:
  int _fd;
};

}  // namespace
}  // namespace peer

PeerIdentity PeerIdentity::kept_in(std::filesystem::path const& folder) {
  using namespace peer;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) cannot_keep(folder, error.message());
  FolderLock const lock(folder);
  auto const path = folder / kept_name;

  auto const size = std::filesystem::file_size(path, error);
  if (!error && size <= kept_limit) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (auto identity = read_identity(text.str())) {
      close_to_others(path.string());
      return *identity;
    }
  }

  // None yet, or one that is not usable: a new pair replaces it.
  auto const text = make_identity_text();
  auto identity = read_identity(text);
  if (!identity) {
    ERR_clear_error();
    throw Failure(status::internal_error, "unable to make the device's key pair");
  }
  if (!write_file_atomically(path.string(), text)) cannot_keep(folder, std::strerror(errno));
  return *identity;
}

}  // namespace vorn::detail
