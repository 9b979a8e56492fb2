// A stranger at a device's listener for direct links, run on a computer of the bed: it connects,
// makes a TLS handshake with the key pair it is given (or none), says it comes for a transfer with
// a secret, says more, and reports what came back before the listener ended the connection.
//
//   pelorin-test-peer-knocker ADDRESS PORT TRANSFER SECRET none|own|PAIR.pem
//
// none: no certificate; own: a key pair of its own, made now; PAIR.pem: a private key and its
// certificate (a pair copied from a device). Prints one line,
// "handshake=<0|1> answered=<bytes> closed=<0|1>", where closed=0 means the listener kept the
// connection open for five seconds of silence.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string be32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (24 - 8 * i));
  return bytes;
}

std::string frame(std::string const& payload) {
  return be32(static_cast<uint32_t>(payload.size())) + payload;
}

// A key and a self-signed certificate nobody was told of.
bool use_own_pair(SSL_CTX* context) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  bool made = key && certificate && X509_set_version(certificate, 2) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(certificate), 0) &&
              X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 60 * 60) &&
              X509_set_issuer_name(certificate, X509_get_subject_name(certificate)) == 1 &&
              X509_set_pubkey(certificate, key) == 1 && X509_sign(certificate, key, EVP_sha256()) > 0 &&
              SSL_CTX_use_certificate(context, certificate) == 1 && SSL_CTX_use_PrivateKey(context, key) == 1;
  X509_free(certificate);
  EVP_PKEY_free(key);
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s ADDRESS PORT TRANSFER SECRET none|own|PAIR.pem\n", argv[0]);
    return 2;
  }
  // OpenSSL writes with write(2): a listener that closed first must not end the knocker.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  std::string const pair = argv[5];
  bool const ready = pair == "none" || (pair == "own" && use_own_pair(context)) ||
                     (SSL_CTX_use_certificate_chain_file(context, argv[5]) == 1 &&
                      SSL_CTX_use_PrivateKey_file(context, argv[5], SSL_FILETYPE_PEM) == 1);
  if (!ready) {
    std::fprintf(stderr, "no key pair from %s\n", argv[5]);
    return 2;
  }
  int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  if (::inet_pton(AF_INET, argv[1], &address.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "unable to connect to %s:%s\n", argv[1], argv[2]);
    return 1;
  }
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  bool const handshaken = SSL_connect(ssl) == 1;
  std::size_t answered = 0;
  bool closed = true;
  if (handshaken) {
    // A listener that closed first makes the writes fail; what matters is what comes back.
    std::string const said =
        frame(be32(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10))) + argv[4]) +
        frame("and what comes after");
    std::size_t written = 0;
    SSL_write_ex(ssl, said.data(), said.size(), &written);
    ERR_clear_error();
    char buffer[4096];
    for (;;) {
      std::size_t got = 0;
      if (SSL_read_ex(ssl, buffer, sizeof buffer, &got) == 1) {
        answered += got;
        continue;
      }
      int const error = SSL_get_error(ssl, 0);
      closed = !(error == SSL_ERROR_WANT_READ || (error == SSL_ERROR_SYSCALL && errno == EAGAIN));
      break;
    }
  }
  std::printf("handshake=%d answered=%zu closed=%d\n", handshaken ? 1 : 0, answered, closed ? 1 : 0);
  SSL_free(ssl);
  ::close(fd);
  SSL_CTX_free(context);
  return 0;
}
