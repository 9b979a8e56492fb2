#include "FrameworkTestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>

namespace framework_test {
namespace {

// Every test program runs in a sandbox of its own: home, caches, downloads and the core's service
// folder all lie in a temporary folder, and texts are formatted for English in UTC.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir_->isValid());
    const QString root = dir_->path();
    for (const char* sub : {"home", "cache", "data", "config", "home/Downloads", "service"}) {
      QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    }
    setenv("HOME", qPrintable(root + "/home"), 1);
    setenv("XDG_CACHE_HOME", qPrintable(root + "/cache"), 1);
    setenv("XDG_DATA_HOME", qPrintable(root + "/data"), 1);
    setenv("XDG_CONFIG_HOME", qPrintable(root + "/config"), 1);
    setenv("PELORIN_SERVICE_DIR", qPrintable(root + "/service"), 1);
    setenv("TZ", "UTC", 1);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }

  void TearDown() override { dir_.reset(); }

  std::unique_ptr<QTemporaryDir> dir_;
};

Environment* g_environment = static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment));

}  // namespace

QString sandbox() { return g_environment->dir_->path(); }

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::yieldCurrentThread();
  }
  return true;
}

bool runCrasher(const QString& folder, const char* mode) {
  const QByteArray program(PELORIN_CRASHER_PATH);
  const QByteArray where = QFile::encodeName(folder);
  char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(where.constData()),
                  const_cast<char*>(mode), nullptr};
  // The helper starts with every signal unblocked and at its default action.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Its crash (and a sanitizer's report of it) is expected: keep it out of the test's output.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.constData(), &files, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The helper's own exit codes (2 to 4) say that it did not crash; a sanitizer whose handler runs
  // after the framework's may end the process with an exit code of its own instead of a signal.
  if (WIFSIGNALED(status)) return true;
  return WIFEXITED(status) && (WEXITSTATUS(status) < 2 || WEXITSTATUS(status) > 4);
}

void drainMain() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace framework_test
