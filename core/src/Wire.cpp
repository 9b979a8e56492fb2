// The JSON forms of the records, base64 and the frames of file data. Everything read here comes
// from the other side of the network, so each reader checks shape, type and range and throws
// std::invalid_argument rather than guessing.

#include "Wire.h"

#include <boost/json.hpp>

#include <array>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace json = boost::json;

namespace {

// Converts records to Boost.JSON values and back, encodes and decodes base64, and writes and
// parses the text header in front of each run of frame data. Each record has a pair of tag_invoke
// overloads: one builds a JSON object, the other wraps the incoming value in a Reader and fills
// the record through its checked getters, so the member names of the two must agree. For frames,
// append_frame puts the output of frame_header before the raw bytes, and read_frames repeats
// read_frame_header until the body is used up. The checks in both halves fail through refuse,
// which does not return, so the code after a check can rely on it.
[[noreturn]] void refuse(std::string const& what) { throw std::invalid_argument(what); }

// An integer member of any C++ integer type, from a JSON integer (int64 or uint64) that fits
// exactly; a JSON double is refused, so no 64-bit value ever passes through one.
template <class T>
T integer_of(json::value const& value, std::string const& name) {
  // Boost.JSON's parser stores an integer as int64 whenever it fits, so 5 arrives here even when T
  // is unsigned. std::in_range compares by mathematical value: -1 is refused for uint32_t instead
  // of wrapping to 4294967295.
  if (auto const* signed_value = value.if_int64()) {
    if (!std::in_range<T>(*signed_value))
      refuse(name + ": " + std::to_string(*signed_value) + " is out of range");
    return static_cast<T>(*signed_value);
  }
  // Reached for parsed integers above the int64 maximum, and for values built in memory from
  // unsigned C++ integers, which Boost.JSON stores as uint64 however small they are.
  if (auto const* unsigned_value = value.if_uint64()) {
    if (!std::in_range<T>(*unsigned_value))
      refuse(name + ": " + std::to_string(*unsigned_value) + " is out of range");
    return static_cast<T>(*unsigned_value);
  }
  refuse(name + ": not an integer");
}

std::string string_of(json::value const& value, std::string const& name) {
  auto const* text = value.if_string();
  if (!text) refuse(name + ": not a string");
  // Copied with an explicit size, so a string holding a zero character keeps its full length.
  return std::string(text->data(), text->size());
}

// The members of one record's JSON object, named "<record>.<member>" in errors.
class Reader {
 public:
  // The Reader keeps a pointer into the given value and copies only the record name. The value
  // must outlive the Reader, and also any reference obtained from required or array.
  Reader(json::value const& in, char const* record) : _record(record) {
    _object = in.if_object();
    if (!_object) refuse(_record + ": not a JSON object");
  }

  // Absent and null are both "no value".
  json::value const* optional(char const* name) const {
    auto const* value = _object->if_contains(name);
    return value && !value->is_null() ? value : nullptr;
  }

  // A member that is present but null passes here, and the caller's type check then refuses it. So
  // null for a required integer is reported as "not an integer", not as "missing".
  json::value const& required(char const* name) const {
    auto const* value = _object->if_contains(name);
    if (!value) refuse(label(name) + ": missing");
    return *value;
  }

  template <class T>
  T integer(char const* name) const {
    return integer_of<T>(required(name), label(name));
  }

  // Only absence and null give nullopt. A value of the wrong type or out of range still throws, so
  // a malformed optional member is not mistaken for an empty one.
  template <class T>
  std::optional<T> optional_integer(char const* name) const {
    auto const* value = optional(name);
    if (!value) return std::nullopt;
    return integer_of<T>(*value, label(name));
  }

  // Integers are accepted too, since a whole number may be written without a fraction: 3 reads as
  // 3.0. This is the one numeric getter that lets a JSON double through.
  double real(char const* name) const {
    auto const& value = required(name);
    if (!value.is_number()) refuse(label(name) + ": not a number");
    return value.to_number<double>();
  }

  bool boolean(char const* name) const {
    auto const* value = required(name).if_bool();
    if (!value) refuse(label(name) + ": not true or false");
    return *value;
  }

  std::string string(char const* name) const { return string_of(required(name), label(name)); }

  std::optional<std::string> optional_string(char const* name) const {
    auto const* value = optional(name);
    if (!value) return std::nullopt;
    return string_of(*value, label(name));
  }

  json::array const& array(char const* name) const {
    auto const* value = required(name).if_array();
    if (!value) refuse(label(name) + ": not an array");
    return *value;
  }

  // One element that is not a string fails the whole list. The error names the list with "[]", as
  // in "PeerTransaction.files[]", without the element's position.
  std::vector<std::string> strings(char const* name) const {
    std::vector<std::string> out;
    auto const& items = array(name);
    out.reserve(items.size());
    for (auto const& item : items) out.push_back(string_of(item, label(name) + "[]"));
    return out;
  }

  std::string label(char const* name) const { return _record + "." + name; }

 private:
  std::string _record;
  json::object const* _object = nullptr;
};

template <class T>
json::value optional_value(std::optional<T> const& value) {
  // An empty optional becomes an explicit null, so the member stays in the object.
  // Reader::optional turns that null back into nullopt, which makes the round trip exact.
  if (!value) return nullptr;
  return json::value_from(*value);
}

json::value strings_value(std::vector<std::string> const& items) { return json::value_from(items); }

}  // namespace

namespace surface::vorn {

// Called by json::value_from, which finds it by argument-dependent lookup; moving it into the
// anonymous namespace above would hide it from that lookup. The reader below requires every member
// but status_info, so a member dropped or renamed here makes it throw.
void tag_invoke(json::value_from_tag, json::value& out, PeerTransaction const& record) {
  out = json::object{
      {"id", record.id},
      {"status", record.status},
      {"sender_id", record.sender_id},
      {"sender_device_id", record.sender_device_id},
      {"recipient_id", record.recipient_id},
      {"recipient_device_id", record.recipient_device_id},
      {"mtime", record.mtime},
      {"files", strings_value(record.files)},
      {"total_size", record.total_size},
      {"is_directory", record.is_directory},
      {"message", record.message},
      {"canceler", record.canceler},
      {"meta_id", record.meta_id},
      {"status_info", optional_value(record.status_info)},
      {"missing_file", record.missing_file},
  };
}

// Called by json::value_to. The first bad member throws, so the caller never receives a
// half-filled record. Members that are not asked for are ignored, so extra ones in the object do
// no harm.
PeerTransaction tag_invoke(json::value_to_tag<PeerTransaction>, json::value const& in) {
  Reader const read(in, "PeerTransaction");
  PeerTransaction record;
  record.id = read.integer<uint32_t>("id");
  record.status = read.integer<int32_t>("status");
  record.sender_id = read.integer<uint32_t>("sender_id");
  record.sender_device_id = read.string("sender_device_id");
  record.recipient_id = read.integer<uint32_t>("recipient_id");
  record.recipient_device_id = read.string("recipient_device_id");
  record.mtime = read.real("mtime");
  record.files = read.strings("files");
  record.total_size = read.integer<int64_t>("total_size");
  record.is_directory = read.boolean("is_directory");
  record.message = read.string("message");
  record.canceler = read.string("canceler");
  record.meta_id = read.string("meta_id");
  record.status_info = read.optional_integer<int32_t>("status_info");
  record.missing_file = read.string("missing_file");
  return record;
}

void tag_invoke(json::value_from_tag, json::value& out, LinkTransaction const& record) {
  out = json::object{
      {"id", record.id},
      {"name", record.name},
      {"mtime", record.mtime},
      {"hash", optional_value(record.hash)},
      {"link", optional_value(record.link)},
      {"click_count", record.click_count},
      {"size", record.size},
      {"status", record.status},
      {"sender_device_id", record.sender_device_id},
      {"message", record.message},
      {"meta_id", record.meta_id},
      {"screenshot", record.screenshot},
      {"status_info", optional_value(record.status_info)},
  };
}

LinkTransaction tag_invoke(json::value_to_tag<LinkTransaction>, json::value const& in) {
  Reader const read(in, "LinkTransaction");
  LinkTransaction record;
  record.id = read.integer<uint32_t>("id");
  record.name = read.string("name");
  record.mtime = read.real("mtime");
  // A hash or link that is null or absent leaves the field without a value, which differs from an
  // empty string: that is kept as a value.
  record.hash = read.optional_string("hash");
  record.link = read.optional_string("link");
  record.click_count = read.integer<uint32_t>("click_count");
  // Read as unsigned over the full 64 bits: -1 arrives as int64 and fails the range check, while
  // 18446744073709551615 arrives as uint64 and passes.
  record.size = read.integer<uint64_t>("size");
  record.status = read.integer<int32_t>("status");
  record.sender_device_id = read.string("sender_device_id");
  record.message = read.string("message");
  record.meta_id = read.string("meta_id");
  record.screenshot = read.boolean("screenshot");
  record.status_info = read.optional_integer<int32_t>("status_info");
  return record;
}

void tag_invoke(json::value_from_tag, json::value& out, User const& record) {
  out = json::object{
      {"id", record.id},
      {"status", record.status},
      {"fullname", record.fullname},
      {"handle", record.handle},
      {"meta_id", record.meta_id},
      {"swagger", record.swagger},
      {"deleted", record.deleted},
      {"ghost", record.ghost},
      {"phone_number", record.phone_number},
      {"ghost_code", record.ghost_code},
      {"ghost_profile_url", record.ghost_profile_url},
  };
}

User tag_invoke(json::value_to_tag<User>, json::value const& in) {
  Reader const read(in, "User");
  User record;
  record.id = read.integer<uint32_t>("id");
  // Here status is a JSON true or false, unlike the integer status of the two transactions; 0 or 1
  // would be refused.
  record.status = read.boolean("status");
  record.fullname = read.string("fullname");
  record.handle = read.string("handle");
  record.meta_id = read.string("meta_id");
  record.swagger = read.boolean("swagger");
  record.deleted = read.boolean("deleted");
  record.ghost = read.boolean("ghost");
  record.phone_number = read.string("phone_number");
  record.ghost_code = read.string("ghost_code");
  record.ghost_profile_url = read.string("ghost_profile_url");
  return record;
}

void tag_invoke(json::value_from_tag, json::value& out, PlainInvitation const& record) {
  out = json::object{
      {"identifier", record.identifier},
      {"ghost_code", record.ghost_code},
      {"ghost_profile_url", record.ghost_profile_url},
  };
}

PlainInvitation tag_invoke(json::value_to_tag<PlainInvitation>, json::value const& in) {
  Reader const read(in, "PlainInvitation");
  PlainInvitation record;
  record.identifier = read.string("identifier");
  record.ghost_code = read.string("ghost_code");
  record.ghost_profile_url = read.string("ghost_profile_url");
  return record;
}

}  // namespace surface::vorn

namespace pelorin::kestrums::meta {

namespace {

json::value usage_value(Account::UsageQuota const& usage) {
  return json::object{{"quota", optional_value(usage.quota)}, {"usage", usage.usage}};
}

// The name is the full path of the nested object, such as "Account.link_usage", so an error reads
// "Account.link_usage.usage: missing". The quota may be null or absent, but the usage figure must
// be there.
Account::UsageQuota usage_of(json::value const& in, char const* name) {
  Reader const read(in, name);
  Account::UsageQuota usage;
  usage.quota = read.optional_integer<uint64_t>("quota");
  usage.usage = read.integer<uint64_t>("usage");
  return usage;
}

// The nested list is built first and then moved into the object. With no referrals it is written
// as an empty array, not null, because referral_actions_of insists on an array.
json::value referral_actions_value(Account::ReferralActions const& actions) {
  json::array referrals;
  for (auto const& referral : actions.referrals)
    referrals.push_back(json::object{
        {"identifier", optional_value(referral.identifier)},
        {"method", referral.method},
        {"status", referral.status},
        {"has_logged_in", referral.has_logged_in},
    });
  return json::object{
      {"has_avatar", actions.has_avatar},
      {"facebook_posts", actions.facebook_posts},
      {"twitter_posts", actions.twitter_posts},
      {"referrals", std::move(referrals)},
  };
}

Account::ReferralActions referral_actions_of(json::value const& in) {
  Reader const read(in, "Account.referral_actions");
  Account::ReferralActions actions;
  actions.has_avatar = read.boolean("has_avatar");
  actions.facebook_posts = read.integer<uint32_t>("facebook_posts");
  actions.twitter_posts = read.integer<uint32_t>("twitter_posts");
  // Each element gets its own Reader, so an element that is not an object is refused before its
  // members are read. The order of the list is kept.
  for (auto const& item : read.array("referrals")) {
    Reader const referral(item, "Account.referral_actions.referrals[]");
    actions.referrals.push_back({
        .identifier = referral.optional_string("identifier"),
        .method = referral.integer<uint32_t>("method"),
        .status = referral.integer<uint32_t>("status"),
        .has_logged_in = referral.boolean("has_logged_in"),
    });
  }
  return actions;
}

}  // namespace

void tag_invoke(json::value_from_tag, json::value& out, Account const& record) {
  out = json::object{
      {"plan", record.plan},
      {"custom_domain", record.custom_domain},
      {"link_format", record.link_format},
      {"link_usage", usage_value(record.link_usage)},
      {"send_to_self_usage", usage_value(record.send_to_self_usage)},
      {"referral_actions", referral_actions_value(record.referral_actions)},
      {"transfer_limit", optional_value(record.transfer_limit)},
  };
}

Account tag_invoke(json::value_to_tag<Account>, json::value const& in) {
  Reader const read(in, "Account");
  Account record;
  record.plan = read.integer<uint32_t>("plan");
  record.custom_domain = read.string("custom_domain");
  record.link_format = read.string("link_format");
  // The nested value goes on unchecked by required except for its presence; the Reader inside
  // usage_of refuses it if it is null or anything else but an object.
  record.link_usage = usage_of(read.required("link_usage"), "Account.link_usage");
  record.send_to_self_usage = usage_of(read.required("send_to_self_usage"), "Account.send_to_self_usage");
  record.referral_actions = referral_actions_of(read.required("referral_actions"));
  record.transfer_limit = read.optional_integer<uint64_t>("transfer_limit");
  return record;
}

void tag_invoke(json::value_from_tag, json::value& out, AddressBookContact const& record) {
  out = json::object{{"phones", strings_value(record.phones)}, {"emails", strings_value(record.emails)}};
}

AddressBookContact tag_invoke(json::value_to_tag<AddressBookContact>, json::value const& in) {
  Reader const read(in, "AddressBookContact");
  AddressBookContact record;
  record.phones = read.strings("phones");
  record.emails = read.strings("emails");
  return record;
}

void tag_invoke(json::value_from_tag, json::value& out, Device const& record) {
  // The id travels as text made by device_id_text and is read back with parse_device_id, so the
  // two must keep agreeing on one format.
  out = json::object{
      {"id", device_id_text(record.id)},
      {"name", record.name},
      {"model", optional_value(record.model)},
      {"os", optional_value(record.os)},
  };
}

Device tag_invoke(json::value_to_tag<Device>, json::value const& in) {
  Reader const read(in, "Device");
  Device record;
  auto const id = parse_device_id(read.string("id"));
  // Two different failures are told apart: a missing or non-string id has already thrown in
  // read.string, and text that does not parse is refused here, before the result is dereferenced.
  if (!id) refuse("Device.id: not a device id");
  record.id = *id;
  record.name = read.string("name");
  record.model = read.optional_string("model");
  record.os = read.optional_string("os");
  return record;
}

void tag_invoke(json::value_from_tag, json::value& out, ExternalAccount const& record) {
  out = json::object{{"id", record.id}, {"type", record.type}};
}

ExternalAccount tag_invoke(json::value_to_tag<ExternalAccount>, json::value const& in) {
  Reader const read(in, "ExternalAccount");
  ExternalAccount record;
  record.id = read.string("id");
  record.type = read.string("type");
  return record;
}

}  // namespace pelorin::kestrums::meta

namespace vorn::wire {

namespace {

// A character's position is its 6-bit value: 'A' is 0 and '/' is 63. kValues is derived from this
// string, so encoder and decoder cannot drift apart.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each base64 character, -1 for any other byte.
constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> values{};
  values.fill(-1);
  // The loop stops at 64 to leave out the string's terminating zero. The cast to unsigned char
  // keeps the index from going negative where char is signed.
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}();

// The longest header a frame can have: three 20-digit numbers, a digest and their separators.
constexpr std::size_t kLongestFrameHeader = 3 * 20 + 64 + 4;

// Accepts digits alone: no sign, no spaces and no empty text. Leading zeros are allowed. The name
// serves only the error message.
template <class T>
T decimal(std::string_view text, char const* name) {
  if (text.empty()) refuse(std::string("a frame's ") + name + " is empty");
  T value = 0;
  for (char const c : text) {
    if (c < '0' || c > '9') refuse(std::string("a frame's ") + name + " is not a decimal number");
    auto const digit = static_cast<T>(c - '0');
    // Tests before multiplying, so the value never overflows. For uint64_t, 1844674407370955161
    // followed by 5 gives exactly the maximum and passes; followed by 6, the limit drops to
    // 1844674407370955160 and the number is refused.
    if (value > (std::numeric_limits<T>::max() - digit) / 10)
      refuse(std::string("a frame's ") + name + " is out of range");
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

// Checks the form alone, 64 lower-case hexadecimal digits; it computes no hash. Upper case is
// refused, so a digest has one spelling.
bool is_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char const c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups of three bytes, four characters each: 0 bytes need 0 characters, 3
  // need 4, and 4 need 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto const byte = [&](std::size_t at) {
    // Without the step through unsigned char, a byte such as 0xff could be sign-extended and
    // overwrite the other bytes of its group.
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number, cut into four 6-bit indexes from the top. "Man" is
    // 0x4d616e, giving 19, 22, 5 and 46, which is "TWFu".
    uint32_t const group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += kAlphabet[group >> 6 & 63];
    out += kAlphabet[group & 63];
  }
  auto const left = bytes.size() - i;
  if (left > 0) {
    // One or two bytes remain, and the missing ones count as zero. "M" gives 0x4d0000 and "TQ==",
    // while "Ma" gives 0x4d6100 and "TWE=". The decoder relies on these zero bits.
    uint32_t const group = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += left == 2 ? kAlphabet[group >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// Strict inverse of base64_encode: padding is required, and line breaks or spaces are refused.
// Empty text decodes to an empty string.
std::string base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) refuse("base64: the length is not a multiple of 4");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool const last = i + 4 == text.size();
    // Padding is recognised only in the last group of four. An '=' in an earlier group, or in the
    // first two places of the last, goes through the table lookup and is refused as outside the
    // alphabet.
    std::size_t const padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    // A count of 1 must come from the final character. In "TQ=A" it comes from the third, with
    // data after it, so the text is refused.
    if (padding == 1 && text[i + 2] == '=') refuse("base64: misplaced padding");
    uint32_t group = 0;
    for (std::size_t j = 0; j < 4 - padding; ++j) {
      auto const value = kValues[static_cast<unsigned char>(text[i + j])];
      if (value < 0) refuse("base64: a character outside the alphabet");
      // The four characters land at shifts 18, 12, 6 and 0. "TWE=" gives 0x4d6100, whose low byte
      // is zero; "TWF=" gives 0x4d6140, and its leftover 0x40 makes the next check refuse it.
      group |= static_cast<uint32_t>(value) << (18 - 6 * j);
    }
    // Bits the padding drops must be zero: one text per byte string.
    if ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0))
      refuse("base64: stray bits before the padding");
    // A group yields three bytes less its padding, so the zero bytes that stand in for '=' never
    // reach the output.
    out += static_cast<char>(group >> 16 & 0xff);
    if (padding < 2) out += static_cast<char>(group >> 8 & 0xff);
    if (padding < 1) out += static_cast<char>(group & 0xff);
  }
  return out;
}

// Builds "index offset length digest" and a newline, separated by single spaces, just as
// read_frame_header expects. A 5-byte frame at the start of entry 0 without a digest gives "0 0 5
// -". A negative index is refused because the parser accepts no sign.
std::string frame_header(int64_t index, uint64_t offset, uint64_t length, std::string_view sha256) {
  if (index < 0) refuse("a frame's entry index is negative");
  if (!sha256.empty() && !is_digest(sha256))
    refuse("a frame's digest is not 64 lower-case hexadecimal digits");
  std::string header = std::to_string(index);
  header += ' ';
  header += std::to_string(offset);
  header += ' ';
  header += std::to_string(length);
  header += ' ';
  // The dash holds the place of an absent digest, so there are always four fields.
  header += sha256.empty() ? std::string_view("-") : sha256;
  header += '\n';
  return header;
}

// Nothing separates or ends the data; the length in the header is its only boundary, so the data
// may itself contain newlines. The view must not point into body, since appending the header may
// reallocate it. If the header is refused, body is left as it was.
void append_frame(std::string& body, int64_t index, uint64_t offset, std::string_view data,
                  std::string_view sha256) {
  body += frame_header(index, offset, data.size(), sha256);
  body += data;
}

// Returns the header's size including its newline, which is also where the data starts. Zero means
// more bytes are needed, and it occurs only when whole is false, that is, when body may still
// grow. If this throws, header may already be partly overwritten.
std::size_t read_frame_header(std::string_view body, bool whole, FrameHeader& header) {
  // The search is bounded, so a long body without a newline is not scanned to its end.
  auto const newline = body.substr(0, kLongestFrameHeader + 1).find('\n');
  if (newline == std::string_view::npos) {
    // The limit is 128, so a partial body of up to 128 bytes without a newline asks for more, and
    // one of 129 is refused. This bounds how much a caller has to buffer while waiting for a
    // header.
    if (!whole && body.size() <= kLongestFrameHeader) return 0;
    refuse("a frame header is incomplete or too long");
  }
  auto line = body.substr(0, newline);
  std::array<std::string_view, 4> fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto const space = line.find(' ');
    // The first three fields must be followed by a space and the fourth must not. "1 2 3" fails at
    // the third field, "1 2 3 - x" at the fourth. A doubled space yields an empty field, which
    // decimal or is_digest refuses.
    if ((space == std::string_view::npos) != (i == fields.size() - 1))
      refuse("a frame header is not four fields");
    fields[i] = line.substr(0, space);
    line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
  }
  header.index = decimal<int64_t>(fields[0], "entry index");
  header.offset = decimal<uint64_t>(fields[1], "offset");
  header.length = decimal<uint64_t>(fields[2], "length");
  // A caller may reuse the same header, so a digest from an earlier frame must not survive when
  // this one has only a dash.
  header.sha256.clear();
  if (fields[3] != "-") {
    if (!is_digest(fields[3])) refuse("a frame's digest is not 64 lower-case hexadecimal digits");
    header.sha256 = fields[3];
  }
  // Written as a subtraction because offset + length could wrap around. After this check the end
  // of the frame can be computed in 64 bits.
  if (header.offset > std::numeric_limits<uint64_t>::max() - header.length)
    refuse("a frame ends beyond any file");
  return newline + 1;
}

// Splits a complete body into its frames, in order. An empty body gives an empty list, and one bad
// frame makes the whole call throw. Digests are handed on with their frames, not compared with the
// data here.
std::vector<Frame> read_frames(std::string_view body, std::size_t most_frames) {
  std::vector<Frame> frames;
  while (!body.empty()) {
    // Checked while bytes remain, before the next header is parsed: with a limit of 2, a body of
    // exactly two frames passes and anything after them is refused.
    if (frames.size() == most_frames) refuse("more than " + std::to_string(most_frames) + " frames");
    FrameHeader header;
    // With whole set to true the result is never 0, so each pass removes at least one byte and the
    // loop ends even for frames of length 0.
    body.remove_prefix(read_frame_header(body, true, header));
    // Comes before the casts below: once length is no greater than body.size(), it fits
    // std::size_t and narrowing loses nothing. It also keeps remove_prefix within the view, which
    // that call requires.
    if (header.length > body.size()) refuse("a frame's data goes beyond the body");
    Frame frame;
    frame.index = header.index;
    frame.offset = header.offset;
    frame.sha256 = std::move(header.sha256);
    frame.data = body.substr(0, static_cast<std::size_t>(header.length));
    body.remove_prefix(static_cast<std::size_t>(header.length));
    frames.push_back(frame);
  }
  return frames;
}

}  // namespace vorn::wire
