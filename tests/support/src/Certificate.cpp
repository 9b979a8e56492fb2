/*
 * Makes a throwaway self-signed certificate with a fresh P-256 key, all in memory. The same X.509
 * object is written out as PEM, for a server to load, and as DER, whose SHA-256 digest is the
 * fingerprint a client pins.
 */
#include <test_tls/Certificate.h>

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace test_tls {

namespace {

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  auto const size = BIO_get_mem_data(bio, &data);
  // The data belongs to the BIO and has no closing zero, so it is copied by size while the BIO
  // lives.
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

std::vector<unsigned char> Certificate::fingerprint() const {
  std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EVP_Digest(der.data(), der.size(), digest.data(), &size, EVP_sha256(), nullptr);
  // The buffer starts at the largest digest size; SHA-256 fills 32 bytes of it.
  digest.resize(size);
  return digest;
}

Certificate make_certificate(std::string const& common_name) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
  if (!key || !x509) throw std::runtime_error("unable to make a key");
  // Versions count from zero: 2 means X.509 v3.
  X509_set_version(x509.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1);
  // Valid from an hour ago, so a slightly slow clock still accepts it, until a day from now.
  X509_gmtime_adj(X509_getm_notBefore(x509.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x509.get()), 24 * 3600);
  X509_set_pubkey(x509.get(), key.get());
  auto* name = X509_get_subject_name(x509.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<unsigned char const*>(common_name.c_str()), -1, -1, 0);
  // Issuer and subject are the same name, as self-signed requires.
  X509_set_issuer_name(x509.get(), name);
  if (!X509_sign(x509.get(), key.get(), EVP_sha256()))
    throw std::runtime_error("unable to sign the certificate");

  Certificate certificate;
  std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(pem.get(), x509.get());
  certificate.certificate_pem = bio_text(pem.get());
  std::unique_ptr<BIO, decltype(&BIO_free)> key_pem(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PrivateKey(key_pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  certificate.key_pem = bio_text(key_pem.get());
  // Starting from null makes i2d_X509 allocate the buffer, which is then ours to free.
  unsigned char* der = nullptr;
  auto const size = i2d_X509(x509.get(), &der);
  certificate.der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return certificate;
}

}  // namespace test_tls
