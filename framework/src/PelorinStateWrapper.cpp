#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinDirectoryManager.h>
#include <Vorn/PelorinLogManager.h>
#include <Vorn/PelorinNumber.h>
#include <Vorn/PelorinStateWrapper.h>

#include "PelorinLog.h"
#include "PelorinStateManagerPrivate.h"

#include <vorn/vorn.h>

#include <QFile>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

// The largest transfer that the core buffers on the service before the recipient accepts it.
constexpr uint64_t kBufferLimit = 500ull * 1048576;

std::mutex g_mutex;
std::shared_ptr<PelorinStateWrapper> g_wrapper;
bool g_started = false;
std::atomic<bool> g_production{false};

std::string toNativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

void PelorinStateWrapper::setEnvironmentVariables() {
  const QString log_path = PelorinLogManager::sharedInstance()->current_log_path();
  if (!log_path.isEmpty()) ::setenv("PELORIN_LOG_FILE", QFile::encodeName(log_path).constData(), 0);
  ::setenv("VESK_LOG_TIME", "1", 0);
  g_production.store(true);
}

bool PelorinStateWrapper::production() { return g_production.load(); }

void PelorinStateWrapper::startStateWithInitialDownloadDir(const QString& dir) {
  std::lock_guard lock(g_mutex);
  if (g_started) return;
  g_started = true;
  setEnvironmentVariables();
  auto directories = PelorinDirectoryManager::sharedInstance();
  const QString download = dir.isEmpty() ? directories->download_directory() : dir;
  const QString persistent = directories->persistent_directory();
  const QString non_persistent = directories->non_persistent_directory();
  if (!dir.isEmpty()) directories->setDownload_directory(dir);
  // A folder that could not be made is handed over as an empty path; the core then reports its
  // calls as failing rather than writing somewhere unexpected.
  vorn_State* state = vorn_new(production(), toNativePath(download), toNativePath(persistent),
                               toNativePath(non_persistent), true, kBufferLimit);
  g_wrapper = std::make_shared<PelorinStateWrapper>(state);
  // The device's identifier can be read from now on.
  pelorin_selfChanged();
}

void PelorinStateWrapper::release() {
  std::shared_ptr<PelorinStateWrapper> released;
  {
    std::lock_guard lock(g_mutex);
    released.swap(g_wrapper);
  }
  // Freed here, outside the lock, unless an operation still holds it: then as that one ends.
}

std::shared_ptr<PelorinStateWrapper> PelorinStateWrapper::sharedInstance() {
  std::lock_guard lock(g_mutex);
  return g_wrapper;
}

PelorinStateWrapper::PelorinStateWrapper(vorn_State* state)
    : state_(state), progress_view_(vorn_progress_view(state)) {
  VESK_INFO(kStateWrapperLog, "%s: started state with %s of free space in download directory",
            pelorin_text(description()),
            pelorin_text(pelorin_fileSize(
                static_cast<double>(PelorinDirectoryManager::sharedInstance()->free_space()))));
}

PelorinStateWrapper::~PelorinStateWrapper() {
  if (state_) vorn_free(state_);
}

QString PelorinStateWrapper::description() const { return pelorin_description("PelorinStateWrapper", this); }
