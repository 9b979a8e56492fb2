/*
 * Provides the certificate and key the service listens with, along with the fingerprint clients
 * compare, and builds the TLS context from them. tls_material settles the two paths, has make_pair
 * generate a pair when none is named and no certificate is stored, then reads the fingerprint back
 * from the file, so named and generated pairs take the same path. server_context loads the files
 * of the returned TlsMaterial, so it comes second. OpenSSL objects are held in owning pointers,
 * and a failure at any step leaves as a TlsError.
 */
#include "TlsMaterial.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/ip/address.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace pelorin::service {

namespace fs = std::filesystem;

namespace {

// The generated pair's validity: long, since clients pin its fingerprint and a new pair means
// telling every client the new one.
constexpr long validity_days = 20 * 365;

// The free function is part of the type, so the deleter holds no state; unique_ptr doesn't call it
// for a null pointer.
template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* pointer) const {
    Free(pointer);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO_free>>;
using Number = std::unique_ptr<BIGNUM, Freer<BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION_free>>;

// The latest OpenSSL error, for a message.
std::string openssl_error() {
  unsigned long const code = ERR_get_error();
  // Entries still queued from this failure would otherwise turn up in the message of a later one.
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Call it straight after the OpenSSL call it judges, since the reason comes from the thread's
// error queue.
void check(bool ok, std::string const& what) {
  if (!ok) throw TlsError(what + ": " + openssl_error());
}

// The data belongs to the BIO, so it is copied into a string that can outlive it.
std::string pem_text(BIO* bio) {
  char* data = nullptr;
  long const size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Writes `path` whole or not at all: a temporary file of that mode, flushed, then renamed over it.
void write_file(fs::path const& path, std::string const& content, mode_t mode) {
  fs::path const temporary = path.string() + ".new";
  // O_TRUNC drops what an interrupted run left in the temporary file; O_NOFOLLOW makes the open
  // fail if that name is a symbolic link.
  int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  // The mode given to open is narrowed by the umask and ignored for a file that already exists, so
  // it is set again before any content is written.
  bool ok = fd >= 0 && ::fchmod(fd, mode) == 0;
  // A write may take only part of the data, so the loop goes on from the count written; an
  // interrupted call is repeated, and any other failure or a zero count ends it.
  for (std::size_t written = 0; ok && written < content.size();) {
    ssize_t const n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // Saved here because close may change errno; when only the rename fails, errno is read afresh
  // below.
  int const error = errno;
  if (fd >= 0) ::close(fd);
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    std::string const reason = std::strerror(ok ? errno : error);
    ::unlink(temporary.c_str());
    throw TlsError("cannot write " + path.string() + ": " + reason);
  }
}

// The subjectAltName entries: the public host (a name or an address), localhost and 127.0.0.1.
std::string alternative_names(std::string const& host) {
  std::string names = "DNS:localhost,IP:127.0.0.1";
  if (host.empty() || host == "localhost" || host == "127.0.0.1") return names;
  boost::system::error_code error;
  boost::asio::ip::make_address(host, error);
  if (!error) return "IP:" + host + "," + names;
  // The list is parsed by OpenSSL, where a comma starts another entry and a colon ends a type, so
  // only letters, digits, dots and hyphens pass.
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
      throw TlsError("cannot make a certificate for the host \"" + host + "\": not a host name or address");
  return "DNS:" + host + "," + names;
}

void add_extension(X509* certificate, int nid, std::string const& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is both issuer and subject, as it is self-signed. The "hash" key identifier is
  // computed from its public key, which must be set before.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  // X509_add_ext stores a copy, so the extension here is still freed by its owner; -1 appends it.
  check(extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1,
        "cannot add the certificate's " + std::string(OBJ_nid2sn(nid)));
}

void make_pair(std::string const& host, fs::path const& certificate_file, fs::path const& key_file) {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "cannot make a P-256 key");
  Certificate certificate(X509_new());
  check(certificate != nullptr && X509_set_version(certificate.get(), X509_VERSION_3) == 1,
        "cannot make a certificate");
  // At most 127 random bits keep the serial positive and within 16 bytes.
  Number serial(BN_new());
  check(serial != nullptr && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr,
        "cannot make a serial number");
  // Validity starts an hour back, so a client whose clock runs slightly behind still accepts a new
  // certificate.
  check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr &&
            X509_time_adj_ex(X509_getm_notAfter(certificate.get()), validity_days, 0, nullptr) != nullptr,
        "cannot set the certificate's validity");
  X509_NAME* name = X509_get_subject_name(certificate.get());
  std::string const common_name = host.empty() ? "localhost" : host;
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<unsigned char const*>(common_name.c_str()), -1, -1,
                                   0) == 1 &&
            X509_set_issuer_name(certificate.get(), name) == 1 &&
            X509_set_pubkey(certificate.get(), key.get()) == 1,
        "cannot name the certificate");
  add_extension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(certificate.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(certificate.get(), NID_ext_key_usage, "serverAuth");
  add_extension(certificate.get(), NID_subject_key_identifier, "hash");
  add_extension(certificate.get(), NID_subject_alt_name, alternative_names(host));
  // Signing comes last because the signature covers all the fields and extensions set above.
  check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "cannot sign the certificate");

  Bio key_pem(BIO_new(BIO_s_mem()));
  Bio certificate_pem(BIO_new(BIO_s_mem()));
  // No cipher is given, so the key is written unencrypted and its file mode is what restricts
  // reading it.
  check(key_pem && certificate_pem &&
            PEM_write_bio_PrivateKey(key_pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
            PEM_write_bio_X509(certificate_pem.get(), certificate.get()) == 1,
        "cannot write the pair");
  // The key first: a start cut off between the two files finds no certificate and makes a new pair,
  // while a certificate is never left without its key.
  write_file(key_file, pem_text(key_pem.get()), 0600);
  write_file(certificate_file, pem_text(certificate_pem.get()), 0644);
}

// Reads only the first certificate in the file, so a chain after it doesn't affect the
// fingerprint.
std::string fingerprint_of(std::string const& certificate_file) {
  Bio file(BIO_new_file(certificate_file.c_str(), "r"));
  if (!file) throw TlsError("cannot read the certificate " + certificate_file + ": " + std::strerror(errno));
  Certificate certificate(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
  if (!certificate) throw TlsError("no PEM certificate in " + certificate_file + ": " + openssl_error());
  // With a null pointer, i2d_X509 allocates the buffer itself; it is freed before the digest's
  // result is checked, as that check may throw.
  unsigned char* der = nullptr;
  int const size = i2d_X509(certificate.get(), &der);
  check(size > 0, "cannot encode the certificate " + certificate_file);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  bool const digested =
      EVP_Digest(der, static_cast<std::size_t>(size), digest, &digest_size, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  check(digested, "cannot digest the certificate");
  std::string text;
  char const* const hex = "0123456789ABCDEF";
  // Each byte gives its high then low four bits: 0xA7 becomes "A7". The 32 bytes of SHA-256 make
  // 95 characters with the colons.
  for (unsigned int i = 0; i < digest_size; ++i) {
    if (i > 0) text += ':';
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0xf];
  }
  return text;
}

}  // namespace

TlsMaterial tls_material(std::string const& certificate_file, std::string const& key_file,
                         std::string const& data_folder, std::string const& host) {
  TlsMaterial material{certificate_file, key_file, {}};
  if (certificate_file.empty()) {
    fs::path const folder = fs::path(data_folder) / "tls";
    std::error_code error;
    // An existing folder is not an error, but the data folder itself must exist, as only the last
    // level is made.
    fs::create_directory(folder, error);
    if (error || ::chmod(folder.c_str(), 0700) != 0)
      throw TlsError("cannot make the folder " + folder.string() + ": " +
                     (error ? error.message() : std::string(std::strerror(errno))));
    material.certificate_file = (folder / "certificate.pem").string();
    material.key_file = (folder / "key.pem").string();
    // The certificate alone decides, which relies on make_pair writing it last; an existing pair
    // is kept even when the host differs.
    if (!fs::exists(material.certificate_file, error))
      make_pair(host, material.certificate_file, material.key_file);
  }
  material.fingerprint = fingerprint_of(material.certificate_file);
  return material;
}

boost::asio::ssl::context server_context(TlsMaterial const& material) {
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
  check(SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION) == 1,
        "cannot require TLS 1.2");
  boost::system::error_code error;
  context.use_certificate_chain_file(material.certificate_file, error);
  if (error)
    throw TlsError("cannot use the certificate " + material.certificate_file + ": " + error.message());
  context.use_private_key_file(material.key_file, boost::asio::ssl::context::pem, error);
  if (error) throw TlsError("cannot use the key " + material.key_file + ": " + error.message());
  if (SSL_CTX_check_private_key(context.native_handle()) != 1)
    throw TlsError("the key " + material.key_file + " does not belong to the certificate " +
                   material.certificate_file);
  return context;
}

}  // namespace pelorin::service
