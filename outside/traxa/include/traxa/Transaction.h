#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace vesk::serialization {
class SerializerIn;
}

namespace pelorin::kestrums {

// The part every transfer record shares: the server identifier, the status and
// when it last changed. Records print themselves through print(); they are not
// vesk::Printable so that a class can derive from a notification base and from a
// record at once.
class Transaction {
 public:
  // The transfer status. The values are fixed: they cross the core interface and
  // the notification server as plain integers.
  enum Status : int32_t {
    new_ = 0,
    on_other_device = 1,
    waiting_accept = 2,
    waiting_data = 3,
    connecting = 4,
    transferring = 5,
    cloud_buffered = 6,
    finished = 7,
    failed = 8,
    canceled = 9,
    rejected = 10,
    deleted = 11,
    paused = 12,
    payment_required = 13,
    ghost_uploaded = 14,
  };

  Transaction() = default;
  // Reads "id" (string), "status" (integer) and, when present, "mtime" (number).
  explicit Transaction(vesk::serialization::SerializerIn& in);
  Transaction(Transaction const&) = default;
  Transaction& operator=(Transaction const&) = default;
  virtual ~Transaction();

  virtual void print(std::ostream& out) const;

  std::string id;  // server identifier
  int32_t status = new_;
  double mtime = 0;  // seconds since 1970
};

// True for the statuses after which a transfer never changes again.
bool is_final(int32_t status);

std::ostream& operator<<(std::ostream& out, Transaction const& transaction);

// Writes the status's fixed text ("new", "waiting_accept", ..., "ghost_uploaded");
// any other value is written as "unknown(<value>)".
std::ostream& operator<<(std::ostream& out, Transaction::Status status);

}  // namespace pelorin::kestrums

// The same printer under a plain C name, for code that finds it at run time
// among the loaded libraries instead of linking it:
//   dlsym(RTLD_DEFAULT, "traxa_print_transaction_status")
// Type: std::ostream& (*)(std::ostream&, int32_t). Writes the text above and
// returns the stream. (Its C linkage is for the name alone: clang's warning that a C caller could
// not use the C++ stream it returns does not apply.)
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" std::ostream& traxa_print_transaction_status(std::ostream& out, int32_t status);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
