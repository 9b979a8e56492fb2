#pragma once

// The service's side of moving data for a device on another machine: the device asks what to copy
// next, sends or fetches the bytes in frames (Wire.h), and tells what it wrote; the service's state
// for the device plans and records each step as the embedded state does (MoverSteps.h). Every call
// checks that the transfer is this device's to move: the sender's device for an upload, the
// accepting device for a download.

#include "Crypto.h"
#include "Service.h"
#include "Wire.h"

#include <boost/json/object.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace vorn::detail {

// The bytes one upload or download request carries at most.
inline constexpr uint64_t network_step = 8 * 1024 * 1024;

// Writes `data` at `offset` of the file open as `fd` while another thread adds it to the file's
// running digest (the two take about as long; small pieces on this thread). The errno of a failed
// write, when the digest forgets the file; 0 once all of it is written.
int write_digested(int fd, uint64_t offset, std::string_view data, RunningDigests& digests, RunningDigests::Key file);

// What the device has to do after a poll: "uploads" and "downloads" (transfer ids), and "clean"
// (the temporaries of transfers that ended unfinished: id, meta_id, download_dir, tops).
boost::json::object hosted_work(vorn_State& state);

boost::json::object hosted_upload_plan(vorn_State& state, uint32_t id);
// Writes the frames into the payloads at their offsets (bytes already recorded are skipped), checks
// each completed file against its digest, and records the step. Throws Failure.
boost::json::object hosted_upload(vorn_State& state, uint32_t id, std::vector<wire::Frame> const& frames);
boost::json::object hosted_download_plan(vorn_State& state, uint32_t id);
// The asked ranges of the payloads ("entries": idx, offset, length), as frames.
std::string hosted_download(vorn_State& state, uint32_t id, boost::json::object const& in);
boost::json::object hosted_download_record(vorn_State& state, uint32_t id, boost::json::object const& in);
boost::json::object hosted_download_finish(vorn_State& state, uint32_t id);
boost::json::object hosted_failed(vorn_State& state, uint32_t id, std::string const& why, bool source_missing);
boost::json::object hosted_temporaries_cleaned(vorn_State& state, uint32_t id);

}  // namespace vorn::detail
