// Writes that take the file's digest as they go.

#include "Crypto.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <thread>

namespace vorn::detail {

namespace {

// A piece at least this large has its digest taken alongside its write.
constexpr std::size_t parallel_digest_bytes = 1 << 20;

// The threads that take the digests of large pieces beside their writes, shared by every upload of
// the process: as many as there are cores, however many uploads run.
boost::asio::thread_pool& digest_threads() {
  static boost::asio::thread_pool threads(std::max(2u, std::thread::hardware_concurrency()));
  return threads;
}

}  // namespace

int write_digested(int fd, uint64_t offset, std::string_view data, RunningDigests& digests,
                   RunningDigests::Key file) {
  std::promise<void> digesting;
  std::future<void> digested;
  if (data.size() >= parallel_digest_bytes) {
    digested = digesting.get_future();
    boost::asio::post(digest_threads(), [&digesting, &digests, file, offset, data] {
      try {
        digests.add(file, offset, data);
        digesting.set_value();
      } catch (...) {
        digesting.set_exception(std::current_exception());
      }
    });
  } else {
    digests.add(file, offset, data);
  }
  int failed = 0;
  for (std::string_view rest = data; !rest.empty();) {
    ssize_t const put =
        ::pwrite(fd, rest.data(), rest.size(), static_cast<off_t>(offset + (data.size() - rest.size())));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      failed = put < 0 ? errno : ENOSPC;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
  if (digested.valid()) digested.get();
  // A digest never runs past what the file holds.
  if (failed != 0) digests.forget(file);
  return failed;
}

}  // namespace vorn::detail
