/*
 * Maps each payload to a plain file under one folder and hands out raw descriptors, which the
 * caller then owns and must close.
 */
#include "Payloads.h"

#include "Database.h"
#include "Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace vorn::detail {

int FolderPayloadStore::open_for_writing(std::string const& transfer, std::string const& path,
                                         uint64_t offset) {
  std::string const payload = local_path(transfer, path);
  std::string const parent = payload.substr(0, payload.rfind('/'));
  if (parent != _made_dir) {
    if (!make_private_dirs(_folder, parent))
      throw Failure(vorn::status::service_unavailable, "cannot write the blob folder");
    // Set only after the folder was made, so a failed attempt is repeated by the next call.
    _made_dir = parent;
  }
  int fd = ::open(payload.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0), 0600);
  if (fd < 0) throw Failure(vorn::status::service_unavailable, "cannot write the blob folder");
  // With 100 bytes on disk and an offset of 60, the last 40 go; the descriptor still stands at 0,
  // so the caller must position its writes itself.
  if (offset != 0 && ::ftruncate(fd, static_cast<off_t>(offset)) != 0) {
    ::close(fd);
    throw Failure(vorn::status::service_unavailable, "cannot write the blob folder");
  }
  return fd;
}

int FolderPayloadStore::open_for_reading(std::string const& transfer, std::string const& path) {
  return ::open(local_path(transfer, path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

std::string FolderPayloadStore::local_path(std::string const& transfer, std::string const& path) const {
  return _folder + "/" + transfer + "/" + path;
}

bool FolderPayloadStore::remove(std::string const& transfer) {
  std::error_code error;
  std::filesystem::remove_all(_folder + "/" + transfer, error);
  // A folder that does not exist is no error to remove_all, so a repeated removal answers true.
  return !error;
}

}  // namespace vorn::detail
