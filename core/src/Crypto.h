#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::detail {

// Bytes from the kernel's generator, as lower-case hexadecimal (2 characters
// per byte). Throws when the generator fails.
std::string random_hex(std::size_t bytes);
// A code of `length` characters from an alphabet without look-alikes
// (no 0/O, 1/l/I), for codes people type.
std::string random_code(std::size_t length);
// A version 4 UUID in its lower-case dashed text form.
std::string random_uuid();

std::string sha256_hex(std::string const& data);
// The SHA-256 of a whole open file, read from its start. Throws std::system_error.
std::string sha256_file_hex(int fd);

// A SHA-256 taken piece by piece, as the data goes by.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256 const&) = delete;
  Sha256& operator=(Sha256 const&) = delete;

  void add(std::string_view data);
  // The digest of everything added, as lower-case hexadecimal; the digest adds nothing after it.
  std::string hex();

 private:
  void* _digest = nullptr;
};

// The digests of files moved piece after piece, each taken as its data goes by from the file's
// start, so that the whole file need not be read again once its last piece has gone. A piece that
// does not follow the one before (data moved again after a restart, a file begun elsewhere) drops
// the file's digest: its owner reads the whole file instead. Any thread.
class RunningDigests {
 public:
  using Key = std::pair<uint32_t, int64_t>;  // a transfer, an entry of it

  void add(Key key, uint64_t offset, std::string_view data);
  // How far the file's pieces were added in order from its start; nullopt when they were not.
  std::optional<uint64_t> end(Key key);
  void forget(Key key);
  // The digest of the whole file, open as `fd`, once its last piece was added: the one taken as its
  // pieces went by when they reached its `size` in order, else read from the file. Forgets the
  // file. Throws std::system_error.
  std::string finish(Key key, uint64_t size, int fd);

 private:
  struct Running {
    uint64_t end = 0;
    std::unique_ptr<Sha256> digest;
  };
  // Files left unfinished (their transfer failed or was cancelled) are dropped past this many.
  static constexpr std::size_t _most_files = 16;

  std::mutex _mutex;
  std::map<Key, Running> _files;
};

// A salted scrypt record of the password (r = 8) ("scrypt$N$r$p$salt$key"), and its check.
std::string hash_password(std::string const& password);
bool verify_password(std::string const& password, std::string const& record);

// Writes `data` at `offset` of the file open as `fd` while another thread adds it to the file's
// running digest (the two take about as long; small pieces on this thread). The errno of a failed
// write, when the digest forgets the file; 0 once all of it is written.
int write_digested(int fd, uint64_t offset, std::string_view data, RunningDigests& digests,
                   RunningDigests::Key file);

}  // namespace vorn::detail
