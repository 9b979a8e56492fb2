/*
 * Prints one-line summaries of peer and link transfers, casting the integer status to its enum so
 * that it appears as text instead of a number.
 */
#include <traxa/LinkTransaction.h>
#include <traxa/PeerTransaction.h>

#include <ostream>

namespace pelorin::kestrums {

void PeerTransaction::print(std::ostream& out) const {
  out << "PeerTransaction(" << id << ", " << static_cast<Status>(status) << ", from " << sender_id << " to "
      << recipient_id << ", " << files.size() << (files.size() == 1 ? " file" : " files") << ", "
      << total_size << " bytes)";
}

void LinkTransaction::print(std::ostream& out) const {
  out << "LinkTransaction(" << id << ", " << static_cast<Status>(status) << ", " << name;
  // An empty link is dropped together with its comma.
  if (!share_link.empty()) out << ", " << share_link;
  out << ", " << click_count << (click_count == 1 ? " click" : " clicks") << ")";
}

}  // namespace pelorin::kestrums
