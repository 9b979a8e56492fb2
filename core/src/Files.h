#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn::detail {

// An open file descriptor, closed with its owner.
struct Fd {
  int fd = -1;
  explicit Fd(int fd) : fd(fd) {}
  ~Fd();
  Fd(Fd const&) = delete;
  Fd& operator=(Fd const&) = delete;
};

// Writes the whole content under a temporary name and renames it into place.
bool write_file_atomically(std::string const& path, std::string const& content);

// Whether this process can make files in the folder: it exists, is a folder, and is writable and
// searchable for this process's user.
bool writable_folder(std::string const& folder);

// Makes the folder and the missing folders between `base` (which exists) and it,
// each private to the user (0700 whatever the umask). False when one cannot be made.
bool make_private_dirs(std::string const& base, std::string const& path);
// Makes the path private (0700 for a folder, 0600 for a file) when others could
// reach it; true when its mode was changed. Links are left alone.
bool close_to_others(std::string const& path);

// A name that came from elsewhere, made one safe path component: no "/", no NUL,
// no control characters, never "", "." or "..", at most longest_clean_name bytes, a longer
// name losing the end of its stem and keeping its extension.
inline constexpr std::size_t longest_clean_name = 200;
std::string sanitize_component(std::string const& name);

// Where a name's extension begins (its last dot), or its size when it has none: a folder,
// a name whose only dot starts it, or an ending too long to be an extension.
std::size_t extension_start(std::string const& name, bool is_dir);
// The name within `limit` bytes: the stem is cut at a UTF-8 character boundary and the
// extension kept (a whole name is cut where the extension alone would not fit).
std::string fit_name(std::string const& name, bool is_dir, std::size_t limit);

// "name", "name (1)", "name (2)", ... with the number before the extension of a
// file ("photo (1).jpg").
std::string numbered_name(std::string const& name, bool is_dir, unsigned number);

// Renames `from` into `dir` under the first free numbered form of `name`, never
// replacing anything there; returns the final path. Throws std::system_error.
std::string rename_without_replacing(std::string const& from, std::string const& dir, std::string const& name,
                                     bool is_dir);

// Copies `count` bytes at `offset` of one open file to the same offset of
// another, in the kernel where it can; returns how many were copied (fewer only
// at the end of the source). Throws std::system_error.
uint64_t copy_range(int from, int to, uint64_t offset, uint64_t count);

// Reads `length` bytes at `offset` of an open file into `into`. Throws std::system_error (EIO when
// the file ends before).
void read_at(int fd, uint64_t offset, char* into, std::size_t length);

// Makes `to` share the data of `from` (a reflink) where the file system allows.
bool clone_file(int from, int to);

// file:// URL of an absolute path, each byte outside the unreserved set escaped.
std::string file_url(std::string const& path);

}  // namespace vorn::detail
