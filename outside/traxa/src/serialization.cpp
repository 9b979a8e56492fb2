/*
 * Fills transfer records from a serializer. The derived constructors first hand the input to
 * Transaction for the shared keys, then fetch their required keys in the initializer list and the
 * optional ones in the body, once the member defaults are set.
 */
#include <traxa/LinkTransaction.h>
#include <traxa/PeerTransaction.h>

#include <vesk/serialization.h>

#include <optional>

namespace pelorin::kestrums {

namespace {

// An absent key leaves out untouched, so a link record without "click_count" keeps its default 0.
template <typename T>
void read_optional(vesk::serialization::SerializerIn& in, std::string const& key, T& out) {
  if (auto value = in.get<std::optional<T>>(key)) out = *value;
}

}  // namespace

Transaction::Transaction(vesk::serialization::SerializerIn& in)
    : id(in.get<std::string>("id")), status(in.get<int32_t>("status")) {
  read_optional(in, "mtime", mtime);
}

PeerTransaction::PeerTransaction(vesk::serialization::SerializerIn& in)
    : Transaction(in),
      sender_id(in.get<std::string>("sender_id")),
      recipient_id(in.get<std::string>("recipient_id")),
      files(in.get<std::vector<std::string>>("files")) {
  read_optional(in, "sender_device_id", sender_device_id);
  read_optional(in, "recipient_device_id", recipient_device_id);
  // T is deduced from the member, so changing the field's type also changes the type asked of the
  // serializer.
  read_optional(in, "total_size", total_size);
  read_optional(in, "is_directory", is_directory);
  read_optional(in, "message", message);
}

LinkTransaction::LinkTransaction(vesk::serialization::SerializerIn& in)
    : Transaction(in), name(in.get<std::string>("name")), share_link(in.get<std::string>("share_link")) {
  read_optional(in, "hash", hash);
  read_optional(in, "click_count", click_count);
  read_optional(in, "size", size);
  read_optional(in, "message", message);
  read_optional(in, "screenshot", screenshot);
}

}  // namespace pelorin::kestrums
