/*
 * Runs the channel between copies of the program over real lock files, Unix sockets and processes
 * in a temporary folder. A copy calls start() to learn its role; the primary then calls listen()
 * and emits messageReceived, while a secondary calls send() and waits for the answer. Listeners
 * live on the test's main thread, so its event loop has to turn while a peer in another thread
 * waits. Peers are either real channels, plain sockets that send odd pieces, or forked children
 * for the cases about locks.
 */
#include <platform/ManualClock.h>
#include <platform/desktop/SingleInstanceChannel.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

using platform::InstanceMessage;
using platform::SingleInstanceChannel;
using Role = SingleInstanceChannel::Role;
using namespace std::chrono_literals;
using test_wait::waitUntil;

namespace {

// A request as it goes on the wire: its length, then its JSON.
QByteArray framed(const InstanceMessage& message) {
  const QByteArray json = platform::InstanceMessages::encode(message);
  // The length is four bytes, highest first, and counts only the JSON: 300 bytes of JSON are
  // announced as 00 00 01 2C.
  QByteArray bytes(4, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(json.size()), bytes.data());
  return bytes + json;
}

// Sockets show up in this folder as links to names that are no files, which QDir lists only with
// the System filter. The listing may count its own descriptor, so the number is good only for
// comparing with another such count.
int openDescriptors() {
  return QDir(QStringLiteral("/proc/self/fd"))
      .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
      .size();
}

// A peer on a plain non-blocking socket, driven from the test's own thread between turns of the
// main loop.
class PlainPeer {
 public:
  // A Unix stream socket is connected as soon as it is in the listener's queue, so connected() can
  // be true before the main loop has accepted the peer. The address starts zeroed and at most its
  // size less one is copied, which keeps the path's closing NUL.
  explicit PlainPeer(const QString& path)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::strncpy(address.sun_path, native.constData(), sizeof(address.sun_path) - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~PlainPeer() { ::close(fd_); }
  PlainPeer(const PlainPeer&) = delete;
  PlainPeer& operator=(const PlainPeer&) = delete;

  bool connected() const { return connected_; }
  bool write(const QByteArray& bytes) {
    // MSG_NOSIGNAL turns writing to a closed connection into a false result instead of a SIGPIPE
    // that would end the test program. A partial write counts as failure too.
    return ::send(fd_, bytes.constData(), bytes.size(), MSG_NOSIGNAL) == bytes.size();
  }
  // Takes in what the listener sent so far; true once it has hung up.
  bool hungUp() {
    // Reads until nothing is left. Zero bytes means the other side closed, EAGAIN means it is
    // still open but quiet, EINTR tries again, and any other error, such as a reset, counts as
    // hung up.
    char chunk[64];
    for (;;) {
      const ssize_t count = ::recv(fd_, chunk, sizeof(chunk), 0);
      if (count > 0) {
        received_.append(chunk, count);
      } else if (count == 0 || errno != EINTR) {
        return count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      }
    }
  }
  const QByteArray& received() const { return received_; }

 private:
  int fd_;
  bool connected_ = false;
  QByteArray received_;
};

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    dir_ = root_.filePath(QStringLiteral("pelorin"));
    file_ = root_.filePath(QStringLiteral("notes.txt"));
    QFile f(file_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
  }

  // The second member is left empty here; aPeerOfAnotherUserIsRefused puts its own check of the
  // peer's user id there.
  SingleInstanceChannel::Options options() const { return {dir_, {}}; }

  // Sends from another thread, as a second copy of the program would, while the main loop runs.
  bool sendFromAnotherCopy(const InstanceMessage& message, QString* error = nullptr) {
    // The second channel is created, used and destroyed within the worker thread. The lambda holds
    // references to this call's arguments, which is sound because done.get() is reached before the
    // function returns, even when the wait above it has run out.
    auto done = std::async(std::launch::async, [&] {
      SingleInstanceChannel second(options());
      if (second.start() != Role::Secondary) return false;
      return second.send(message, error);
    });
    EXPECT_TRUE(waitUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          5s, "the other copy's send returns"));
    return done.get();
  }

  // A request of each kind that carries something.
  QList<InstanceMessage> sampleRequests() const {
    return {{"url", {"pelorin://send/user/abc"}}, {"send", {file_, root_.path()}}, {"link", {file_}}};
  }

  static void collect(SingleInstanceChannel& channel, QList<InstanceMessage>* received) {
    // Connected without a context object, so the lambda runs directly in the thread that emits.
    QObject::connect(&channel, &SingleInstanceChannel::messageReceived,
                     [received](const InstanceMessage& message) { *received << message; });
  }

  QTemporaryDir root_;
  QString dir_, file_;
};

TEST_F(ChannelTest, aSecondCopyHandsItsRequestsToTheFirst) {
  SingleInstanceChannel first(options());
  ASSERT_EQ(first.start(), Role::Primary);
  ASSERT_TRUE(first.listen());
  QList<InstanceMessage> received;
  collect(first, &received);

  const QList<InstanceMessage> requests = sampleRequests();
  // Each send returns before the next begins, so the order of arrival is fixed and the lists can
  // be compared as they are.
  for (const InstanceMessage& request : requests) {
    QString error;
    EXPECT_TRUE(sendFromAnotherCopy(request, &error)) << qPrintable(error);
  }
  EXPECT_TRUE(waitUntil([&] { return received.size() == requests.size(); }, 5s, "every request is received"));
  EXPECT_EQ(received, requests);

  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(dir_).constData(), &info), 0);
  // The folder's mode must be exactly 0700. For the socket only the bits of group and others are
  // checked; the owner's may be anything.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(QFile::encodeName(first.socketPath()).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u) << "the socket is for our user only";
}

TEST_F(ChannelTest, aPeerOfAnotherUserIsRefused) {
  // The check refuses every user id, so this process's own connection plays the stranger and the
  // test needs no second account.
  SingleInstanceChannel first({dir_, [](uid_t) { return false; }});
  ASSERT_EQ(first.start(), Role::Primary);
  ASSERT_TRUE(first.listen());
  int received = 0;
  QObject::connect(&first, &SingleInstanceChannel::messageReceived, [&] { ++received; });
  QString error;
  EXPECT_FALSE(sendFromAnotherCopy({"link", {file_}}, &error));
  EXPECT_EQ(error, QStringLiteral("Pelorin refused the request"));
  // One more turn of the loop, so that a delivery still queued would be counted before the check.
  QCoreApplication::processEvents();
  EXPECT_EQ(received, 0);
}

TEST_F(ChannelTest, aBadOrOversizedRequestIsRefusedAndNothingIsDelivered) {
  SingleInstanceChannel first(options());
  ASSERT_EQ(first.start(), Role::Primary);
  ASSERT_TRUE(first.listen());
  int received = 0;
  QObject::connect(&first, &SingleInstanceChannel::messageReceived, [&] { ++received; });

  QString error;
  EXPECT_FALSE(sendFromAnotherCopy({"link", {QStringLiteral("relative.txt")}}, &error));
  EXPECT_EQ(error, QStringLiteral("Pelorin refused the request"));

  // A length above the limit is refused before anything is read.
  auto reply = std::async(std::launch::async, [&] {
    QLocalSocket socket;
    socket.connectToServer(first.socketPath());
    if (!socket.waitForConnected(2000)) return QByteArray("no connection");
    char header[4];
    qToBigEndian<quint32>(SingleInstanceChannel::kMaxMessageSize + 1, header);
    socket.write(header, 4);
    socket.waitForBytesWritten(2000);
    // waitForReadyRead() returns false once the listener has hung up, or after 2 s without data,
    // so an answer that comes in pieces is put together.
    QByteArray answer;
    while (socket.waitForReadyRead(2000)) answer += socket.readAll();
    return answer + socket.readAll();
  });
  ASSERT_TRUE(waitUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                        5s, "the reply arrives"));
  EXPECT_EQ(reply.get(), QByteArray("refused"));
  EXPECT_EQ(received, 0);
}

TEST_F(ChannelTest, requestsComingInPiecesFromManyPeersAtOnceAreEachAnswered) {
  auto clock = std::make_shared<platform::ManualClock>();
  // The manual clock has to be in place before the channel exists, so that the time limits of its
  // peers run on it and move only with advance().
  platform::ScopedClock scoped_clock(clock);
  // Work left over from before is run first, so that descriptors it still holds do not enter the
  // starting count.
  test_wait::runPostedEvents();
  const int descriptors = openDescriptors();
  {
    SingleInstanceChannel first(options());
    ASSERT_EQ(first.start(), Role::Primary);
    ASSERT_TRUE(first.listen());
    QList<InstanceMessage> received;
    collect(first, &received);

    const QList<InstanceMessage> requests = sampleRequests();
    std::vector<std::unique_ptr<PlainPeer>> peers;
    for (qsizetype i = 0; i < requests.size(); ++i)
      peers.push_back(std::make_unique<PlainPeer>(first.socketPath()));
    // Accepted while the manual clock stands still, so its whole time limit is still ahead when
    // the clock is first advanced below.
    PlainPeer silent(first.socketPath());
    ASSERT_TRUE(silent.connected());
    {
      PlainPeer leaving(first.socketPath());
      // Six bytes are the whole length and two bytes of JSON: the listener knows how much to
      // expect when the peer goes away.
      ASSERT_TRUE(leaving.write(framed({"quit", {}}).left(6)));
      QCoreApplication::processEvents();
    }
    // Three bytes at a time, by turns (the length too arrives in two pieces), with the main loop
    // turning between them.
    for (qsizetype at = 0;; at += 3) {
      // With at = 0 a peer sends three of the four length bytes, with at = 3 the last one and two
      // bytes of JSON. Peers with shorter requests drop out earlier; the first round in which
      // nobody has bytes left ends the loop.
      bool more = false;
      for (qsizetype i = 0; i < requests.size(); ++i) {
        const QByteArray bytes = framed(requests[i]);
        if (at >= bytes.size()) continue;
        ASSERT_TRUE(peers[i]->connected());
        ASSERT_TRUE(peers[i]->write(bytes.mid(at, 3)));
        more = true;
      }
      QCoreApplication::processEvents();
      if (!more) break;
    }
    EXPECT_TRUE(waitUntil(
        [&] { return std::all_of(peers.begin(), peers.end(), [](auto& peer) { return peer->hungUp(); }); },
        5s, "every peer has its answer"));
    for (const auto& peer : peers) EXPECT_EQ(peer->received(), QByteArray("ok"));
    ASSERT_EQ(received.size(), requests.size()) << "the peer that hung up halfway delivers nothing";
    // Shorter requests are complete in earlier rounds, so the order of arrival is not that of the
    // list; only the contents are compared.
    for (const InstanceMessage& request : requests) EXPECT_TRUE(received.contains(request));

    // A peer that says nothing is dropped when its 2 s are up, not before.
    clock->advance(1999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(silent.hungUp());
    // This makes the full 2000 ms. The loop is not turned before the next check, so advance()
    // itself has to run the timer that drops the peer.
    clock->advance(1ms);
    EXPECT_TRUE(silent.hungUp());
    EXPECT_TRUE(silent.received().isEmpty());

    // Stopping hangs up on a peer in the middle of its request.
    PlainPeer late(first.socketPath());
    // Two bytes are only half of the length.
    ASSERT_TRUE(late.write(framed({"quit", {}}).left(2)));
    // The silent peer's timer has fired and the answered peers have none left, so the one pending
    // timer belongs to the late peer. Without this wait, stop() might run before the peer was
    // accepted.
    ASSERT_TRUE(waitUntil([&] { return clock->pendingTimers() == 1; }, 5s, "the late peer is accepted"));
    first.stop();
    EXPECT_FALSE(first.listening());
    EXPECT_TRUE(late.hungUp());
  }
  // The channel may have left work posted, such as deletions, that has to run before the
  // descriptors are counted.
  test_wait::runPostedEvents();
  EXPECT_EQ(openDescriptors(), descriptors) << "every socket is closed";
}

TEST_F(ChannelTest, aRequestOfTheLargestSizeIsHandedOverAndALargerOneIsNotSent) {
  SingleInstanceChannel first(options());
  ASSERT_EQ(first.start(), Role::Primary);
  ASSERT_TRUE(first.listen());
  QList<InstanceMessage> received;
  collect(first, &received);

  // More than a socket holds at once: both sides go through many partial writes and reads.
  const QString link = QStringLiteral("pelorin://send/user/");
  // The space left once the JSON around the short link is counted. Each added 'a' takes exactly
  // one byte: were the limit 1000 and the short message 40 bytes, 960 letters would fill it.
  const qsizetype room =
      SingleInstanceChannel::kMaxMessageSize - platform::InstanceMessages::encode({"url", {link}}).size();
  const InstanceMessage largest{"url", {link + QString(room, QLatin1Char('a'))}};
  ASSERT_EQ(platform::InstanceMessages::encode(largest).size(), SingleInstanceChannel::kMaxMessageSize);
  QString error;
  EXPECT_TRUE(sendFromAnotherCopy(largest, &error)) << qPrintable(error);
  ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }, 5s, "the request is received"));
  EXPECT_EQ(received.first(), largest);

  // One letter more makes the JSON one byte longer than the limit. The expected text differs from
  // that of a refusal by the listener: this request is stopped on the sender's side.
  const InstanceMessage larger{"url", {largest.args.first() + QLatin1Char('a')}};
  EXPECT_FALSE(sendFromAnotherCopy(larger, &error));
  EXPECT_EQ(error, QStringLiteral("the request is too large"));
}

TEST_F(ChannelTest, theLockAndSocketOfAKilledCopyAreTakenOver) {
  // The child below creates its files without a channel, so the folder must exist beforehand.
  ASSERT_TRUE(SingleInstanceChannel::ensurePrivateDirectory(dir_));
  // A copy killed while running: its lock file names a dead process, its socket file stays.
  const pid_t child = ::fork();
  if (child == 0) {
    QLockFile lock(dir_ + QStringLiteral("/pelorin.lock"));
    lock.tryLock(0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(dir_ + QStringLiteral("/pelorin.socket"));
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd, 1);
    ::_exit(0);  // no clean-up, as after SIGKILL
  }
  int status = 0;
  // Until it is waited for, an ended child remains as a zombie whose process id still exists, and
  // the lock could seem to have a living owner.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(QFile::exists(dir_ + QStringLiteral("/pelorin.socket")));

  SingleInstanceChannel first(options());
  ASSERT_EQ(first.start(), Role::Primary);
  // Binding to a path that already exists fails, so the leftover socket file must be out of the
  // way for this to succeed.
  ASSERT_TRUE(first.listen());
  int received = 0;
  QObject::connect(&first, &SingleInstanceChannel::messageReceived, [&] { ++received; });
  EXPECT_TRUE(sendFromAnotherCopy({"quit", {}}));
  EXPECT_TRUE(waitUntil([&] { return received == 1; }, 5s, "the request is received"));

  first.stop();
  EXPECT_FALSE(QFile::exists(first.socketPath()));
  EXPECT_FALSE(QFile::exists(first.lockPath()));
}

TEST_F(ChannelTest, twoCopiesStartingTogetherLeaveOneListener) {
  // Four children race for the lock at the same moment, report their roles, and keep running
  // (holding what they took) until every role is in.
  int go[2], roles[2], release[2];
  // The pipe "go" starts the children and "roles" brings back one letter from each. Nothing is
  // ever written to "release": closing its writing end is the signal to finish.
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(roles), 0);
  ASSERT_EQ(::pipe(release), 0);
  constexpr int kCopies = 4;
  std::vector<pid_t> children;
  for (int i = 0; i < kCopies; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      // The child drops its own copies of the writing ends; holding release[1] itself, it would
      // never see that pipe end. It leaves by _exit on each path, so it never carries on with the
      // parent's test.
      char byte = 0;
      ::close(go[1]);
      ::close(release[1]);
      // Blocks until the parent writes, and takes exactly one of the four bytes, leaving one for
      // each of the others.
      if (::read(go[0], &byte, 1) != 1) ::_exit(1);
      SingleInstanceChannel channel(options());
      const Role role = channel.start();
      byte = role == Role::Primary ? 'p' : role == Role::Secondary ? 's' : 'f';
      if (::write(roles[1], &byte, 1) != 1) ::_exit(1);
      // Returns 0 once the parent has closed its end. Until then the primary keeps its lock; if it
      // left early, a slower child could become primary as well.
      while (::read(release[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  ::close(go[0]);
  ::close(roles[1]);
  ::close(release[0]);
  const char start[kCopies] = {'g', 'g', 'g', 'g'};
  // Written only after all four forks, so no child gets a head start.
  ASSERT_EQ(::write(go[1], start, kCopies), kCopies);
  std::string reported;
  char byte = 0;
  while (reported.size() < kCopies && ::read(roles[0], &byte, 1) == 1) reported += byte;
  ::close(release[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  ::close(go[1]);
  ::close(roles[0]);
  // An 'f' from a failed start would leave fewer than three 's' and fail the second check.
  EXPECT_EQ(std::count(reported.begin(), reported.end(), 'p'), 1) << reported;
  EXPECT_EQ(std::count(reported.begin(), reported.end(), 's'), kCopies - 1) << reported;
}

TEST_F(ChannelTest, aSecondCopyWithoutAnyoneAnsweringFails) {
  SingleInstanceChannel first(options());
  ASSERT_EQ(first.start(), Role::Primary);  // holds the lock, never listens
  // The lock counts against a second channel in the same process too, so no fork is needed here.
  SingleInstanceChannel second(options());
  ASSERT_EQ(second.start(), Role::Secondary);
  QString error;
  EXPECT_FALSE(second.send({"quit", {}}, &error));
  // Only the beginning is fixed; what follows it may vary.
  EXPECT_TRUE(error.startsWith(QStringLiteral("Pelorin is running but does not answer")))
      << qPrintable(error);
}

TEST_F(ChannelTest, anUnsafeFolderIsRefused) {
  // A symbolic link where the folder should be.
  ASSERT_TRUE(QFile::link(root_.path(), dir_));
  QString error;
  EXPECT_FALSE(SingleInstanceChannel::ensurePrivateDirectory(dir_, &error));
  // start() applies the same rule to the folder and reports Failed, not Secondary, since no other
  // copy is involved.
  EXPECT_EQ(SingleInstanceChannel(options()).start(), Role::Failed);
  ASSERT_TRUE(QFile::remove(dir_));

  // A folder of ours open to others is closed; one of another user is refused.
  ASSERT_EQ(::mkdir(QFile::encodeName(dir_).constData(), 0777), 0);
  ::chmod(QFile::encodeName(dir_).constData(), 0777);
  // The umask cuts the mode given to mkdir, so the chmod above is what really opens the folder to
  // others; otherwise there might be nothing to close.
  EXPECT_TRUE(SingleInstanceChannel::ensurePrivateDirectory(dir_, &error)) << qPrintable(error);
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(dir_).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Only root may give a folder to another user, so this part is skipped for ordinary accounts.
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(QFile::encodeName(dir_).constData(), 65534, 65534), 0);
    EXPECT_FALSE(SingleInstanceChannel::ensurePrivateDirectory(dir_, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("another user")));
  }
}

}  // namespace
