/*
 * Checks over loopback sockets how two devices meet by ticket and exchange frames, and how a
 * device's key pair is kept on disk. A link test usually tells the listener to expect a ticket,
 * dials with the matching one, and picks up the channel that the listener's thread left in a
 * locked collector, which has to outlive the listener. Hand-made TLS and TCP clients play peers
 * that lie, stall or stay silent, and several of these tests end by serving a real peer to show
 * the listener still works. Deadlines are tested on a clock moved by hand; the key pair is tested
 * by damaging its file and by racing processes.
 */
#include "Database.h"
#include "PeerLink.h"

#include <gtest/gtest.h>

#include <test_tls/Certificate.h>
#include <test_tls/TlsServer.h>
#include <test_wait/WaitUntil.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vorn::detail::dial_peer;
using vorn::detail::Failure;
using vorn::detail::PeerChannel;
using vorn::detail::PeerIdentity;
using vorn::detail::PeerListener;
using vorn::detail::PeerListenerBounds;
using vorn::detail::PeerListenerSeams;
using vorn::detail::PeerTicket;
namespace fs = std::filesystem;

void pause_briefly() { std::this_thread::sleep_for(2ms); }

// The condition is asked again and again while the listener's thread changes what it looks at, so
// it has to read through a lock or an atomic. `what` names the awaited event in the failure.
testing::AssertionResult wait_for(std::function<bool()> const& condition, std::string_view what,
                                  std::chrono::milliseconds limit = 5s) {
  return test_wait::waitUntil(condition, limit, what, pause_briefly);
}

// A folder of the test's own, gone with it.
class Folder {
 public:
  // The process id keeps test processes running side by side apart, the counter keeps folders of
  // one process apart: process 4120 gets names ending in 4120-0, then 4120-1.
  Folder()
      : _path(fs::temp_directory_path() / ("pelorin-peer-" + std::to_string(::getpid()) + "-" + next())) {
    fs::create_directories(_path);
  }
  ~Folder() {
    // The overload with an error code does not throw on a file system error, which a destructor
    // must not let out; a folder that cannot be removed is left behind.
    std::error_code ignored;
    fs::remove_all(_path, ignored);
  }
  fs::path const& path() const { return _path; }

 private:
  static std::string next() {
    static std::atomic<int> count{0};
    return std::to_string(count++);
  }
  fs::path _path;
};

// The channels a listener handed over, in order.
class Arrivals {
 public:
  // The returned handler holds a bare pointer to this object, so an Arrivals is declared before
  // its listener and thus destroyed after it.
  PeerListener::Arrival handler() {
    return [this](std::unique_ptr<PeerChannel> channel) {
      std::lock_guard lock(_mutex);
      _channels.push_back(std::move(channel));
    };
  }
  std::size_t count() {
    std::lock_guard lock(_mutex);
    return _channels.size();
  }
  // The reference stays good after the lock is released: a growing vector moves the unique_ptrs,
  // not the channels they own. An index that has not arrived yet throws, so wait for count()
  // first.
  PeerChannel& at(std::size_t index) {
    std::lock_guard lock(_mutex);
    return *_channels.at(index);
  }

 private:
  std::mutex _mutex;
  std::vector<std::unique_ptr<PeerChannel>> _channels;
};

std::string here(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// The listener's clock, moved by the test alone.
class ManualTime {
 public:
  // Atomic, since the test moves the offset while the listener's thread may be reading the clock.
  void advance(std::chrono::milliseconds by) { _offset += by.count(); }
  std::function<std::chrono::steady_clock::time_point()> now() {
    return [this] { return _start + std::chrono::milliseconds(_offset.load()); };
  }

 private:
  // Real time is read once, here. Until advance() is called the clock stands still, so a slow
  // machine cannot run a deadline out.
  std::chrono::steady_clock::time_point const _start = std::chrono::steady_clock::now();
  std::atomic<int64_t> _offset{0};
};

// Two devices: `listening` waits for `dialing`.
class PeerLinkTest : public testing::Test {
 protected:
  // Each identity gets a subfolder of its own and so a key pair of its own. The initializers use
  // _folder, which therefore has to stay declared before the identities.
  PeerLinkTest()
      : dialing(PeerIdentity::kept_in(_folder.path() / "dialing")),
        listening(PeerIdentity::kept_in(_folder.path() / "listening")),
        stranger(PeerIdentity::kept_in(_folder.path() / "stranger")) {}

  // The two sides' tickets for one transfer.
  std::pair<PeerTicket, PeerTicket> tickets(uint32_t transfer, std::string secret, uint16_t port) {
    // Each ticket pins the other side's fingerprint. The waiting side needs no address, the
    // dialing side gets the listener's loopback one.
    PeerTicket waits{transfer, secret, dialing.fingerprint, {}};
    PeerTicket dials{transfer, secret, listening.fingerprint, {here(port)}};
    return {waits, dials};
  }

  // The dialing side's channel for `transfer`, once the listener handed its side over; nullptr
  // (with a failure) when either did not happen.
  std::unique_ptr<PeerChannel> connect(PeerListener& listener, Arrivals& arrivals, uint32_t transfer,
                                       std::string const& secret) {
    // Counted before the dial, so that exactly one more arrival can be told from those of earlier
    // calls on the same listener.
    auto const before = arrivals.count();
    auto [waits, dials] = tickets(transfer, secret, listener.port());
    // Must come before the dial: a hello for a transfer the listener does not expect is turned
    // away.
    listener.expect(waits);
    auto channel = dial_peer(dialing, dials, 3s);
    EXPECT_TRUE(channel) << "the real peer was not let in";
    // The listener hands its channel over on its own thread, perhaps after dial_peer has returned,
    // so the arrival is waited for rather than checked at once.
    if (!channel ||
        !wait_for([&] { return arrivals.count() == before + 1; }, "the real peer's connection arrives"))
      return nullptr;
    return channel;
  }

  // The dialing side connects for `transfer`, and both sides exchange a frame.
  void expect_served(PeerListener& listener, Arrivals& arrivals, uint32_t transfer,
                     std::string const& secret) {
    // The count before connecting is also the index at which the new channel will be found.
    auto const before = arrivals.count();
    auto channel = connect(listener, arrivals, transfer, secret);
    ASSERT_TRUE(channel);
    auto& arrived = arrivals.at(before);
    EXPECT_EQ(arrived.transfer(), transfer);
    EXPECT_EQ(channel->transfer(), transfer);
    ASSERT_TRUE(channel->send("ping", 5s));
    EXPECT_EQ(arrived.receive(5s), std::optional<std::string>("ping"));
    ASSERT_TRUE(arrived.send("pong", 5s));
    EXPECT_EQ(channel->receive(5s), std::optional<std::string>("pong"));
  }

  Folder _folder;
  PeerIdentity dialing, listening, stranger;
};

// Bytes that differ by position, so that lost, repeated or swapped blocks show. The i * 131 part
// repeats every 256 bytes; i >> 12 shifts it by one every 4096. With seed 1, byte 0 is 1, byte 1
// is 132 and byte 4096 is 2 rather than 1 again.
std::string pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 131 + (i >> 12));
  return bytes;
}

TEST_F(PeerLinkTest, framesMoveBothWaysAtOnceUpToTheLimit) {
  Arrivals arrivals;
  PeerListener listener(listening, 0, arrivals.handler());
  auto dialed = connect(listener, arrivals, 7, "secret of seven");
  ASSERT_TRUE(dialed);
  auto& arrived = arrivals.at(0);

  // One byte, nothing at all, sizes that need many reads, and the largest frame allowed. The order
  // makes frames both grow and shrink from one to the next.
  std::vector<std::string> const frames{"a", "", pattern(8 * 1024 * 1024, 1), pattern(100'000, 2),
                                        pattern(vorn::detail::peer_frame_limit, 3)};
  // Each side sends all of them while it receives the other's; the listener's side reads each
  // frame over memory the size of the last one, full of something else.
  auto exchange = [&frames](PeerChannel& channel, bool reusing) {
    // Sending has a thread of its own because these frames can outgrow the socket buffers: if both
    // sides sent everything before reading, each would wait for the other to make room.
    auto sent = std::async(std::launch::async, [&] {
      for (auto const& frame : frames)
        if (!channel.send(frame, 10s)) return false;
      return true;
    });
    std::vector<std::string> received;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      // The reused string is first 1 byte for the empty frame, then empty for the 8 MiB one, then
      // 8 MiB of 'z' for the 100,000 byte one. A length or a 'z' left over would break the
      // comparison with what was sent.
      auto frame = reusing && !received.empty()
                       ? channel.receive(10s, std::string(received.back().size(), 'z'))
                       : channel.receive(10s);
      if (!frame) break;
      received.push_back(std::move(*frame));
    }
    EXPECT_TRUE(sent.get());
    return received;
  };
  auto other_side = std::async(std::launch::async, [&] { return exchange(arrived, true); });
  auto const at_dialer = exchange(*dialed, false);
  auto const at_listener = other_side.get();
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print megabytes of frame on a failure.
  EXPECT_TRUE(at_dialer == frames) << "the dialer received " << at_dialer.size()
                                   << " frames, not all as sent";
  EXPECT_TRUE(at_listener == frames) << "the listener received " << at_listener.size()
                                     << " frames, not all as sent";

  // One byte past the limit is refused by the sender itself, while a frame of exactly the limit
  // went through above.
  EXPECT_FALSE(dialed->send(std::string(vorn::detail::peer_frame_limit + 1, 'x'), 5s));
}

TEST_F(PeerLinkTest, closeEndsTheOtherThreadsWaitAndThePeerSeesTheEnd) {
  Arrivals arrivals;
  PeerListener listener(listening, 0, arrivals.handler());
  auto dialed = connect(listener, arrivals, 3, "three");
  ASSERT_TRUE(dialed);

  // The receive has 60 s to wait, so its return within the 5 s below can be put down to close().
  auto waiting = std::async(std::launch::async, [&] { return dialed->receive(60s); });
  // These 50 ms also give the other thread time to get into its receive before the channel is
  // closed under it.
  ASSERT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << "receive returned with nothing sent";
  dialed->close();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "close did not end the receive under way";
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_FALSE(dialed->send("late", 1s));
  EXPECT_EQ(arrivals.at(0).receive(5s), std::nullopt);
}

// A hand-made TLS client on a blocking socket: all a stranger needs is OpenSSL.
class Knocker {
 public:
  // A null identity means knocking without a client certificate. When the connect fails, _ssl
  // stays null and handshaken() false, so ask that before sending or reading.
  Knocker(uint16_t port, PeerIdentity const* identity) : _context(SSL_CTX_new(TLS_client_method())) {
    // OpenSSL writes with write(2): a listener that closed first would end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // Takes whatever certificate the listener shows: pinning it is the dialer's duty, and this
    // client stands in for someone who does not care.
    SSL_CTX_set_verify(_context, SSL_VERIFY_NONE, nullptr);
    if (identity) use(*identity);
    _fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Bounds each blocking read and write. Without it a listener that keeps quiet would hang the
    // test, and answer_until_closed() could not report a connection left open.
    timeval limit{5, 0};
    ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    _ssl = SSL_new(_context);
    SSL_set_fd(_ssl, _fd);
    // Under TLS 1.3 the client can finish before the server has judged its certificate, so true
    // here does not mean being let in.
    _handshaken = SSL_connect(_ssl) == 1;
    // SSL_get_error also looks at the thread's error queue, so errors left in it would falsify the
    // verdict on a later call.
    ERR_clear_error();
  }
  ~Knocker() {
    // SSL_set_fd does not hand the descriptor's ownership to OpenSSL, hence the separate close.
    if (_ssl) SSL_free(_ssl);
    if (_fd >= 0) ::close(_fd);
    SSL_CTX_free(_context);
  }

  bool handshaken() const { return _handshaken; }

  // A frame is its payload's length in four big-endian bytes, then the payload: "whole" goes out
  // as 00 00 00 05 and five letters.
  void send_frame(std::string_view payload) {
    send_raw(be32(static_cast<uint32_t>(payload.size())) + std::string(payload));
  }

  // The first frame on a connection: the transfer in four bytes, then the secret up to the frame's
  // end. Transfer 12 with "twelve" makes a payload of 4 + 6 = 10 bytes.
  void send_hello(uint32_t transfer, std::string const& secret) { send_frame(be32(transfer) + secret); }

  // Highest byte first, by shifts of 24, 16, 8 and 0, whatever the machine's own order: 12 becomes
  // 00 00 00 0c.
  static std::string be32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (24 - 8 * i));
    return bytes;
  }

  // Adds no length, so a test can cut a frame short or announce a false size. The result is not
  // looked at: the listener may have closed already, which the reads that follow find out.
  void send_raw(std::string_view bytes) {
    size_t written = 0;
    SSL_write_ex(_ssl, bytes.data(), bytes.size(), &written);
    ERR_clear_error();
  }

  // Exactly `size` bytes, or what came before the connection ended or stayed quiet for 5 s.
  std::string read(std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t have = 0;
    while (have < size) {
      size_t got = 0;
      // One read may bring less than was asked for, so the rest is asked for until it is complete
      // or the read fails.
      if (SSL_read_ex(_ssl, bytes.data() + have, size - have, &got) != 1) break;
      have += got;
    }
    ERR_clear_error();
    bytes.resize(have);
    return bytes;
  }

  // What came back before the listener ended the connection; nullopt when it kept it open.
  std::optional<std::string> answer_until_closed() {
    std::string answer;
    char buffer[4096];
    for (;;) {
      size_t got = 0;
      if (SSL_read_ex(_ssl, buffer, sizeof buffer, &got) == 1) {
        answer.append(buffer, got);
        continue;
      }
      auto const error = SSL_get_error(_ssl, 0);
      // A read that ran into the socket's 5 s limit leaves EAGAIN, which OpenSSL normally reports
      // as WANT_READ. Any other failure counts as closed, whether the listener ended the TLS
      // session in order or just dropped the connection.
      bool const timed_out = error == SSL_ERROR_WANT_READ || (errno == EAGAIN && error == SSL_ERROR_SYSCALL);
      ERR_clear_error();
      if (timed_out) return std::nullopt;
      return answer;
    }
  }

 private:
  // The length -1 makes OpenSSL read up to the terminating zero. The context takes references of
  // its own to the certificate and the key, so both are freed here.
  void use(PeerIdentity const& identity) {
    BIO* certificate_text = BIO_new_mem_buf(identity.certificate_pem.data(), -1);
    X509* certificate = PEM_read_bio_X509(certificate_text, nullptr, nullptr, nullptr);
    BIO* key_text = BIO_new_mem_buf(identity.key_pem.data(), -1);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_text, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(_context, certificate);
    SSL_CTX_use_PrivateKey(_context, key);
    X509_free(certificate);
    EVP_PKEY_free(key);
    BIO_free(certificate_text);
    BIO_free(key_text);
  }

  SSL_CTX* _context;
  SSL* _ssl = nullptr;
  int _fd = -1;
  bool _handshaken = false;
};

// Someone knocks at the listener, which expects transfer 7 from the dialing device and transfer 8
// from another one: whatever they bring, they get nothing, and the real peer is served after.
struct Knock {
  // Also becomes the end of the test's name, where googletest accepts letters, digits and
  // underscores.
  char const* name;
  // What the knocker presents: nothing, a device the listener was never told of, the device of
  // transfer 7, or the device of transfer 8.
  enum class Certificate { none, stranger, dialing, other } certificate;
  uint32_t transfer;
  char const* secret;
  bool first_use = false;  // the dialing device uses transfer 7's secret once before
};

// Lets googletest print a case by name instead of as the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, Knock const& knock) { return out << knock.name; }

class PeerLinkKnock : public PeerLinkTest, public testing::WithParamInterface<Knock> {};

TEST_P(PeerLinkKnock, getsNothingAndTheRealPeerIsServed) {
  auto const& knock = GetParam();
  auto const other = PeerIdentity::kept_in(_folder.path() / "other");
  Arrivals arrivals;
  PeerListener listener(listening, 0, arrivals.handler());
  listener.expect({7, "seven's secret", dialing.fingerprint, {}});
  listener.expect({8, "eight's secret", other.fingerprint, {}});
  std::size_t arrived_before = 0;
  if (knock.first_use) {
    // connect() expects transfer 7 once more with the same secret and then uses it up. Its channel
    // is dropped at once, but the arrival stays counted, hence the 1 below.
    ASSERT_TRUE(connect(listener, arrivals, 7, "seven's secret"));
    arrived_before = 1;
  }

  PeerIdentity const* presented = nullptr;
  if (knock.certificate == Knock::Certificate::stranger) presented = &stranger;
  if (knock.certificate == Knock::Certificate::dialing) presented = &dialing;
  if (knock.certificate == Knock::Certificate::other) presented = &other;
  Knocker knocker(listener.port(), presented);
  // The knock has to get as far as its hello, or the case would say nothing about the checks
  // behind the handshake.
  ASSERT_TRUE(knocker.handshaken()) << "the stranger did not even get through the handshake";
  knocker.send_hello(knock.transfer, knock.secret);
  knocker.send_frame("and what comes after");
  // Blocks until the listener hangs up or has been quiet for 5 s. An empty string means closed
  // without a byte, so the knocker does not learn which check it failed; nullopt means still open.
  auto const answer = knocker.answer_until_closed();
  ASSERT_TRUE(answer) << "the listener kept the connection open";
  EXPECT_EQ(*answer, "") << "the listener answered";
  EXPECT_EQ(arrivals.count(), arrived_before) << "the listener handed the connection over";

  // Transfer 9 is expected from here on and not before, which is why the case that knocks with 9
  // meets a transfer unknown to the listener.
  expect_served(listener, arrivals, 9, "nine's secret");
  EXPECT_EQ(arrivals.count(), arrived_before + 1);
}

// Each case gets one thing wrong and the rest right. The replay has the right certificate,
// transfer and secret but comes second; anotherPeersTransfer has transfer 8's true secret under
// the wrong device's certificate; secretCutShort shows that a matching beginning is not enough.
INSTANTIATE_TEST_SUITE_P(
    Strangers, PeerLinkKnock,
    testing::Values(Knock{"noCertificate", Knock::Certificate::none, 7, "seven's secret"},
                    Knock{"wrongFingerprint", Knock::Certificate::stranger, 7, "seven's secret"},
                    Knock{"replayedSecret", Knock::Certificate::dialing, 7, "seven's secret", true},
                    Knock{"anotherTransfersSecret", Knock::Certificate::dialing, 7, "eight's secret"},
                    Knock{"anotherPeersTransfer", Knock::Certificate::dialing, 8, "eight's secret"},
                    Knock{"forgottenTransfer", Knock::Certificate::dialing, 9, "seven's secret"},
                    Knock{"secretCutShort", Knock::Certificate::dialing, 7, "seven's"}),
    [](auto const& info) { return std::string(info.param.name); });

// The real peer, by hand: its frames cut short or announced too large.
TEST_F(PeerLinkTest, aFrameCutShortOrTooLargeEndsTheConnection) {
  Arrivals arrivals;
  PeerListener listener(listening, 0, arrivals.handler());
  listener.expect({12, "twelve", dialing.fingerprint, {}});
  Knocker peer(listener.port(), &dialing);
  ASSERT_TRUE(peer.handshaken());
  peer.send_hello(12, "twelve");
  // The acknowledgement is a frame too: length 4, then the transfer, so eight bytes 00 00 00 04 00
  // 00 00 0c.
  EXPECT_EQ(peer.read(8), Knocker::be32(4) + Knocker::be32(12)) << "no acknowledgement";
  ASSERT_TRUE(wait_for([&] { return arrivals.count() == 1; }, "the connection arrives"));
  auto& arrived = arrivals.at(0);

  // Quiet before a frame: the channel goes on.
  EXPECT_EQ(arrived.receive(100ms), std::nullopt);
  peer.send_frame("whole");
  EXPECT_EQ(arrived.receive(5s), std::optional<std::string>("whole"));
  // Quiet in the middle of one: the rest is not taken for a frame of its own.
  peer.send_raw(Knocker::be32(10) + "cut");
  // Ten bytes were announced and three came, so the time runs out inside the frame. Unlike the
  // quiet before a frame, this ends the channel.
  EXPECT_EQ(arrived.receive(200ms), std::nullopt);
  // The rest of the cut frame: read as a new one, it would be a frame of its own ("abc").
  peer.send_raw(Knocker::be32(3) + "abc");
  peer.send_frame("next");
  // The seven bytes of the second piece would even complete the ten (3 + 4 + 3), yet neither that
  // frame nor "next" is delivered: a channel that gave up in mid-frame stays ended.
  EXPECT_EQ(arrived.receive(5s), std::nullopt);
  EXPECT_TRUE(peer.answer_until_closed()) << "the connection stayed open";

  listener.expect({13, "thirteen", dialing.fingerprint, {}});
  Knocker boaster(listener.port(), &dialing);
  boaster.send_hello(13, "thirteen");
  EXPECT_EQ(boaster.read(8).size(), 8u);
  ASSERT_TRUE(wait_for([&] { return arrivals.count() == 2; }, "the second connection arrives"));
  // The length is one byte over the limit and 8 bytes follow. The receive has to refuse on the
  // length alone: waiting for the rest would take its whole 20 s, and the check below allows less
  // than 10 s.
  boaster.send_raw(Knocker::be32(static_cast<uint32_t>(vorn::detail::peer_frame_limit + 1)) + "a little");
  auto const began = std::chrono::steady_clock::now();
  EXPECT_EQ(arrivals.at(1).receive(20s), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << "the receive waited for the announced frame";
  EXPECT_TRUE(boaster.answer_until_closed()) << "the connection stayed open";
}

TEST_F(PeerLinkTest, aSendThatStallsEndsTheConnectionWithTheFramesBeforeItWhole) {
  Arrivals arrivals;
  PeerListener listener(listening, 0, arrivals.handler());
  auto dialed = connect(listener, arrivals, 14, "fourteen");
  ASSERT_TRUE(dialed);
  // Nobody reads on the other side yet: the buffers on the way fill up.
  std::string const step(8 * 1024 * 1024, 's');
  // Counts the frames that went out whole; the first one that cannot finish in 200 ms ends the
  // loop. 64 frames of 8 MiB, or 512 MiB, is more than the buffers are expected to hold.
  int sent = 0;
  while (sent < 64 && dialed->send(step, 200ms)) ++sent;
  ASSERT_LT(sent, 64) << "nothing stalled";

  // Started after the stall, so there is room again for the next send, whose failure can then not
  // be blamed on full buffers. The loop ends at the first receive that brings nothing.
  auto reader = std::async(std::launch::async, [&] {
    std::vector<std::string> frames;
    while (auto frame = arrivals.at(0).receive(5s)) frames.push_back(std::move(*frame));
    return frames;
  });
  // Bytes sent now would be taken for the missing part of the cut frame. The letter 'b' would give
  // such a mixture away in the comparison below.
  EXPECT_FALSE(dialed->send(std::string(step.size(), 'b'), 5s)) << "a frame went after one cut short";
  auto const frames = reader.get();
  // The frame that stalled must not show up, not even in part, so the count is that of the
  // successful sends.
  EXPECT_EQ(frames.size(), static_cast<std::size_t>(sent));
  for (auto const& frame : frames) EXPECT_TRUE(frame == step) << "a frame arrived other than it was sent";
}

TEST_F(PeerLinkTest, forgottenTransferLetsNobodyIn) {
  Arrivals arrivals;
  PeerListener listener(listening, 0, arrivals.handler());
  auto [waits, dials] = tickets(5, "five", listener.port());
  listener.expect(waits);
  // Withdraws the ticket before anyone used it. The dialer below has the right certificate and
  // secret, so the missing ticket is what keeps it out.
  listener.forget(5);
  EXPECT_FALSE(dial_peer(dialing, dials, 300ms));
  EXPECT_EQ(arrivals.count(), 0u);
}

// A raw TCP connection that never speaks.
class Idle {
 public:
  explicit Idle(uint16_t port) : _fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Succeeds as soon as the kernel has queued the connection, whether or not the listener has
    // accepted it yet.
    _connected = ::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Idle() { ::close(_fd); }
  bool connected() const { return _connected; }
  // Whether the listener closed it.
  bool closed() {
    char byte;
    // Looks without waiting: 0 bytes is an orderly end, EAGAIN means open but quiet, and another
    // error, such as a reset, counts as closed.
    auto const got = ::recv(_fd, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int _fd;
  bool _connected = false;
};

TEST_F(PeerLinkTest, silentStrangersAreDroppedAfterTheDeadlineAndServeNobody) {
  ManualTime time;
  Arrivals arrivals;
  // Connections that have not identified themselves get 2 s on the manual clock, and up to 32 of
  // them may wait.
  PeerListener listener(listening, 0, arrivals.handler(), PeerListenerBounds{2s, 32}, {time.now(), {}});
  // Queued ahead of the real peer that follows, so once that peer is served this one has been
  // accepted, and its 2 s run from offset 0.
  Idle silent(listener.port());
  ASSERT_TRUE(silent.connected());
  // Each real peer served takes the listener round its loop, where it looks at every deadline.
  expect_served(listener, arrivals, 4, "four");
  time.advance(1999ms);
  // Accepted at offset 1999 ms, so its own deadline is at 3999 ms.
  Idle later(listener.port());
  ASSERT_TRUE(later.connected());
  expect_served(listener, arrivals, 5, "five");
  EXPECT_FALSE(silent.closed()) << "dropped before its deadline";
  // Offset 2000 ms: the first stranger's time is up to the millisecond, while the later one has
  // waited 1 ms.
  time.advance(1ms);
  expect_served(listener, arrivals, 6, "six");
  EXPECT_TRUE(wait_for([&] { return silent.closed(); }, "the silent stranger is dropped"));
  EXPECT_FALSE(later.closed()) << "dropped before its own deadline";
}

// Out of descriptors, accept fails for as long as the connection waits in the queue: the listener
// leaves the queue alone for a while rather than asking again at once (which spins its thread),
// serves the connections it already has meanwhile, and takes the waiting one after.
TEST_F(PeerLinkTest, anAcceptOutOfDescriptorsIsTriedAgainOnlyAfterAWhile) {
  ManualTime time;
  // Both are atomics because the accept seam runs on the listener's thread while the test sets and
  // reads them.
  std::atomic<bool> exhausted{false};
  std::atomic<int> refused{0};
  // Stands in for the listener's accept. While exhausted it fails as the system call does, with -1
  // and EMFILE; otherwise it accepts for real, with a non-blocking descriptor.
  PeerListenerSeams seams{time.now(), [&](int fd) {
                            if (!exhausted.load())
                              return ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                            ++refused;
                            errno = EMFILE;
                            return -1;
                          }};
  Arrivals arrivals;
  PeerListener listener(listening, 0, arrivals.handler(), {}, seams);
  listener.expect({7, "seven", dialing.fingerprint, {}});
  // Its handshake is finished before accept starts failing, so this is a connection the listener
  // already has.
  Knocker peer(listener.port(), &dialing);
  ASSERT_TRUE(peer.handshaken());

  exhausted = true;
  // The connect succeeds although accept fails, since the kernel completes it in the queue, where
  // it keeps the listening socket readable.
  Idle queued(listener.port());
  ASSERT_TRUE(queued.connected());
  ASSERT_TRUE(wait_for([&] { return refused.load() > 0; }, "the listener tries to accept"));
  // The peer's first frame takes the listener round its loop once more, with the connection still
  // waiting to be accepted.
  peer.send_hello(7, "seven");
  EXPECT_EQ(peer.read(8), Knocker::be32(4) + Knocker::be32(7)) << "no acknowledgement";
  ASSERT_TRUE(wait_for([&] { return arrivals.count() == 1; }, "the peer's connection arrives"));
  // The manual clock has not moved, so the listener's pause cannot have run out however slow the
  // machine is; a second refusal would mean it did not pause.
  EXPECT_EQ(refused.load(), 1) << "accept was asked again at once, with no descriptor freed";

  // Cleared before the clock moves: the other way round, the retry could be refused again and the
  // count below would no longer be 1.
  exhausted = false;
  time.advance(5s);
  // The queued connection is ahead of this peer's, so serving this one shows that the listener
  // went back to its queue.
  expect_served(listener, arrivals, 8, "eight");
  EXPECT_EQ(refused.load(), 1);
}

TEST_F(PeerLinkTest, pendingStrangersPastTheCapMakeRoomForTheRealPeer) {
  Arrivals arrivals;
  // Room for three waiting connections, and 60 s for each, so that a drop during the test comes
  // from the cap and not from the deadline.
  PeerListener listener(listening, 0, arrivals.handler(), PeerListenerBounds{60s, 3});
  std::vector<std::unique_ptr<Idle>> strangers;
  // The fourth stranger is one too many and pushes out strangers[0], the oldest.
  for (int i = 0; i < 4; ++i) strangers.push_back(std::make_unique<Idle>(listener.port()));
  EXPECT_TRUE(wait_for([&] { return strangers[0]->closed(); }, "the longest waiting stranger is dropped"));
  expect_served(listener, arrivals, 4, "four");
  // The real peer was the fifth connection and needed a place as well, so the next oldest had to
  // go; the newest stranger keeps its own.
  EXPECT_TRUE(strangers[1]->closed()) << "the real peer was let in past the cap";
  EXPECT_FALSE(strangers[3]->closed());
}

TEST_F(PeerLinkTest, dialerTakesTheCandidateWithThePinnedCertificateAndTellsOthersNothing) {
  Arrivals arrivals;
  PeerListener listener(listening, 0, arrivals.handler());
  // An impostor records what reaches it after a handshake with a certificate of its own.
  std::mutex mutex;
  std::string reached;
  // The handler runs on the server's side and uses the mutex and the string, so both are declared
  // before the server and outlive it.
  test_tls::TlsServer impostor(test_tls::make_certificate("impostor"),
                               [&](test_tls::TlsConnection& connection) {
                                 auto const got = connection.read(1, 5s);
                                 std::lock_guard lock(mutex);
                                 reached += got;
                               });
  int closed_port;
  {
    // A port nobody listens on (taken and given back).
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    closed_port = ntohs(address.sin_port);
    ::close(fd);
  }
  auto [waits, dials] = tickets(11, "eleven", listener.port());
  // Text that is no address, a refused port, a wrong certificate and a port 0 stand before the
  // real listener: no such failure may end the search.
  dials.candidates = {"not an address", "127.0.0.1:" + std::to_string(closed_port), here(impostor.port()),
                      "[::1]:0", here(listener.port())};
  listener.expect(waits);
  auto channel = dial_peer(dialing, dials, 3s);
  ASSERT_TRUE(channel);
  ASSERT_TRUE(wait_for([&] { return arrivals.count() == 1; }, "the connection arrives"));
  EXPECT_EQ(arrivals.at(0).transfer(), 11u);

  // With the impostor as its one candidate the dialer must come back empty-handed, and it must
  // hang up before sending its hello.
  dials.candidates = {here(impostor.port())};
  EXPECT_FALSE(dial_peer(dialing, dials, 500ms));
  std::lock_guard lock(mutex);
  EXPECT_EQ(reached, "") << "the secret went to a listener with another certificate";
}

// A plain TCP listener that never answers; counts the connections made to it.
class Counter {
 public:
  // Non-blocking, so that the accept loop in connections() ends with -1 once the queue is empty.
  // The kernel completes connections into the backlog of 1024 by itself, so they are counted
  // although nobody accepted them in time.
  Counter() : _fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(_fd, 1024);
    socklen_t size = sizeof address;
    ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &size);
    _port = ntohs(address.sin_port);
  }
  ~Counter() { ::close(_fd); }
  uint16_t port() const { return _port; }
  // The connections made since the last look (closed ones too).
  std::size_t connections() {
    std::size_t count = 0;
    for (int fd; (fd = ::accept(_fd, nullptr, nullptr)) >= 0; ++count) ::close(fd);
    return count;
  }

 private:
  int _fd;
  uint16_t _port = 0;
};

// A ticket with hundreds of candidates (from a service or a record gone wrong): the dialer tries
// the first ones, in the order given, and opens no socket for the rest.
TEST_F(PeerLinkTest, dialerTriesOnlyTheFirstCandidates) {
  Counter first, rest;
  PeerTicket ticket{1, "one", listening.fingerprint, {}};
  // The limit is filled with one address repeated, then 300 of another follow. The exact count
  // below thus also shows that each repetition gets a try of its own.
  ticket.candidates.assign(vorn::detail::peer_candidates_limit, here(first.port()));
  ticket.candidates.insert(ticket.candidates.end(), 300, here(rest.port()));
  EXPECT_FALSE(dial_peer(dialing, ticket, 300ms));
  EXPECT_EQ(first.connections(), vorn::detail::peer_candidates_limit);
  EXPECT_EQ(rest.connections(), 0u) << "the dialer went past the first candidates";
}

TEST_F(PeerLinkTest, dialerGivesUpWithinItsTime) {
  // Accepts, and never answers the handshake.
  test_tls::TlsServer silent(
      test_tls::make_certificate(), [](test_tls::TlsConnection&) {},
      test_tls::TlsServer::Options{false, 20s, 16});
  PeerTicket const ticket{1, "one", listening.fingerprint, {here(silent.port())}};
  auto const began = std::chrono::steady_clock::now();
  EXPECT_FALSE(dial_peer(dialing, ticket, 500ms));
  // Far more than the 500 ms asked for, to leave room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s) << "the dialer waited far past its time";
}

TEST_F(PeerLinkTest, aPortInUseIsAFailure) {
  Arrivals arrivals;
  PeerListener listener(listening, 0, arrivals.handler());
  // The constructor itself reports the port as taken, and the first listener must go on serving
  // after the failed attempt.
  EXPECT_THROW(PeerListener(stranger, listener.port(), arrivals.handler()), Failure);
  expect_served(listener, arrivals, 2, "two");
}

// Each candidate, IPv4 or IPv6, reaches the listener (from this computer: a machine with no
// address but loopback has none).
TEST_F(PeerLinkTest, candidatesAreThisComputersReachableAddresses) {
  Arrivals arrivals;
  PeerListener listener(listening, 0, arrivals.handler());
  auto const port = ":" + std::to_string(listener.port());
  uint32_t transfer = 100;
  for (auto const& candidate : listener.candidates()) {
    // A transfer number and secret for each candidate, because a ticket is good for one
    // connection.
    ++transfer;
    listener.expect({transfer, "by " + candidate, dialing.fingerprint, {}});
    // Dialed with this candidate alone, so that another one that works cannot cover for it.
    EXPECT_TRUE(dial_peer(dialing, {transfer, "by " + candidate, listening.fingerprint, {candidate}}, 3s))
        << candidate;

    // Checked before the subtraction below, which is unsigned and would wrap around for a
    // candidate shorter than its port.
    ASSERT_GT(candidate.size(), port.size());
    EXPECT_EQ(candidate.substr(candidate.size() - port.size()), port) << candidate;
    auto host = candidate.substr(0, candidate.size() - port.size());
    // IPv6 hosts come in brackets, which keep their colons apart from the port's; the substr below
    // takes them off for inet_pton.
    if (host.front() == '[') {
      in6_addr address{};
      ASSERT_EQ(inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address), 1) << candidate;
      // Loopback and link-local addresses would not do for a peer elsewhere: the first leads back
      // to the peer itself, the second needs an interface named with it.
      EXPECT_FALSE(IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_LINKLOCAL(&address)) << candidate;
    } else {
      in_addr address{};
      ASSERT_EQ(inet_pton(AF_INET, host.c_str(), &address), 1) << candidate;
      // The top byte of an IPv4 address in host order; 127 there marks the whole loopback range.
      EXPECT_NE(ntohl(address.s_addr) >> 24, 127u) << candidate;
    }
  }
}

// The key pair kept in a device's folder.
class PeerIdentityTest : public testing::Test {
 protected:
  // Computes the fingerprint apart from the code under test: SHA-256 over the certificate's DER
  // form. Text that holds no certificate gives an empty vector, which equals no 32-byte
  // fingerprint.
  static std::vector<unsigned char> digest_of(std::string const& certificate_pem) {
    BIO* text = BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size()));
    X509* certificate = PEM_read_bio_X509(text, nullptr, nullptr, nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (certificate) X509_digest(certificate, EVP_sha256(), digest, &size);
    X509_free(certificate);
    BIO_free(text);
    return {digest, digest + size};
  }

  Folder _folder;
};

TEST_F(PeerIdentityTest, madeOnceKeptPrivateAndReused) {
  auto const device = _folder.path() / "device";
  auto const made = PeerIdentity::kept_in(device);
  EXPECT_EQ(made.fingerprint.size(), 32u);
  EXPECT_EQ(made.fingerprint, digest_of(made.certificate_pem));

  auto const files = std::vector<fs::directory_entry>(fs::directory_iterator(device), {});
  // One file holds both key and certificate, and nothing temporary is left beside it.
  ASSERT_EQ(files.size(), 1u);
  struct stat info {};
  ASSERT_EQ(::stat(files[0].path().c_str(), &info), 0);
  // The file holds the private key, so its owner alone may read and write it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Found open to others, it is closed again and kept.
  ::chmod(files[0].path().c_str(), 0644);
  auto const again = PeerIdentity::kept_in(device);
  EXPECT_EQ(again.fingerprint, made.fingerprint);
  EXPECT_EQ(again.key_pem, made.key_pem);
  EXPECT_EQ(again.certificate_pem, made.certificate_pem);
  ASSERT_EQ(::stat(files[0].path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(PeerIdentity::kept_in(_folder.path() / "another").fingerprint, made.fingerprint);
}

TEST_F(PeerIdentityTest, aDamagedPairIsMadeAnew) {
  auto const device = _folder.path() / "device";
  auto const made = PeerIdentity::kept_in(device);
  auto const file = fs::directory_iterator(device)->path();
  // The good text is read once, before the first damage, so each damaged variant is cut from the
  // original and not from a pair made in between.
  auto const whole = [&] {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  // Each damage: the kept text with its certificate gone, cut in the middle, or garbage.
  auto const certificate_at = whole.find("-----BEGIN CERTIFICATE-----");
  ASSERT_NE(certificate_at, std::string::npos);
  for (auto const& damaged : {whole.substr(0, certificate_at), whole.substr(0, whole.size() / 2),
                              std::string("\x01\x02 not a key")}) {
    // The temporary stream is closed at the end of this statement, so the damage is in the file
    // before kept_in reads it.
    std::ofstream(file, std::ios::trunc) << damaged;
    auto const remade = PeerIdentity::kept_in(device);
    EXPECT_NE(remade.fingerprint, made.fingerprint);
    EXPECT_EQ(remade.fingerprint, digest_of(remade.certificate_pem));
    EXPECT_EQ(PeerIdentity::kept_in(device).fingerprint, remade.fingerprint) << "the new pair was not kept";
  }
  // Someone else's key beside this certificate.
  auto const foreign = PeerIdentity::kept_in(_folder.path() / "foreign");
  // Both parts are readable by themselves, so this is found out only by checking that the key
  // belongs to the certificate. Neither half may live on in the new pair.
  std::ofstream(file, std::ios::trunc) << foreign.key_pem << made.certificate_pem;
  auto const remade = PeerIdentity::kept_in(device);
  EXPECT_NE(remade.fingerprint, made.fingerprint);
  EXPECT_NE(remade.fingerprint, foreign.fingerprint);
}

// Several processes of the user make the device's pair at the same moment (two copies of the
// program started at once), in a folder with none yet or a damaged one: each ends with the pair
// that is kept, never with one of its own that another replaced.
TEST_F(PeerIdentityTest, processesMakingThePairAtOnceAllEndWithTheKeptOne) {
  for (bool const damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "a damaged pair" : "no pair yet");
    auto const device = _folder.path() / (damaged ? "damaged" : "new");
    if (damaged) {
      PeerIdentity::kept_in(device);
      std::ofstream(fs::directory_iterator(device)->path(), std::ios::trunc) << "damaged";
    }
    // The children wait on `go` so that they start together, and report their fingerprints through
    // `results`.
    int go[2], results[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(results), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i) {
      pid_t const child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        char start;
        // The exit codes tell the failures apart: 2 for no start signal, 3 for a fingerprint not
        // written whole, 4 for an exception. The child leaves by _exit, since a normal way out
        // would run the fixture's destructors and remove the folder under the others.
        if (::read(go[0], &start, 1) != 1) ::_exit(2);
        try {
          auto const made = PeerIdentity::kept_in(device);
          // Written in one go: 32 bytes are well below the size up to which pipe writes are
          // atomic, so the children's fingerprints cannot mix.
          std::string line(made.fingerprint.begin(), made.fingerprint.end());
          ::_exit(::write(results[1], line.data(), line.size()) == 32 ? 0 : 3);
        } catch (...) {
          ::_exit(4);
        }
      }
      children.push_back(child);
    }
    ::close(go[0]);
    ::close(results[1]);
    // One byte for each of the eight children, sent once all exist. The parent has closed its own
    // writing end of `results` by now, or the reading loop below would never see the end.
    ASSERT_EQ(::write(go[1], "gogogogo", 8), 8);
    ::close(go[1]);
    // Waiting before reading cannot block the children: their 8 * 32 = 256 bytes fit in the pipe.
    for (pid_t const child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process failed to keep its pair";
    }
    auto const hex = [](unsigned char const* bytes) {
      std::string text;
      for (int i = 0; i < 32; ++i)
        text += "0123456789abcdef"[bytes[i] >> 4], text += "0123456789abcdef"[bytes[i] & 15];
      return text;
    };
    // A multiset, because the eight equal entries hoped for would shrink to one in a set and hide
    // a child that reported nothing.
    std::multiset<std::string> ended;
    unsigned char fingerprint[32];
    while (::read(results[0], fingerprint, sizeof fingerprint) == sizeof fingerprint)
      ended.insert(hex(fingerprint));
    ::close(results[0]);
    // Asked for after every child has ended, so this is the pair that stayed in the folder.
    auto const kept = hex(PeerIdentity::kept_in(device).fingerprint.data());
    EXPECT_EQ(ended.size(), children.size());
    EXPECT_EQ(ended.count(kept), ended.size()) << "processes ended with pairs that are not kept";
  }
}

TEST_F(PeerIdentityTest, aFolderThatCannotHoldItFails) {
  auto const file = _folder.path() / "a file";
  std::ofstream(file) << "not a folder";
  // A path below a regular file cannot become a folder, whatever the user's rights, so this fails
  // for root as well.
  EXPECT_THROW(PeerIdentity::kept_in(file / "device"), Failure);
}

}  // namespace
