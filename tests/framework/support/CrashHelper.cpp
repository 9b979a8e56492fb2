#include "CrashHelper.h"

#include <QFile>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace framework_test {
namespace {

bool crashed(int status) {
  if (status == -1) return false;
  // The helper's own exit codes (2 to 4) say that it did not crash; a sanitizer whose handler runs
  // after the framework's may end the process with an exit code of its own instead of a signal.
  if (WIFSIGNALED(status)) return WTERMSIG(status) != SIGALRM;
  return WIFEXITED(status) && (WEXITSTATUS(status) < 2 || WEXITSTATUS(status) > 4);
}

int runCrasherStatus(const QString& folder, const char* mode) {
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
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

bool runCrasher(const QString& folder, const char* mode) { return crashed(runCrasherStatus(folder, mode)); }

}  // namespace framework_test
