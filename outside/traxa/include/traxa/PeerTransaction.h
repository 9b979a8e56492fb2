#pragma once

#include <traxa/Transaction.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::kestrums {

// A transfer from one user to another (or to one of the sender's devices) as the
// service describes it. Keys read from a serializer: those of Transaction, then
// "sender_id", "recipient_id" (strings), "files" (list of strings) and, when
// present, "sender_device_id", "recipient_device_id", "total_size", "is_directory",
// "message".
class PeerTransaction : public Transaction {
 public:
  PeerTransaction() = default;
  explicit PeerTransaction(vesk::serialization::SerializerIn& in);

  void print(std::ostream& out) const override;

  std::string sender_id;
  std::string sender_device_id;
  std::string recipient_id;
  std::string recipient_device_id;
  std::vector<std::string> files;
  int64_t total_size = 0;
  bool is_directory = false;
  std::string message;
};

}  // namespace pelorin::kestrums
