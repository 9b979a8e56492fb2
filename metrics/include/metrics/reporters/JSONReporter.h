#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <ravlo/Request.h>
#include <vesk/json.h>

#include <metrics/Reporter.h>

namespace pelorin::metrics {

// A reporter that turns every metric event into one JSON object and posts it over HTTP to one of
// three destinations: "transactions" for the transfer events, "users" for the user events, "ui"
// for the user-interface event. Each object carries, besides its own members, the client's
// version and system, the time and the sender information. A post that fails is logged and the
// event dropped. Where a destination lives is a subclass's answer (_url).
//
// Runs on its polling thread (or a composite's dispatching thread), like every reporter.
class TALLEX_EXPORT JSONReporter : public Reporter {
 public:
  JSONReporter(std::string const& name, ravlo::http::StatusCode expected);
  ~JSONReporter() override;

 protected:
#define PELORIN_METRICS_OVERRIDE(name, params, args) void _##name params override;
  PELORIN_METRICS_HOOKS(PELORIN_METRICS_OVERRIDE)
#undef PELORIN_METRICS_OVERRIDE

  // Keeps the proxy for later posts.
  void proxy(ravlo::network::Proxy const& proxy) override;

  // One HTTP request for one object, given as its JSON text and a line end.
  virtual void _post(std::string const& destination, std::string const& text);
  // The address of a destination.
  virtual std::string _url(std::string const& destination) const = 0;

  // Completes an event object with the common members and posts it; failures are logged.
  void _send(std::string const& destination, vesk::json::Object object);

  // The texts of keys and enumerations. A value outside its table is a programming error of the
  // caller and ends the process.
  std::string _key_str(JSONKey key) const;
  std::string _transaction_type_str(TransactionType type) const;
  // The text that the transaction library's printer writes; the printer is found by name among
  // the libraries already loaded, at first use. Throws vesk::Error when it is not there.
  std::string _transaction_status_str(kestrums::Transaction::Status status) const;
  std::string _transfer_method_str(TransferMethod method) const;
  std::string _transfer_exit_reason_str(TransferExitReason reason) const;
  std::string _status_string(bool success) const;

 private:
  // Logs the failure being handled as an error that kept the event from being posted.
  void _log_unsent(std::string const& event) const;
  // A fresh event object: "event" first, then the members in order.
  vesk::json::Object _event(std::string const& name,
                            std::initializer_list<std::pair<JSONKey, boost::any>> members) const;

  // The common members but the time, as JSON members without braces, made again only after the
  // sender information changed; and their keys.
  std::string const& _common_members();
  // The time member's value, made again once a second.
  std::string const& _timestamp();

  // What every post to one destination shares; made again after the proxy or the timing changed.
  struct Destination {
    std::string url;
    ravlo::http::Request::Configuration configuration;
  };
  Destination const& _destination(std::string const& destination);

  std::uint64_t _common_generation = ~std::uint64_t(0);
  std::string _common_text;
  std::vector<std::string> _common_keys;
  long long _timestamp_second = -1;
  std::string _timestamp_text;
  std::uint64_t _destinations_generation = ~std::uint64_t(0);
  std::unordered_map<std::string, Destination> _destinations;

  std::string const _transactions_destination = "transactions";
  std::string const _users_destination = "users";
  std::string const _ui_destination = "ui";
  ravlo::http::StatusCode const _expected_status;
};

}  // namespace pelorin::metrics
