#pragma once

#include "Service.h"

#include <traxa/Transaction.h>

#include <string>
#include <vector>

namespace vorn::detail {

using Status = pelorin::kestrums::Transaction::Status;

enum TransferKind : int {
  peer_kind = 0,
  link_kind = 1,
};

// Bits of transfers.cleaned.
enum Cleaned : int {
  blob_cleaned = 1,
  temporaries_cleaned = 2,
};

inline constexpr std::size_t message_limit = 64 * 1024;
inline constexpr std::size_t file_limit = 100000;  // files of one send; folders are not counted

struct Entry {
  std::string path;  // sanitized components joined by "/"; the first is the top-level name
  bool is_dir = false;
  uint64_t size = 0;
  std::string source;  // where the sender reads it
  int64_t mtime = 0;   // of the source, in nanoseconds, to notice a change
};

struct Manifest {
  std::vector<std::string> names;  // top-level names, unique
  std::vector<Entry> entries;
  uint64_t total = 0;
  bool has_dir = false;
};

// The files and folders to send, walked now, so the record has its size at once
// and later changes of the sources are noticed. Throws Failure.
Manifest build_manifest(std::vector<std::string> const& files);
void insert_entries(Connection& connection, uint32_t id, Manifest const& manifest);

struct Recipient {
  uint32_t id = 0;
  std::string text;    // an e-mail address or phone number, when no id
  std::string device;  // one device of the signed-in user
};

// A transfer of files walked already (here, or by a device of a hosted state); its id. Throws Failure.
uint32_t send(vorn_State& state, Recipient const& recipient, Manifest const& manifest,
              std::string const& message);
// A link of files walked already; its id. Throws Failure.
uint32_t create_link(vorn_State& state, Manifest const& manifest, std::string const& message,
                     bool screenshot);

// A list of names in one text column: each as "<byte count>:<bytes>".
std::string encode_names(std::vector<std::string> const& names);
std::vector<std::string> decode_names(std::string const& text);

// The temporary name of one top-level item of a transfer being received.
std::string temporary_path(std::string const& download_dir, std::string const& meta_id, int64_t top_index);

// The URL of a link as the viewer's service hands it out: its page on the network service, or in
// the embedded service a file:// URL of its stored copy (the file itself, or the folder of several).
std::string link_url(Viewer const& viewer, std::string const& meta_id, std::vector<std::string> const& names,
                     std::string const& hash);
// The random bytes of a network link's id (its hash), the key of its page: 128 bits.
inline constexpr std::size_t web_link_id_bytes = 16;
// Counts one finished download of a finished link and tells its owner; false when the link is not
// (or no longer) finished. Its own write transaction.
bool count_click(Connection& connection, uint32_t id, double now);

// Sets a transfer's status (and status info when given), tells both ends.
// Inside a write transaction.
void set_status(Connection& connection, uint32_t id, int32_t status, std::optional<int32_t> status_info,
                double now);
// Moves a transfer from status `from` to `to` and tells both ends; false, writing nothing, when
// its status is no longer `from` (a pause or cancel landed since it was read). Inside a write
// transaction.
bool move_status(Connection& connection, uint32_t id, int32_t from, int32_t to, double now);
void emit_transfer(Connection& connection, uint32_t id, double now);

// A query for one column (`path` as sent, or `source`) of the first file of a transfer not yet
// wholly copied into the service; `transfer` is "?" or, inside a query over transfers,
// "transfers.id". Files are copied in their order and each step commits what it copied before
// it stops, so after a failed copy this is the file the copy stopped at.
std::string first_uncopied_entry(char const* column, char const* transfer);

// Removes what a transfer that ended left behind: its payload (blob) and, on the
// receiving device, the temporaries. True when some of it could not be removed
// here, and a later poll tries again.
bool clean_up_ended(vorn_State& state, Connection& connection);

}  // namespace vorn::detail
