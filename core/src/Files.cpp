/*
 * Works on names, folders and file contents through Linux system calls. A name cleaned by
 * sanitize_component is shortened by fit_name, which saves the extension, and
 * rename_without_replacing then tries the forms from numbered_name until one is free. Functions
 * returning bool report failure as false, while the rename, read_at and copy_range throw
 * std::system_error. No state is kept between calls.
 */
#include "Files.h"

#include "Crypto.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

namespace vorn::detail {

// A negative number means that no descriptor is held.
Fd::~Fd() {
  if (fd >= 0) ::close(fd);
}

namespace {

// Reads errno, so it must come right after the call that failed, before anything else can change
// it.
[[noreturn]] void fail(char const* what) { throw std::system_error(errno, std::generic_category(), what); }

// Cuts at a UTF-8 character boundary at or below `limit` bytes.
std::string cut_utf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // The text is longer than limit, so text[end] exists. "aé" is the bytes 61 c3 a9: with limit 2,
  // text[2] is a continuation byte, end drops to 1 and the é goes whole.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Longest ending after the last dot that counts as an extension ("tar.gz" keeps ".gz").
constexpr std::size_t longest_extension = 32;

}  // namespace

std::size_t extension_start(std::string const& name, bool is_dir) {
  auto const dot = is_dir ? std::string::npos : name.rfind('.');
  // No extension is told by returning the full length, so substr from there is empty. A leading
  // dot does not count: ".bashrc" gives 7.
  if (dot == std::string::npos || dot == 0 || name.size() - dot > longest_extension) return name.size();
  return dot;
}

std::string fit_name(std::string const& name, bool is_dir, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t const dot = extension_start(name, is_dir);
  std::string const extension = name.substr(dot);
  if (extension.size() >= limit) return cut_utf8(name, limit);
  // With limit 8, "holiday.jpg" keeps ".jpg" and has 4 bytes left for the rest: "holi.jpg".
  return cut_utf8(name.substr(0, dot), limit - extension.size()) + extension;
}

bool write_file_atomically(std::string const& path, std::string const& content) {
  // Beside the target, because a rename cannot cross file systems. The random ending and O_EXCL
  // keep two writers out of one file.
  std::string const temporary = path + ".tmp-" + random_hex(4);
  int fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  // Flushed before the rename; otherwise a crash could leave the final name on a file whose data
  // never reached the disk.
  written = ::fsync(fd) == 0 && written;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool writable_folder(std::string const& folder) {
  struct stat info;
  // Making an entry in a folder takes both write and search permission.
  return !folder.empty() && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool make_private_dirs(std::string const& base, std::string const& path) {
  // For a path not below base nothing is made; the answer is only whether it exists.
  if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0)
    return ::access(path.c_str(), F_OK) == 0;
  std::size_t at = base.size();
  while (at < path.size()) {
    // With base "/a" and path "/a/b/c" this makes "/a/b", then "/a/b/c". Base itself is never
    // made, and a folder already there keeps its mode.
    std::size_t const next = std::min(path.find('/', at + 1), path.size());
    std::string const dir = path.substr(0, next);
    if (::mkdir(dir.c_str(), 0700) == 0) {
      // The umask may have taken more than the group's and others' bits.
      ::chmod(dir.c_str(), 0700);
    } else if (errno != EEXIST)
      return false;
    at = next;
  }
  return true;
}

// True only when the mode was changed: 0755 on a folder becomes 0700, 0644 on a file 0600. A path
// already closed, missing or a symbolic link gives false.
bool close_to_others(std::string const& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || (info.st_mode & 077) == 0) return false;
  if (S_ISDIR(info.st_mode)) return ::chmod(path.c_str(), 0700) == 0;
  if (S_ISREG(info.st_mode)) return ::chmod(path.c_str(), 0600) == 0;
  return false;
}

std::string sanitize_component(std::string const& name) {
  std::string clean;
  clean.reserve(name.size());
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f)
      clean.push_back('_');
    else
      clean.push_back(c);
  }
  // Blanks at the ends confuse people and some tools.
  while (!clean.empty() && clean.back() == ' ') clean.pop_back();
  while (!clean.empty() && clean.front() == ' ') clean.erase(clean.begin());
  // Checked after the trimming, so that " .. " is caught as well; it becomes "__".
  if (clean.empty() || clean == "." || clean == "..")
    clean = clean.empty() ? "unnamed" : std::string(clean.size(), '_');
  // Room for a " (NNN)" number and the temporary suffixes. The extension stays: a file that
  // arrives without it opens in nothing.
  return fit_name(clean, false, longest_clean_name);
}

// "photo.jpg" with 2 gives "photo (2).jpg"; a folder "v1.2" with 1 gives "v1.2 (1)".
std::string numbered_name(std::string const& name, bool is_dir, unsigned number) {
  if (number == 0) return name;
  std::string const suffix = " (" + std::to_string(number) + ")";
  auto dot = is_dir ? std::string::npos : name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

std::string rename_without_replacing(std::string const& from, std::string const& dir, std::string const& name,
                                     bool is_dir) {
  for (unsigned number = 0; number < 10000; ++number) {
    std::string const target = dir + "/" + numbered_name(name, is_dir, number);
    // The kernel checks and renames in one step, so a file appearing meanwhile is not overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) fail("rename");
    // A file system without the no-replace rename: a hard link refuses an
    // existing name for files; a folder goes by a check just before.
    if (!is_dir) {
      if (::link(from.c_str(), target.c_str()) == 0) {
        ::unlink(from.c_str());
        return target;
      }
      if (errno == EEXIST) continue;
      fail("link");
    }
    struct stat info;
    // lstat also counts a dangling symbolic link as a name taken.
    if (::lstat(target.c_str(), &info) == 0) continue;
    if (::rename(from.c_str(), target.c_str()) == 0) return target;
    fail("rename");
  }
  errno = EEXIST;
  fail("no free name");
}

void read_at(int fd, uint64_t offset, char* into, std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    ssize_t const n = ::pread(fd, into + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    // The file ending before length bytes is an error too, reported as EIO, so a return means the
    // buffer is full.
    if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "reading");
    got += static_cast<std::size_t>(n);
  }
}

// Copies to the same offset in both files and leaves their positions alone. Returns less than
// count when the source ends early.
uint64_t copy_range(int from, int to, uint64_t offset, uint64_t count) {
  uint64_t done = 0;
  bool kernel_copy = true;
  std::vector<char> buffer;
  while (done < count) {
    auto in = static_cast<off_t>(offset + done);
    auto out = in;
    std::size_t const want = static_cast<std::size_t>(std::min<uint64_t>(count - done, 1 << 30));
    ssize_t n = -1;
    if (kernel_copy) {
      n = ::copy_file_range(from, &in, to, &out, want, 0);
      if (n < 0 &&
          (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM)) {
        // The kernel cannot copy between these two files; the loop goes on by hand from done,
        // keeping what was already copied.
        kernel_copy = false;
        continue;
      }
    } else {
      buffer.resize(std::min<std::size_t>(want, 1 << 20));
      n = ::pread(from, buffer.data(), buffer.size(), in);
      if (n > 0) {
        ssize_t written = 0;
        while (written < n) {
          ssize_t w =
              ::pwrite(to, buffer.data() + written, static_cast<std::size_t>(n - written), out + written);
          if (w < 0) {
            if (errno == EINTR) continue;
            fail("write");
          }
          written += w;
        }
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("copy");
    }
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  return done;
}

// The target shares the source's blocks until one is changed; false where the file system cannot
// do this.
bool clone_file(int from, int to) { return ::ioctl(to, FICLONE, from) == 0; }

std::string file_url(std::string const& path) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                 (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~' ||
                 byte == '/';
    if (plain)
      url.push_back(c);
    else {
      url.push_back('%');
      url.push_back(digits[byte >> 4]);
      url.push_back(digits[byte & 0x0f]);
    }
  }
  return url;
}

}  // namespace vorn::detail
