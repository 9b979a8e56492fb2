#pragma once

// The steps of moving a transfer's data, as the service records them: what the next step of a side
// is (its plan), and what a step moved. The embedded state plans, copies and records in one pass
// (Mover.cpp); with the network service the device copies and the service's state for it plans
// and records (HostedMover.cpp, RemoteMover.cpp).

#include "Files.h"
#include "Payloads.h"
#include "Transfers.h"

#include <optional>
#include <string>
#include <vector>

namespace vorn::detail {

// The bytes one upload or download request of the network mode carries at most.
inline constexpr uint64_t network_step = 8 * 1024 * 1024;

struct Work {
  vorn_State& state;
  Connection& connection;
  Session const& session;
  std::string device_id;
  uint64_t chunk;
  bool link_delivery;
  bool clone = true;  // whether sharing data (a reflink) may work on this file system
};

// The entries a step reads at most, in index order from a cursor: entries before the cursor are done.
inline constexpr int batch_limit = 256;

// The transfers a device has data of to move now: (true for an upload, the id), in id order.
// `now`: service time.
std::vector<std::pair<bool, uint32_t>> transfers_to_move(Connection& connection, uint32_t user,
                                                         std::string const& device_id, double now);

// Opens a source for reading without ever blocking or following a link put in its place; nullopt
// with the reason when it is not the regular file that was sent.
std::optional<std::string> open_source(Fd& in, std::string const& source, uint64_t size, int64_t mtime);
// Whether the sender's copy of a source that stopped it is gone.
bool source_gone(std::string const& source);

// The relative path made safe again: it comes from the service's records.
std::string safe_path(std::string const& path);

struct UploadItem {
  int64_t index;
  std::string path, source;
  uint64_t size, offset;
  int64_t mtime;
  bool direct = false;  // some of it went straight to the recipient: the service lacks its start
};

struct UploadPlan {
  enum class Next { nothing, done, copy };
  Next next = Next::nothing;  // nothing: not for this state to copy now; done: all of it is in the service
  int kind = 0;
  int32_t status = 0;
  std::string meta_id;
  bool ghost = false;
  uint32_t recipient = 0;
  std::string receiver_owner;
  std::vector<UploadItem> items;  // with copy: the entries still to copy, from the cursor
};

// The sending side's next step: claims the transfer when its worker has gone, moves a new one on,
// and finishes it when nothing is left to copy. `direct`: the entries the sender reads for the
// recipient in a direct round under way (none without one; and none to copy while one is).
UploadPlan plan_upload(Work& work, uint32_t id, bool direct = false);

struct Copied {
  int64_t index;
  uint64_t uploaded;
  uint64_t bytes;
  std::string sha256;  // of the whole file, when the step completed it and the digest is known
};

// Records a step's copies in one transaction: false when the transfer left this state meanwhile
// (the clean-up removes the copy).
bool record_upload(Work& work, uint32_t id, UploadPlan& plan, std::vector<Copied> const& copied,
                   uint64_t bytes);
// After a recorded step: moves the cursor past the entries now complete and finishes the transfer
// when the batch was its last.
void advance_upload(Work& work, uint32_t id, UploadPlan const& plan, std::vector<Copied> const& copied);
// A copy stopped by its source; `source_missing` tells the sender which file to look for.
void fail_upload(Work& work, uint32_t id, std::string const& why, bool source_missing);
void fail_transfer(Work& work, uint32_t id, std::string const& why);

struct DownloadItem {
  int64_t index, top;
  std::string path;   // of the data in the payload store
  std::string place;  // inside the top-level item's temporary
  bool is_dir;
  uint64_t size, uploaded, offset;
  std::string sha256;  // of the whole file, once the service has all of it and its digest
};

struct DownloadTop {
  int64_t index;
  std::string name;
  bool is_dir;
  int delivered;
};

struct DownloadPlan {
  enum class Next { nothing, wait, finish, copy };
  Next next = Next::nothing;  // wait: the first entry is not in the service yet
  int32_t status = 0;
  std::string meta_id;
  std::string download_dir;
  std::vector<DownloadItem> items;  // with copy
  std::vector<DownloadTop> tops;    // with finish: the top-level items to place
};

// The receiving side's next step. `by_link`: a file still being copied into the service waits until
// it is whole (it will be handed over by a link); otherwise it is taken as it comes. `direct`: taken
// straight from the sender, which has all of it.
DownloadPlan plan_download(Work& work, uint32_t id, bool by_link, bool direct = false);

struct Written {
  int64_t index;
  uint64_t downloaded;
  bool delivered;
  int64_t bytes;       // what the transfer's count moves by
  std::string sha256;  // received straight from the sender: the whole file's, once it is complete
};

// Records a step's writes: false when the transfer left this state meanwhile. `direct`: received
// straight from the sender, which counts as sent as well.
bool record_download(Work& work, uint32_t id, std::vector<Written> const& written, bool direct = false);
void advance_download(Work& work, uint32_t id, DownloadPlan const& plan, std::vector<Written> const& written);
// Every top-level item placed: the transfer is finished.
void finish_download(Work& work, uint32_t id, std::vector<DownloadTop> const& tops);

// Where an entry is written while it is received, and the mode a placed item gets.
std::string download_target(DownloadPlan const& plan, DownloadItem const& item);
// Places a received top-level item under its name (" (1)" and on, never replacing anything);
// throws std::system_error.
void place_top(std::string const& download_dir, std::string const& meta_id, DownloadTop const& top);

}  // namespace vorn::detail
