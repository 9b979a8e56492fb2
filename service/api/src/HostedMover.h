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

#include <memory>
#include <optional>

#include <string>
#include <string_view>
#include <vector>

namespace vorn::detail {

// What the device has to do after a poll: "uploads" and "downloads" (transfer ids), and "clean"
// (the temporaries of transfers that ended unfinished: id, meta_id, download_dir, tops).
boost::json::object hosted_work(vorn_State& state);

// `direct`: the entries to read for the recipient in a direct round under way.
boost::json::object hosted_upload_plan(vorn_State& state, uint32_t id, bool direct = false);
// One upload request's body of frames, taken as it arrives: each frame's header is checked against
// the step's plan before any of its data is written (an entry not due, data past what the service
// confirmed or past the entry's size are refused), its data is written into the payload at its
// offset and taken into the file's digest piece by piece (bytes already recorded are skipped), and
// once the body is whole each completed file is checked against its digest and the step recorded.
// One at a time per device (another is refused with -5 while one is alive), made, fed and finished
// on one thread; it holds the device state's work lock and a database connection only while it
// works, never while it waits for the body. Dropped unfinished, it records nothing: the bytes
// written past the recorded offset are dropped by the store when the step is sent again.
class UploadReceipt {
 public:
  // Throws Failure.
  UploadReceipt(vorn_State& state, uint32_t id);
  ~UploadReceipt();
  UploadReceipt(UploadReceipt const&) = delete;
  UploadReceipt& operator=(UploadReceipt const&) = delete;

  // Takes the body as far as it has arrived (`body`, from its first byte; `whole`: all of it)
  // from where the last call stopped. Throws std::invalid_argument on a malformed body and Failure
  // on a frame the plan refuses; the receipt is then only to be dropped.
  void take(std::string_view body, bool whole);
  // After take() had the whole body: the step recorded, the answer (with the next step's plan).
  // Throws Failure.
  boost::json::object finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// A whole upload body: an UploadReceipt given all of it at once.
boost::json::object hosted_upload(vorn_State& state, uint32_t id, std::string_view body);
// With `round`: the plan of a direct round under way (-5 once it is not), taken straight from the
// sender; its record then counts as sent as well (DirectBroker.h).
boost::json::object hosted_download_plan(vorn_State& state, uint32_t id,
                                         std::optional<int64_t> round = std::nullopt);
// The asked ranges of the payloads ("entries": idx, offset, length), as frames.
std::string hosted_download(vorn_State& state, uint32_t id, boost::json::object const& in);
boost::json::object hosted_download_record(vorn_State& state, uint32_t id, boost::json::object const& in,
                                           std::optional<int64_t> round = std::nullopt);
boost::json::object hosted_download_finish(vorn_State& state, uint32_t id);
boost::json::object hosted_failed(vorn_State& state, uint32_t id, std::string const& why,
                                  bool source_missing);
boost::json::object hosted_temporaries_cleaned(vorn_State& state, uint32_t id);

}  // namespace vorn::detail
