#include <platform/desktop/SingleInstanceChannel.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <QCoreApplication>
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
#include <future>
#include <thread>

using platform::InstanceMessage;
using platform::SingleInstanceChannel;
using Role = SingleInstanceChannel::Role;
using namespace std::chrono_literals;
using test_wait::waitUntil;

namespace {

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

  SingleInstanceChannel::Options options() const { return {dir_, {}}; }

  // Sends from another thread, as a second copy of the program would, while the main loop runs.
  bool sendFromAnotherCopy(const InstanceMessage& message, QString* error = nullptr) {
    auto done = std::async(std::launch::async, [&] {
      SingleInstanceChannel second(options());
      if (second.start() != Role::Secondary) return false;
      return second.send(message, error);
    });
    EXPECT_TRUE(waitUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          5s, "the other copy's send returns"));
    return done.get();
  }

  QTemporaryDir root_;
  QString dir_, file_;
};

TEST_F(ChannelTest, aSecondCopyHandsItsRequestsToTheFirst) {
  SingleInstanceChannel first(options());
  ASSERT_EQ(first.start(), Role::Primary);
  ASSERT_TRUE(first.listen());
  QList<InstanceMessage> received;
  QObject::connect(&first, &SingleInstanceChannel::messageReceived,
                   [&](const InstanceMessage& message) { received << message; });

  const QList<InstanceMessage> requests = {
      {"url", {"pelorin://send/user/abc"}}, {"send", {file_, root_.path()}}, {"link", {file_}}};
  for (const InstanceMessage& request : requests) {
    QString error;
    EXPECT_TRUE(sendFromAnotherCopy(request, &error)) << qPrintable(error);
  }
  EXPECT_TRUE(waitUntil([&] { return received.size() == requests.size(); }, 5s, "every request is received"));
  EXPECT_EQ(received, requests);

  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(dir_).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(QFile::encodeName(first.socketPath()).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u) << "the socket is for our user only";
}

TEST_F(ChannelTest, aPeerOfAnotherUserIsRefused) {
  SingleInstanceChannel first({dir_, [](uid_t) { return false; }});
  ASSERT_EQ(first.start(), Role::Primary);
  ASSERT_TRUE(first.listen());
  int received = 0;
  QObject::connect(&first, &SingleInstanceChannel::messageReceived, [&] { ++received; });
  QString error;
  EXPECT_FALSE(sendFromAnotherCopy({"link", {file_}}, &error));
  EXPECT_EQ(error, QStringLiteral("Pelorin refused the request"));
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
    QByteArray answer;
    while (socket.waitForReadyRead(2000)) answer += socket.readAll();
    return answer + socket.readAll();
  });
  ASSERT_TRUE(waitUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                        5s, "the reply arrives"));
  EXPECT_EQ(reply.get(), QByteArray("refused"));
  EXPECT_EQ(received, 0);
}

TEST_F(ChannelTest, theLockAndSocketOfAKilledCopyAreTakenOver) {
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
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(QFile::exists(dir_ + QStringLiteral("/pelorin.socket")));

  SingleInstanceChannel first(options());
  ASSERT_EQ(first.start(), Role::Primary);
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
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(roles), 0);
  ASSERT_EQ(::pipe(release), 0);
  constexpr int kCopies = 4;
  std::vector<pid_t> children;
  for (int i = 0; i < kCopies; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      char byte = 0;
      ::close(go[1]);
      ::close(release[1]);
      if (::read(go[0], &byte, 1) != 1) ::_exit(1);
      SingleInstanceChannel channel(options());
      const Role role = channel.start();
      byte = role == Role::Primary ? 'p' : role == Role::Secondary ? 's' : 'f';
      if (::write(roles[1], &byte, 1) != 1) ::_exit(1);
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
  EXPECT_EQ(std::count(reported.begin(), reported.end(), 'p'), 1) << reported;
  EXPECT_EQ(std::count(reported.begin(), reported.end(), 's'), kCopies - 1) << reported;
}

TEST_F(ChannelTest, aSecondCopyWithoutAnyoneAnsweringFails) {
  SingleInstanceChannel first(options());
  ASSERT_EQ(first.start(), Role::Primary);  // holds the lock, never listens
  SingleInstanceChannel second(options());
  ASSERT_EQ(second.start(), Role::Secondary);
  QString error;
  EXPECT_FALSE(second.send({"quit", {}}, &error));
  EXPECT_TRUE(error.startsWith(QStringLiteral("Pelorin is running but does not answer")))
      << qPrintable(error);
}

TEST_F(ChannelTest, anUnsafeFolderIsRefused) {
  // A symbolic link where the folder should be.
  ASSERT_TRUE(QFile::link(root_.path(), dir_));
  QString error;
  EXPECT_FALSE(SingleInstanceChannel::ensurePrivateDirectory(dir_, &error));
  EXPECT_EQ(SingleInstanceChannel(options()).start(), Role::Failed);
  ASSERT_TRUE(QFile::remove(dir_));

  // A folder of ours open to others is closed; one of another user is refused.
  ASSERT_EQ(::mkdir(QFile::encodeName(dir_).constData(), 0777), 0);
  ::chmod(QFile::encodeName(dir_).constData(), 0777);
  EXPECT_TRUE(SingleInstanceChannel::ensurePrivateDirectory(dir_, &error)) << qPrintable(error);
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(dir_).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(QFile::encodeName(dir_).constData(), 65534, 65534), 0);
    EXPECT_FALSE(SingleInstanceChannel::ensurePrivateDirectory(dir_, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("another user")));
  }
}

}  // namespace
