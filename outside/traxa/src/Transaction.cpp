/*
 * Gives transfer records and their statuses a text form and tells which statuses are final.
 * Streaming a record calls the virtual print(), so a derived record shows its own text. The
 * function with C linkage forwards to the same status operator.
 */
#include <traxa/Transaction.h>

#include <array>
#include <ostream>
#include <string_view>

namespace pelorin::kestrums {

namespace {

// Indexed by Status value, so the order must follow the enum: entry 2 is "waiting_accept".
constexpr std::array<std::string_view, 15> status_texts = {
    "new",          "on_other_device", "waiting_accept", "waiting_data",     "connecting",
    "transferring", "cloud_buffered",  "finished",       "failed",           "canceled",
    "rejected",     "deleted",         "paused",         "payment_required", "ghost_uploaded",
};

}  // namespace

Transaction::~Transaction() = default;

void Transaction::print(std::ostream& out) const {
  out << "Transaction(" << id << ", " << static_cast<Status>(status) << ")";
}

// Unlisted values, paused, ghost_uploaded and unknown numbers among them, count as not final.
bool is_final(int32_t status) {
  switch (status) {
    case Transaction::finished:
    case Transaction::failed:
    case Transaction::canceled:
    case Transaction::rejected:
    case Transaction::deleted:
    case Transaction::payment_required:
      return true;
    default:
      return false;
  }
}

std::ostream& operator<<(std::ostream& out, Transaction const& transaction) {
  transaction.print(out);
  return out;
}

std::ostream& operator<<(std::ostream& out, Transaction::Status status) {
  auto const value = static_cast<int32_t>(status);
  // Checked before the cast to size_t, which would turn -1 into a huge index; 15 prints as
  // "unknown(15)".
  if (value >= 0 && value < static_cast<int32_t>(status_texts.size()))
    out << status_texts[static_cast<std::size_t>(value)];
  else
    out << "unknown(" << value << ")";
  return out;
}

}  // namespace pelorin::kestrums

extern "C" std::ostream& traxa_print_transaction_status(std::ostream& out, int32_t status) {
  return pelorin::kestrums::operator<<(out, static_cast<pelorin::kestrums::Transaction::Status>(status));
}
