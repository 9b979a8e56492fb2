/*
 * Checks the transaction records: the text and finality of their status values, and how records
 * are built from JSON and printed. The status tests walk the numbers 0 to 14, so the numeric
 * values are fixed here as well as the names. Record tests parse JSON text with reader() and pass
 * the serializer to a record's constructor, which either fills the record or throws.
 */
#include <traxa/LinkTransaction.h>
#include <traxa/PeerTransaction.h>

#include <vesk/json.h>
#include <vesk/serialization.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <sstream>

namespace {

using pelorin::kestrums::LinkTransaction;
using pelorin::kestrums::PeerTransaction;
using pelorin::kestrums::Transaction;

std::string text(Transaction::Status status) {
  std::ostringstream out;
  out << status;
  return out.str();
}

TEST(TransactionStatus, printsOneFixedTextPerStatus) {
  // The position in this list is the numeric status, so a new or moved value must shift the texts
  // with it.
  std::vector<std::string> const expected = {
      "new",          "on_other_device", "waiting_accept", "waiting_data",     "connecting",
      "transferring", "cloud_buffered",  "finished",       "failed",           "canceled",
      "rejected",     "deleted",         "paused",         "payment_required", "ghost_uploaded"};
  for (int32_t value = 0; value < 15; ++value)
    EXPECT_EQ(text(static_cast<Transaction::Status>(value)), expected[static_cast<std::size_t>(value)]);
  EXPECT_EQ(text(static_cast<Transaction::Status>(15)), "unknown(15)");
  EXPECT_EQ(text(static_cast<Transaction::Status>(-3)), "unknown(-3)");
}

TEST(TransactionStatus, printerIsFoundByItsNameAmongTheLoadedLibraries) {
  using Printer = std::ostream& (*)(std::ostream&, int32_t);
  // Lookup by the plain name works only if the function has C linkage and is exported from a
  // library already loaded; the cast must match its real signature, which nothing checks.
  auto printer = reinterpret_cast<Printer>(::dlsym(RTLD_DEFAULT, "traxa_print_transaction_status"));
  ASSERT_NE(printer, nullptr);
  std::ostringstream out;
  EXPECT_EQ(&printer(out, 7), &out);
  EXPECT_EQ(out.str(), "finished");
}

TEST(TransactionStatus, finalStatusesAreTheDoneOnes) {
  for (int32_t value = 0; value < 15; ++value) {
    // Paused (12) does not count as final though payment_required (13) does; cloud_buffered (6)
    // and ghost_uploaded (14) are not final either.
    bool const done = value == 7 || value == 8 || value == 9 || value == 10 || value == 11 || value == 13;
    EXPECT_EQ(pelorin::kestrums::is_final(value), done) << value;
  }
}

vesk::serialization::SerializerIn reader(std::string const& json) {
  std::istringstream in(json);
  return vesk::serialization::SerializerIn(vesk::json::read(in), false);
}

TEST(TransferRecords, readFromTheServiceForm) {
  auto in = reader(R"({"id": "t1", "status": 5, "mtime": 12.5, "sender_id": "s", "recipient_id": "r",
                       "files": ["a", "b"], "total_size": 42, "is_directory": true})");
  PeerTransaction peer(in);
  EXPECT_EQ(peer.id, "t1");
  EXPECT_EQ(peer.status, Transaction::transferring);
  EXPECT_DOUBLE_EQ(peer.mtime, 12.5);
  EXPECT_EQ(peer.files, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(peer.total_size, 42);
  EXPECT_TRUE(peer.is_directory);
  EXPECT_TRUE(peer.message.empty());
  std::ostringstream printed;
  // Printing through the base reference must still give the derived record's text, so the output
  // has to depend on the real type.
  printed << static_cast<Transaction const&>(peer);
  EXPECT_EQ(printed.str(), "PeerTransaction(t1, transferring, from s to r, 2 files, 42 bytes)");

  auto link_in = reader(
      R"({"id": "l1", "status": 7, "name": "shot.png", "share_link": "https://x/y", "click_count": 3})");
  LinkTransaction link(link_in);
  EXPECT_EQ(link.share_link, "https://x/y");
  EXPECT_EQ(link.click_count, 3u);
  std::ostringstream link_printed;
  link_printed << static_cast<Transaction const&>(link);
  EXPECT_EQ(link_printed.str(), "LinkTransaction(l1, finished, shot.png, https://x/y, 3 clicks)");
}

TEST(TransferRecords, missingOrMistypedKeysAreRefused) {
  auto no_files = reader(R"({"id": "t1", "status": 5, "sender_id": "s", "recipient_id": "r"})");
  // Braces are needed: with parentheses the statement would declare a variable named no_files
  // instead of constructing a record from it.
  EXPECT_THROW(PeerTransaction{no_files}, vesk::serialization::Error);
  auto wrong_type = reader(R"({"id": 5, "status": 5, "name": "n", "share_link": ""})");
  EXPECT_THROW(LinkTransaction{wrong_type}, vesk::serialization::Error);
  auto wrong_size = reader(R"({"id": "t", "status": 5, "sender_id": "s", "recipient_id": "r", "files": [],
                              "total_size": "big"})");
  EXPECT_THROW(PeerTransaction{wrong_size}, vesk::serialization::Error);
}

}  // namespace
