#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

class PelorinTransaction;

// Names and makes the folders of the core and the framework: the download folder, the persistent
// and non-persistent folders (~/.pelorin, user-only), the log folder and the avatar cache. Every
// folder accessor builds its path, makes the folder when nothing is there, and gives null after an
// error line when it cannot. Safe on any thread. One instance for the life of the process.
class PelorinDirectoryManager {
 public:
  // Names the avatar cache folder inside the user's cache folder.
  static constexpr const char kApplicationId[] = "org.pelorin.Pelorin";

  static std::shared_ptr<PelorinDirectoryManager> sharedInstance();

  QString download_directory() const;
  void setDownload_directory(const QString& directory);
  QString persistent_directory() const;
  QString non_persistent_directory() const;
  QString log_directory() const;
  QString avatar_cache_directory() const;
  QString device_id_file() const;
  QString temporary_files_directory() const { return {}; }
  QString thumbnail_cache_directory() const { return {}; }
  QString upload_thumbnail_cache_directory() const { return {}; }
  // The download folder of one transfer (peer or link), named after its server identifier; null when that is
  // not one plain path component or the folder cannot be made.
  QString downloadDirectoryForTransaction(const PelorinTransaction& transaction) const;
  QString downloadDirectoryForMetaId(const QString& meta_id) const;
  // Bytes available on the volume of the download folder; 0 when it cannot be read.
  uint64_t free_space() const;

  QString description() const;

  PelorinDirectoryManager();

 private:
  QString folder(const QString& path, bool with_intermediates, const char* error_line) const;

  mutable std::mutex mutex_;
  QString download_directory_;
};
