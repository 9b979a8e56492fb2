// The records, their printing and the decoding of the server's messages, without a connection.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/any.hpp>

#include <vesk/json.h>
#include <vesk/serialization.h>

#include <zelkor/Client.h>

#include "Decoder.h"
#include "Durations.h"
#include "Protocol.h"

namespace zelkor = pelorin::kestrums::zelkor;
using zelkor::NotificationType;
using zelkor::Origin;

namespace {

// Goes through the virtual print(), so a record passed by its base still prints as its own class
// does.
std::string printed(vesk::Printable const& printable) {
  std::ostringstream out;
  printable.print(out);
  return out.str();
}

// A value without a name leaves the stream untouched and gives an empty string.
std::string printed(NotificationType type) {
  std::ostringstream out;
  out << type;
  return out.str();
}

std::unique_ptr<zelkor::Notification> decode(std::string const& line) {
  // Decoding as unverified means that a termination order is refused, so no line handed to this
  // helper can end the test program.
  return zelkor::notification_from_line(line, Origin::unverified);
}

template <typename Record>
Record const& as(std::unique_ptr<zelkor::Notification> const& notification) {
  // The cast gives null for a record of another class. The function returns a reference and so has
  // nothing to return then; it throws, and the test framework reports the exception as a failure.
  // The pointer must not be null, since the error message prints the record.
  auto const* record = dynamic_cast<Record const*>(notification.get());
  if (record == nullptr) throw std::logic_error("the record has another class: " + printed(*notification));
  return *record;
}

// Some of the JSON lines below spell out the same id, as a raw string can't refer to this
// constant. A change here has to be made there too, or the printed texts no longer match.
constexpr char const* device = "0b7f2c4e-9a61-4d3e-8f25-6c1d0e9a7b34";

struct DecodeCase {
  std::string name;
  std::string line;
  NotificationType type;
  // Takes the notification by its base, so one table can hold checks for every record class; each
  // check does its own downcast with as().
  std::function<void(std::unique_ptr<zelkor::Notification> const&)> check;
};

std::ostream& operator<<(std::ostream& out, DecodeCase const& c) { return out << c.name; }

class Decoding : public testing::TestWithParam<DecodeCase> {};

// The checks go from general to special: a record at all, the right type, then the members of its
// class. The ASSERT has to come first because the later steps dereference the pointer.
TEST_P(Decoding, buildsTheRecordOfItsType) {
  auto const& c = GetParam();
  auto notification = decode(c.line);
  ASSERT_NE(notification, nullptr);
  EXPECT_EQ(notification->notification_type, c.type);
  c.check(notification);
}

// The case names are sentences with blanks and colons, which test names don't allow, so the tests
// are named by index. A failure still shows the sentence through operator<<.
INSTANTIATE_TEST_SUITE_P(
    EveryType, Decoding,
    testing::Values(
        DecodeCase{
            "link",
            R"({"notification_type": 6, "id": "l1", "status": 5, "name": "a.png", "share_link": "https://s/x", "click_count": 3})",
            NotificationType::link_transaction,
            [](auto const& n) {
              auto const& link = as<zelkor::LinkTransactionNotification>(n);
              EXPECT_EQ(link.id, "l1");
              EXPECT_EQ(link.name, "a.png");
              EXPECT_EQ(link.share_link, "https://s/x");
              EXPECT_EQ(link.click_count, 3u);
              // The type's name, then the transfer as its own printer writes it.
              std::ostringstream transfer;
              // Naming the class in the call switches virtual dispatch off. Without it the
              // notification's own print() would run, and the expected text would hold the type's
              // name twice.
              static_cast<pelorin::kestrums::LinkTransaction const&>(link).LinkTransaction::print(transfer);
              EXPECT_EQ(printed(link), "link_transaction: " + transfer.str());
            }},
        DecodeCase{
            "peer",
            R"({"notification_type": 7, "id": "p1", "status": 2, "sender_id": "u1", "recipient_id": "u2", "files": ["a", "b"]})",
            NotificationType::peer_transaction,
            [](auto const& n) {
              auto const& peer = as<zelkor::PeerTransactionNotification>(n);
              EXPECT_EQ(peer.id, "p1");
              EXPECT_EQ(peer.status, 2);
              EXPECT_EQ(peer.sender_id, "u1");
              EXPECT_EQ(peer.recipient_id, "u2");
              EXPECT_EQ(peer.files, (std::vector<std::string>{"a", "b"}));
              // Unlike a link, a peer transfer prints its type's name and none of its members.
              EXPECT_EQ(printed(peer), "peer_transaction");
            }},
        DecodeCase{
            "user status: the device's status decides the word",
            std::string(
                R"({"notification_type": 8, "user_id": "42", "status": true, "device_status": false, "device_id": ")") +
                device + R"("})",
            NotificationType::user_status,
            [](auto const& n) {
              // The two statuses disagree on purpose: with the user's true and the device's false,
              // "offline" can only come from the device's. The case with type 4294967304 below has
              // them the other way round and expects "online".
              auto const& user = as<zelkor::UserStatusNotification>(n);
              EXPECT_TRUE(user.status);
              EXPECT_FALSE(user.device_status);
              EXPECT_EQ(user.device_id.string(), device);
              EXPECT_EQ(printed(user), std::string("Notification user 42 went offline on device ") + device);
            }},
        DecodeCase{"new contact without a contact text", R"({"notification_type": 9, "user_id": "u9"})",
                   NotificationType::new_swagger,
                   [](auto const& n) {
                     auto const& swagger = as<zelkor::NewSwaggerNotification>(n);
                     EXPECT_EQ(swagger.user_id, "u9");
                     // The contact is optional: a message without it leaves the field empty and
                     // doesn't fail. A missing user_id, by contrast, is an error for the record
                     // types that need one.
                     EXPECT_FALSE(swagger.contact);
                     EXPECT_EQ(printed(swagger), "new_swagger");
                   }},
        DecodeCase{"new contact with a contact text",
                   R"({"notification_type": 9, "user_id": "u9", "contact": "ann@example.org"})",
                   NotificationType::new_swagger,
                   [](auto const& n) {
                     // With value_or an absent contact fails the comparison, and the empty
                     // optional is never read.
                     EXPECT_EQ(as<zelkor::NewSwaggerNotification>(n).contact.value_or(""), "ann@example.org");
                   }},
        DecodeCase{"deleted contact", R"({"notification_type": 10, "user_id": "u7"})",
                   NotificationType::deleted_swagger,
                   [](auto const& n) { EXPECT_EQ(as<zelkor::DeletedSwaggerNotification>(n).user_id, "u7"); }},
        DecodeCase{
            "reachable peer: endpoints in order, ports on 32 bits",
            R"({"notification_type": 11, "transaction_id": "t1", "status": true, "peer_endpoints": {"locals": [{"ip": "10.0.0.2", "port": 4000}, {"ip": "10.0.0.3", "port": 4294967297}], "externals": [{"ip": "198.51.100.7", "port": 443}]}})",
            NotificationType::peer_connection_update,
            [](auto const& n) {
              auto const& peer = as<zelkor::PeerReachabilityNotification>(n);
              EXPECT_EQ(peer.transaction_id, "t1");
              EXPECT_TRUE(peer.status);
              // 4294967297 is 2^32 + 1, so its low 32 bits leave port 1. The order of the list is
              // compared too, as the endpoints have to keep the order of the message.
              EXPECT_EQ(peer.local_endpoints, (zelkor::PeerReachabilityNotification::Endpoints{
                                                  {"10.0.0.2", 4000}, {"10.0.0.3", 1}}));
              EXPECT_EQ(peer.external_endpoints,
                        (zelkor::PeerReachabilityNotification::Endpoints{{"198.51.100.7", 443}}));
            }},
        DecodeCase{"unreachable peer needs no endpoints",
                   R"({"notification_type": 11, "transaction_id": "t2", "status": false})",
                   NotificationType::peer_connection_update,
                   [](auto const& n) {
                     auto const& peer = as<zelkor::PeerReachabilityNotification>(n);
                     // The endpoints are needed only when the status is true. The failure table
                     // below has the same message with true and no endpoints, and there it throws.
                     EXPECT_FALSE(peer.status);
                     EXPECT_TRUE(peer.local_endpoints.empty());
                     EXPECT_TRUE(peer.external_endpoints.empty());
                   }},
        DecodeCase{"invalid credentials", R"({"notification_type": 12})",
                   NotificationType::invalid_credentials,
                   [](auto const& n) { as<zelkor::InvalidCredentialsNotification>(n); }},
        DecodeCase{
            "deleted favourite", R"({"notification_type": 13, "user_id": "u7"})",
            NotificationType::deleted_favorite,
            [](auto const& n) { EXPECT_EQ(as<zelkor::DeletedFavoriteNotification>(n).user_id, "u7"); }},
        DecodeCase{"configuration keeps the whole message",
                   R"({"notification_type": 14, "limits": {"max": 3}})", NotificationType::configuration,
                   [](auto const& n) {
                     auto const& configuration = as<zelkor::ConfigurationNotification>(n).configuration;
                     // The two members are limits and notification_type: the type isn't taken out
                     // of the stored message.
                     EXPECT_EQ(configuration.size(), 2u);
                     auto const& limits =
                         boost::any_cast<vesk::json::Object const&>(configuration.at("limits"));
                     EXPECT_EQ(boost::any_cast<long long>(limits.at("max")), 3);
                   }},
        DecodeCase{"paused", R"({"notification_type": 41, "transaction_id": "t3", "paused": true})",
                   NotificationType::paused,
                   [](auto const& n) {
                     auto const& paused = as<zelkor::PausedNotification>(n);
                     EXPECT_EQ(paused.transaction_id, "t3");
                     EXPECT_TRUE(paused.paused);
                   }},
        DecodeCase{"model update keeps the whole message", R"({"notification_type": 42, "model": "devices"})",
                   NotificationType::model_update,
                   [](auto const& n) {
                     // The model is held as a boost::any, so it has to be cast to an object first,
                     // while the configuration above is an object already.
                     auto const& model = boost::any_cast<vesk::json::Object const&>(
                         as<zelkor::ModelUpdateNotification>(n).model);
                     EXPECT_EQ(boost::any_cast<std::string>(model.at("model")), "devices");
                     EXPECT_EQ(boost::any_cast<long long>(model.at("notification_type")), 42);
                   }},
        DecodeCase{"server ping is a plain record", R"({"notification_type": 208})", NotificationType::ping,
                   [](auto const& n) {
                     // typeid of the dereferenced pointer gives the record's real class. A
                     // dynamic_cast to Notification would prove nothing, since it accepts the
                     // derived records as well.
                     EXPECT_EQ(typeid(*n), typeid(zelkor::Notification));
                     EXPECT_EQ(printed(*n), "ping");
                   }},
        DecodeCase{
            "message", R"({"notification_type": 217, "message": "hello\nthere"})", NotificationType::message,
            [](auto const& n) { EXPECT_EQ(as<zelkor::MessageNotification>(n).message, "hello\nthere"); }},
        DecodeCase{"connection enabled",
                   R"({"notification_type": -666, "response_code": 200, "response_details": "welcome"})",
                   NotificationType::connection_enabled,
                   [](auto const& n) {
                     auto const& enabled = as<zelkor::ConnectionEnabledNotification>(n);
                     // The code is held unsigned; the failure table shows that -1 is refused and
                     // doesn't wrap to a large number.
                     EXPECT_EQ(enabled.response_code, 200u);
                     EXPECT_EQ(enabled.response_details, "welcome");
                   }},
        DecodeCase{
            "only the low 32 bits of the type count",
            R"({"notification_type": 4294967304, "user_id": "u1", "status": false, "device_status": true, "device_id": "0b7f2c4e-9a61-4d3e-8f25-6c1d0e9a7b34"})",
            NotificationType::user_status,
            [](auto const& n) {
              // 4294967304 is 2^32 + 8, and the low 32 bits leave 8, the user status.
              EXPECT_EQ(printed(*n), std::string("Notification user u1 went online on device ") + device);
            }},
        DecodeCase{
            "the line end and unknown members are ignored",
            "{\"notification_type\": 10, \"user_id\": \"u8\", \"extra\": [1, 2]}\n",
            NotificationType::deleted_swagger,
            [](auto const& n) { EXPECT_EQ(as<zelkor::DeletedSwaggerNotification>(n).user_id, "u8"); }}),
    [](testing::TestParamInfo<DecodeCase> const& info) { return "case" + std::to_string(info.index); });

// How each unreadable message fails: the read thread and the authentication tell them apart.
enum class Failure { parse, not_object, missing, mistyped, serializer, unknown_type };

// Pairs a line with the kind of error it must cause, so the right exception for the wrong reason
// fails as well.
struct FailureCase {
  std::string line;
  Failure failure;
  std::string text;  // the whole message, for the unknown types
};

// Handlers are tried from top to bottom, so the narrow types have to stand above the wide ones.
// Parse and serializer errors are vesk::Errors too; with that handler first, their own would never
// be reached.
TEST(DecodingFailure, eachKindOfUnreadableMessageThrowsItsOwnError) {
  // The same mistake fails differently by type. Type 11 and the type number itself give the errors
  // of the map and of boost::any, while the other records give serializer errors. So a missing
  // peer_endpoints counts as missing, but a missing device_id in type 8 counts as a serializer
  // failure.
  std::vector<FailureCase> const cases = {
      {"{\"notification_type\": 208", Failure::parse, ""},
      {"not json at all", Failure::parse, ""},
      {"[1, 2]", Failure::not_object, ""},
      {R"({"user_id": "u1"})", Failure::missing, ""},
      {R"({"notification_type": "8"})", Failure::mistyped, ""},
      {R"({"notification_type": 1.5})", Failure::mistyped, ""},
      {R"({"notification_type": 11, "transaction_id": "t", "status": true})", Failure::missing, ""},
      {R"({"notification_type": 11, "transaction_id": "t", "status": true, "peer_endpoints": {"locals": [{"ip": "a", "port": "80"}], "externals": []}})",
       Failure::mistyped, ""},
      {R"({"notification_type": 11, "transaction_id": "t", "status": "yes"})", Failure::mistyped, ""},
      {R"({"notification_type": 8, "user_id": "u1", "status": true, "device_status": true})",
       Failure::serializer, ""},
      {R"({"notification_type": 8, "user_id": "u1", "status": true, "device_status": true, "device_id": "not-a-uuid"})",
       Failure::serializer, ""},
      {R"({"notification_type": 217, "message": 5})", Failure::serializer, ""},
      {R"({"notification_type": 13})", Failure::serializer, ""},
      {R"({"notification_type": -666, "response_code": -1, "response_details": ""})", Failure::serializer,
       ""},
      {R"({"notification_type": 128})", Failure::unknown_type, "Unknown notification type network_update"},
      {R"({"notification_type": 0})", Failure::unknown_type, "Unknown notification type none"},
      {R"({"notification_type": 5})", Failure::unknown_type, "Unknown notification type "},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      decode(c.line);
      // Reached only when the line was decoded after all; without it such a case would pass
      // unnoticed.
      ADD_FAILURE() << "decoded";
    } catch (vesk::json::ParseError const&) {
      EXPECT_EQ(c.failure, Failure::parse);
    } catch (vesk::serialization::Error const&) {
      EXPECT_EQ(c.failure, Failure::serializer);
    } catch (vesk::Error const& error) {
      // A vesk::Error that is neither a parse nor a serializer error fits no kind in the table, so
      // it fails whatever the case expects.
      ADD_FAILURE() << "unexpected error: " << error.what();
    } catch (vesk::Exception const& error) {
      EXPECT_EQ(c.failure, Failure::unknown_type);
      // The number's name ends the text. 0 prints as "none", while 5 has no name, so its text ends
      // with the blank.
      EXPECT_EQ(std::string(error.what()), c.text);
    } catch (boost::bad_any_cast const&) {
      // One exception covers two kinds, because a line that isn't an object and a member of the
      // wrong type both fail in an any_cast.
      EXPECT_TRUE(c.failure == Failure::mistyped || c.failure == Failure::not_object);
    } catch (std::out_of_range const& error) {
      EXPECT_EQ(c.failure, Failure::missing);
      EXPECT_STREQ(error.what(), "unordered_map::at: key not found");
    }
  }
}

TEST(DecodingFailure, parseAndSerializerErrorsAreErrorsWhileAnUnknownTypeIsNot) {
  // The authentication takes a vesk::Error as fatal and retries a plain vesk::Exception.
  EXPECT_THROW(decode("{"), vesk::Error);
  // The line parses, but the user_id its record needs is missing, so this error comes from the
  // serializer and not from the parser.
  EXPECT_THROW(decode(R"({"notification_type": 10})"), vesk::Error);
  // EXPECT_THROW also accepts derived types, so it couldn't show that this exception is no
  // vesk::Error. The handler for vesk::Error stands first and catches just that case.
  try {
    decode(R"({"notification_type": 128})");
    FAIL() << "decoded";
  } catch (vesk::Error const&) {
    FAIL() << "an unknown type must not be a vesk::Error";
  } catch (vesk::Exception const&) {
  }
}

// The termination order is carried out only for a pinned server; see the client tests for the
// process itself.
TEST(TerminationOrder, fromAnUnverifiedSourceIsRefusedWithoutCallingTheTerminator) {
  int calls = 0;
  auto previous = zelkor::set_process_terminator([&] { ++calls; });
  EXPECT_THROW(decode(R"({"notification_type": 666})"), vesk::Exception);
  EXPECT_EQ(calls, 0);
  // Even from the pinned server the order never becomes a record: once the terminator has
  // returned, decoding throws.
  EXPECT_THROW(zelkor::notification_from_line(R"({"notification_type": 666})", Origin::pinned_server),
               vesk::Exception);
  // One call in total, so it came from the pinned order and not from the unverified one before.
  EXPECT_EQ(calls, 1);
  // Every check above is an EXPECT, which goes on after a failure, so the earlier terminator is
  // put back in any case.
  zelkor::set_process_terminator(previous);
}

TEST(NotificationTypePrinter, namedValuesPrintTheirNameOthersNothing) {
  EXPECT_EQ(printed(NotificationType::connection_enabled), "connection_enabled");
  EXPECT_EQ(printed(NotificationType::suicide), "suicide");
  EXPECT_EQ(printed(NotificationType::peer_connection_update), "peer_connection_update");
  // 1, 5 and 15 lie right beside named values (0, 6 and 14), where a range check in place of a
  // lookup would go wrong; 300 and -1 lie further out.
  for (int unnamed : {1, 5, 15, 300, -1})
    EXPECT_EQ(printed(static_cast<NotificationType>(unnamed)), "") << unnamed;
}

TEST(ConnectionErrors, carryHostPortAndWhetherTheyAreFatal) {
  // The whole text is built from the parts: host, port and reason follow a fixed beginning. The
  // last argument is the fatal flag, which doesn't show in the text.
  zelkor::ConnectionError const error("zelk.example.org", 443, "invalid credentials", true);
  EXPECT_STREQ(error.what(), "unable connect to zelkor on zelk.example.org:443: invalid credentials");
  EXPECT_TRUE(error.fatal);

  // This class takes no fatal flag and reports false, and it puts "unreachable: " before the
  // reason by itself. Callers pass the bare reason, or the word would appear twice.
  zelkor::Unreachable const unreachable("127.0.0.1", 4464, "poke timeout after 00:00:15");
  EXPECT_FALSE(unreachable.fatal);
  EXPECT_EQ(unreachable.host, "127.0.0.1");
  EXPECT_EQ(unreachable.port, 4464);
  EXPECT_STREQ(unreachable.what(),
               "unable connect to zelkor on 127.0.0.1:4464: unreachable: poke timeout after 00:00:15");
  // Callers catch them by type.
  EXPECT_THROW(throw unreachable, zelkor::ConnectionError);
}

TEST(Durations, derivedLimitsKeepTheSpecialValues) {
  using boost::posix_time::seconds;
  using zelkor::durations::scaled;
  EXPECT_EQ(scaled(seconds(10), 2), seconds(20));
  EXPECT_EQ(scaled(seconds(20), 3), seconds(60));
  // An infinite duration stays infinite and an undefined one stays undefined, so a factor never
  // turns either into a finite limit.
  EXPECT_TRUE(scaled(boost::posix_time::pos_infin, 2).is_pos_infinity());
  EXPECT_TRUE(
      scaled(boost::posix_time::time_duration(boost::posix_time::not_a_date_time), 3).is_not_a_date_time());
}

TEST(Durations, backOffStaysWithinOneToOneAndAHalfTimesTheDelay) {
  using boost::posix_time::seconds;
  // The starting values lie outside the expected range on the far side, so the very first seed
  // replaces both.
  int lowest = 1000, highest = 0;
  for (std::uint32_t seed = 0; seed < 2000; ++seed) {
    int const percent = zelkor::durations::backoff_percent(seed);
    lowest = std::min(lowest, percent);
    highest = std::max(highest, percent);
  }
  // Equality asks for more than staying in range: both ends, 100 and 150, must also be reached by
  // some of the 2000 seeds.
  EXPECT_EQ(lowest, 100);
  EXPECT_EQ(highest, 150);
  for (int i = 0; i < 20; ++i) {
    // This call takes no seed, so the exact wait isn't known and only the range can be checked,
    // here 10 s to 1.5 times that. Repeating it covers more than one draw.
    auto const wait = zelkor::durations::backoff(seconds(10));
    EXPECT_GE(wait, seconds(10));
    EXPECT_LE(wait, seconds(15));
  }
  // A percentage of zero is zero, so a delay of zero means no wait at all, and an infinite delay
  // isn't scaled into a finite one.
  EXPECT_EQ(zelkor::durations::backoff(seconds(0)), seconds(0));
  EXPECT_TRUE(zelkor::durations::backoff(boost::posix_time::pos_infin).is_pos_infinity());
}

TEST(Masking, showsAtMostFourCharactersAndNeverHalfOfTheSecret) {
  using zelkor::protocol::masked;
  // The number of characters shown is the smaller of four and half the length, rounded down. 14
  // characters give min(4, 7) = 4, and 6 give min(4, 3) = 3.
  EXPECT_EQ(masked("3f9a1c77e0b24d"), "3f9a\u2026");
  EXPECT_EQ(masked("abcdef"), "abc\u2026");
  // Half of one character rounds down to none. An empty secret gives the same text, so a log line
  // doesn't tell the two apart.
  EXPECT_EQ(masked("x"), "\u2026");
  EXPECT_EQ(masked(""), "\u2026");
}

}  // namespace
