#pragma once

#include <traxa/Transaction.h>

#include <cstdint>
#include <string>

namespace pelorin::kestrums {

// An upload that yields a web link, as the service describes it. Keys read from a
// serializer: those of Transaction, then "name" and "share_link" (strings) and,
// when present, "hash", "click_count", "size", "message", "screenshot".
class LinkTransaction : public Transaction {
 public:
  LinkTransaction() = default;
  explicit LinkTransaction(vesk::serialization::SerializerIn& in);

  void print(std::ostream& out) const override;

  std::string name;
  std::string share_link;
  std::string hash;
  uint32_t click_count = 0;
  uint64_t size = 0;
  std::string message;
  bool screenshot = false;
};

}  // namespace pelorin::kestrums
