#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

// The data object of a queued operation: handed in by the caller, possibly filled by the body
// (lookups store an "id", the Facebook check a "registered" entry) and handed back in the result.
// A null pointer is "no data".
using PelorinStateData = std::shared_ptr<QVariantMap>;

// The outcome of one queued operation: the status its body returned and the caller's data object.
// Status 1 is success; others are the core's codes or the framework's own (see the constants).
// Immutable, copied freely between threads.
class PelorinStateResult {
 public:
  // The operation needs a signed-in user and none is signed in.
  static constexpr int32_t kNotLoggedIn = -101;
  // An invitation contact that is neither an e-mail address nor a phone number.
  static constexpr int32_t kInvalidContact = -200;

  explicit PelorinStateResult(int32_t status, PelorinStateData data = {});
  static PelorinStateResult resultWithStatus(int32_t status);

  int32_t status() const { return status_; }
  const PelorinStateData& data() const { return data_; }
  bool success() const { return status_ == 1; }

  // "status: <n> \rdata:<data>".
  QString description() const;

 private:
  int32_t status_;
  PelorinStateData data_;
};
