#pragma once

// What crosses the network between a state in network mode and the service: the records of the
// core interface as JSON objects (boost::json::value_from / value_to find these overloads), and
// the framed bodies that carry file data.

#include <volune/Account.h>
#include <volune/AddressBookContact.h>
#include <volune/Device.h>
#include <volune/ExternalAccount.h>
#include <vorn/records.h>

#include <boost/json/conversion.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A value of the wrong shape (a missing member, a wrong type, a number out of range) throws
// std::invalid_argument from value_to.
namespace surface::vorn {
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, PeerTransaction const& record);
PeerTransaction tag_invoke(boost::json::value_to_tag<PeerTransaction>, boost::json::value const& in);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, LinkTransaction const& record);
LinkTransaction tag_invoke(boost::json::value_to_tag<LinkTransaction>, boost::json::value const& in);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, User const& record);
User tag_invoke(boost::json::value_to_tag<User>, boost::json::value const& in);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, PlainInvitation const& record);
PlainInvitation tag_invoke(boost::json::value_to_tag<PlainInvitation>, boost::json::value const& in);
}  // namespace surface::vorn

namespace pelorin::kestrums::meta {
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, Account const& record);
Account tag_invoke(boost::json::value_to_tag<Account>, boost::json::value const& in);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, AddressBookContact const& record);
AddressBookContact tag_invoke(boost::json::value_to_tag<AddressBookContact>, boost::json::value const& in);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, Device const& record);
Device tag_invoke(boost::json::value_to_tag<Device>, boost::json::value const& in);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, ExternalAccount const& record);
ExternalAccount tag_invoke(boost::json::value_to_tag<ExternalAccount>, boost::json::value const& in);
}  // namespace pelorin::kestrums::meta

namespace vorn::wire {

// Bytes (an avatar, a report's file) inside JSON: standard base64 with padding. decode throws
// std::invalid_argument on anything else.
std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);

// A body of file data: frames one after another, each a header line
// "<entry index> <offset> <length> <sha256 hex, or ->\n" followed by exactly <length> bytes. The
// digest is of the whole file, given with the frame that ends it.
struct Frame {
  int64_t index = 0;
  uint64_t offset = 0;
  std::string sha256;     // "" when none
  std::string_view data;  // into the body read
};

// The header of a frame of `length` bytes, which follow it.
std::string frame_header(int64_t index, uint64_t offset, uint64_t length, std::string_view sha256 = {});
void append_frame(std::string& body, int64_t index, uint64_t offset, std::string_view data,
                  std::string_view sha256 = {});
// A frame's header line at the start of `body` (the body as far as it has arrived; `whole`: all
// of it): the bytes it takes, 0 when more must arrive first. Throws std::invalid_argument as
// read_frames does for a malformed header.
struct FrameHeader {
  int64_t index = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string sha256;  // "" when none
};
std::size_t read_frame_header(std::string_view body, bool whole, FrameHeader& header);
// The frames of a body, in order. Throws std::invalid_argument on a malformed body: a header that
// is not four fields of the forms above, a negative or non-decimal number, a length beyond the end,
// more than `most_frames` frames, or bytes after the last frame.
std::vector<Frame> read_frames(std::string_view body, std::size_t most_frames);

}  // namespace vorn::wire
