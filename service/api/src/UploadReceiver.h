#pragma once

// An upload's body stored as the transport reads it, on a pool of threads of its own.

#include "Hosting.h"
#include "Service.h"

#include <vorn/service.h>

#include <boost/asio/thread_pool.hpp>
#include <boost/json/object.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace vorn::service::hosting {

// An upload's body taken as it arrives (UploadReceiver), in place of the request's whole body:
// given the device's state and the transfer, the step's answer.
using UploadTaker = std::function<boost::json::object(vorn_State&, uint32_t)>;

// The threads that store the uploads' bodies as they arrive, shared by every upload of the service:
// an upload beyond them waits for one while its body is read.
constexpr std::size_t upload_threads = 32;

// The body of an upload request handed to an UploadReceipt as the transport reads it. The request
// is answered on a thread of the uploads' pool, as a whole request would be (the session found, the
// lease renewed), and that thread feeds the receipt the body's bytes in pieces of at least
// `piece_bytes` as they arrive, while the transport reads on. The transport writes only past what
// it has said arrived; the thread reads only what it was told of.
class UploadReceiver final : public BodyReceiver {
 public:
  // `answer`: the request's answer, given what takes its body.
  UploadReceiver(boost::asio::thread_pool& threads, std::function<Response(UploadTaker const&)> answer,
                 std::string_view body);
  ~UploadReceiver() override;
  UploadReceiver(UploadReceiver const&) = delete;
  UploadReceiver& operator=(UploadReceiver const&) = delete;

  void arrived(std::size_t available) override;
  Response finish() override;

 private:
  // What ends the worker's answer when the body will not come whole.
  struct Abandoned {};
  // Large enough for a piece's digest to be taken alongside its write (write_digested).
  static constexpr std::size_t piece_bytes = 1 << 20;

  boost::json::object take_body(vorn_State& state, uint32_t id);

  std::string_view const _body;
  std::mutex _mutex;
  std::condition_variable _wake;
  std::size_t _available = 0;  // mutex
  std::size_t _wanted = 0;     // mutex: what wakes the worker
  bool _whole = false;         // mutex
  bool _abandoned = false;     // mutex
  bool _done = false;          // mutex: the answer is in
  Response _answer;            // mutex
};

}  // namespace vorn::service::hosting
