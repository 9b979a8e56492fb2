// Arbitrary lines against the JSON reader and the decoder of server messages. A line either
// decodes or fails with one of the errors the client handles; nothing else may happen, and a
// termination order from an unverified source never reaches the terminator.
//
// The first byte also picks a known type that is forced into the object read from the rest, so
// that every record's reader sees hostile members, not only the dispatch.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/any.hpp>

#include <vesk/json.h>
#include <vesk/log.h>
#include <vesk/serialization.h>

#include <zelkor/ProcessTermination.h>

#include "Decoder.h"

namespace zelkor = pelorin::kestrums::zelkor;

namespace {

constexpr long long known_types[] = {-666, 0, 6, 7, 8, 9, 10, 11, 12, 13, 14, 41, 42, 128, 208, 217, 666};

bool pinned_order_pending = false;

template <typename Decode>
void expect_handled_failure(Decode&& decode) {
  try {
    decode();
  } catch (vesk::Exception const&) {
    // json::ParseError, serialization::Error, an unknown type, a refused termination order.
  } catch (boost::bad_any_cast const&) {
  } catch (std::out_of_range const&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vesk::log::configure("*=off");
  zelkor::set_process_terminator([] {
    if (!pinned_order_pending) std::abort();
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string_view const line(reinterpret_cast<char const*>(data), size);
  expect_handled_failure([&] { zelkor::notification_from_line(line, zelkor::Origin::unverified); });

  // The reader as the probe uses it, on a stream, and the decoder on whatever object it gave.
  expect_handled_failure([&] {
    std::istringstream stream{std::string(line)};
    boost::any value = vesk::json::read(stream);
    zelkor::notification_from_dict(boost::any_cast<vesk::json::Object const&>(value),
                                   zelkor::Origin::unverified);
  });

  if (size == 0) return 0;
  expect_handled_failure([&] {
    boost::any value = vesk::json::read(line.substr(1));
    auto object = boost::any_cast<vesk::json::Object>(value);
    auto const type = known_types[data[0] % std::size(known_types)];
    object["notification_type"] = type;
    pinned_order_pending = (data[0] & 0x80) != 0;
    auto const origin = pinned_order_pending ? zelkor::Origin::pinned_server : zelkor::Origin::unverified;
    zelkor::notification_from_dict(object, origin);
  });
  pinned_order_pending = false;
  return 0;
}
