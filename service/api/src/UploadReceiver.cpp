// Uploads' bodies handed to their receipts piece by piece, on the uploads' threads.

#include "UploadReceiver.h"

#include "HostedMover.h"

#include <vesk/log.h>
#include <vorn/status.h>

#include <boost/asio/post.hpp>

namespace vorn::service::hosting {

using namespace vorn::detail;

UploadReceiver::UploadReceiver(boost::asio::thread_pool& threads,
                               std::function<Response(UploadTaker const&)> answer, std::string_view body)
    : _body(body) {
  // The task uses `this`, so the receiver must outlive it; the destructor waits for `_done` to
  // ensure that.
  boost::asio::post(threads, [this, answer = std::move(answer)] {
    UploadTaker const take = [this](vorn_State& state, uint32_t id) { return take_body(state, id); };
    Response answered;
    try {
      // Abandoned is not a std::exception, so it has its own handler, which leaves the answer
      // empty.
      answered = answer(take);
    } catch (Abandoned const&) {
    } catch (std::exception const& error) {
      VESK_ERR(service_component, "an upload failed: %s", error.what());
      answered = json_answer(500, {{"status", vorn::status::internal_error}});
    }
    std::lock_guard lock(_mutex);
    _answer = std::move(answered);
    _done = true;
    // Notified while the lock is held: once it is released, a waiting destructor may finish and
    // take `_wake` with it.
    _wake.notify_all();
  });
}

UploadReceiver::~UploadReceiver() {
  std::unique_lock lock(_mutex);
  _abandoned = true;
  _wake.notify_all();
  _wake.wait(lock, [this] { return _done; });
}

void UploadReceiver::arrived(std::size_t available) {
  std::lock_guard lock(_mutex);
  _available = available;
  // Smaller arrivals do not wake the worker, which sleeps until a full piece is there.
  if (_available >= _wanted) _wake.notify_all();
}
Response UploadReceiver::finish() {
  std::unique_lock lock(_mutex);
  _available = _body.size();
  _whole = true;
  _wake.notify_all();
  _wake.wait(lock, [this] { return _done; });
  // The answer is moved out, so this is to be called once.
  return std::move(_answer);
}

boost::json::object UploadReceiver::take_body(vorn_State& state, uint32_t id) {
  UploadReceipt receipt(state, id);
  std::size_t taken = 0;
  for (;;) {
    std::size_t available = 0;
    bool whole = false;
    {
      std::unique_lock lock(_mutex);
      _wanted = taken + piece_bytes;
      _wake.wait(lock, [&] { return _abandoned || _whole || _available >= _wanted; });
      // A body already whole is still stored, even if the receiver is being destroyed.
      if (_abandoned && !_whole) throw Abandoned{};
      available = _available;
      whole = _whole;
    }
    // Runs without the lock, so arrived() is not held up by storage. The receipt gets the body
    // from its start each time, not just the new bytes.
    receipt.take(_body.substr(0, available), whole);
    taken = available;
    if (whole) return receipt.finish();
  }
}

}  // namespace vorn::service::hosting
