#pragma once

#include <Vorn/PelorinCompactTexts.h>

#include <QList>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// The core's status of a transfer, passed through unchanged.
using PelorinTransactionStatus = int32_t;

inline constexpr PelorinTransactionStatus PelorinTransactionStatusNew = 0;
inline constexpr PelorinTransactionStatus PelorinTransactionStatusOnOtherDevice = 1;
inline constexpr PelorinTransactionStatus PelorinTransactionStatusWaitingAccept = 2;
inline constexpr PelorinTransactionStatus PelorinTransactionStatusWaitingData = 3;
inline constexpr PelorinTransactionStatus PelorinTransactionStatusConnecting = 4;
inline constexpr PelorinTransactionStatus PelorinTransactionStatusTransferring = 5;
inline constexpr PelorinTransactionStatus PelorinTransactionStatusCloudBuffered = 6;
inline constexpr PelorinTransactionStatus PelorinTransactionStatusFinished = 7;
inline constexpr PelorinTransactionStatus PelorinTransactionStatusFailed = 8;
inline constexpr PelorinTransactionStatus PelorinTransactionStatusCanceled = 9;
inline constexpr PelorinTransactionStatus PelorinTransactionStatusRejected = 10;
inline constexpr PelorinTransactionStatus PelorinTransactionStatusDeleted = 11;
inline constexpr PelorinTransactionStatus PelorinTransactionStatusPaused = 12;
inline constexpr PelorinTransactionStatus PelorinTransactionStatusPaymentRequired = 13;
inline constexpr PelorinTransactionStatus PelorinTransactionStatusGhostUploaded = 14;

// Limit codes a report may carry in its status information.
inline constexpr int32_t PelorinStatusInfoLinkQuotaExceeded = -221;
inline constexpr int32_t PelorinStatusInfoSendToSelfLimited = -222;
inline constexpr int32_t PelorinStatusInfoTransferSizeLimited = -223;
inline constexpr int32_t PelorinStatusInfoGhostDownloadLimited = -224;
// Why a peer transfer failed, where the core says: a send to the user's own devices on an account
// that has no other device; a sent file that was gone before it could be copied (the record's
// missing_file() names it).
inline constexpr int32_t PelorinStatusInfoNoOtherDevice = -225;
inline constexpr int32_t PelorinStatusInfoSourceMissing = -226;

// How the data of a running transfer moves, as the readings of its progress show it: not known
// yet (too few readings to measure a rate), moving at a measured rate, or standing still for a
// whole measuring window.
enum class PelorinTransactionPace : int { Unknown, Moving, Standstill };

// The lock of one record. A merge or a getter holds it only while it copies a few fields, so a
// waiter spins a little and then yields its time slice. One byte where a std::mutex takes forty,
// and taking it free is a single atomic exchange.
class PelorinRecordLock {
 public:
  void lock() noexcept {
    while (locked_.exchange(true, std::memory_order_acquire)) {
      for (int spins = 0; locked_.load(std::memory_order_relaxed); ++spins) {
        if (spins >= kSpins) std::this_thread::yield();
      }
    }
  }
  bool try_lock() noexcept {
    return !locked_.load(std::memory_order_relaxed) && !locked_.exchange(true, std::memory_order_acquire);
  }
  void unlock() noexcept { locked_.store(false, std::memory_order_release); }

 private:
  static constexpr int kSpins = 64;
  std::atomic<bool> locked_{false};
};

// One transfer of the signed-in user, peer or link. Records are shared between the
// managers' maps (merged on the core's callback thread) and the views (main thread):
// every mutable field is guarded by the record's own mutex and read out as a copy.
//
// Which getters reach beyond the record: progress() reads the core's figure (inline from what
// the core's last poll saw; a call into the core only before that poll) and the clock;
// from_device() and the peer record's to_device(), receivable(), concerns_device() ask the
// state manager for the signed-in user and device (the core is asked once per sign-in, then
// the state manager answers from its cache); the peer record's
// sender(), recipient(), canceler() and other_user() go through the user manager, which asks
// the core for a user it does not hold; a user's avatar() goes through the avatar manager, which
// asks the core for a picture it has not asked for yet; the link record's link() reads the
// account manager. No getter holds a manager's lock or the record's own mutex while it asks the
// core. Every other getter reads the record alone, under its mutex.
class PelorinTransaction {
 public:
  virtual ~PelorinTransaction();
  PelorinTransaction(const PelorinTransaction&) = delete;
  PelorinTransaction& operator=(const PelorinTransaction&) = delete;

  uint32_t id_() const { return identifier_; }
  QString meta_id() const;
  PelorinTransactionStatus status() const;
  void setStatus(PelorinTransactionStatus status);
  int32_t status_info() const;
  double mtime() const;
  QString message() const;
  int64_t size() const;
  QString sender_device_id() const { return *sender_device_id_; }
  bool archived() const;
  void setArchived(bool archived);

  // Moves on after every change of any record's status, time, people or unread flag, made after
  // the change itself: figures drawn from the records hold while it gives the same count.
  static uint64_t changes() { return changes_.load(std::memory_order_acquire); }

  // Progress from 0 to 1: 1 when done, else the core's figure; while transferring each
  // read also feeds the remaining-time estimate.
  float progress();
  // The latest estimate in seconds while transferring at a measured rate, else 0.
  double time_remaining() const;
  // The pace while transferring; Unknown in every other status.
  PelorinTransactionPace pace() const;
  // Adds one rate sample for the given progress and updates the estimate (the step each
  // read of progress() takes while transferring).
  void updateTimeRemainingWithCurrentProgress(double progress);

  bool done() const { return isDoneStatus(status()); }
  bool buffered() const { return isBufferedStatus(status()); }
  virtual bool from_device() const;
  virtual bool concerns_device() const { return true; }
  QString status_text() const { return statusText(status()); }

  // Newest first: -1 when this record sorts before the other, 1 after, 0 same. A record
  // without a usable time (NaN) sorts as the oldest, so the order stays a total one.
  int compare(const PelorinTransaction& other) const;
  // Sorts records newest first (equal times by descending identifier), reading each
  // record's time once.
  template <class T>
  static void sortNewestFirst(QList<std::shared_ptr<T>>& records);

  // Records of either kind are equal when their local identifiers are.
  bool isEqual(const PelorinTransaction& other) const { return identifier_ == other.identifier_; }
  bool operator==(const PelorinTransaction& other) const { return isEqual(other); }
  size_t hash() const { return std::hash<uint32_t>()(identifier_); }

  virtual QString description() const = 0;

  static QString statusText(PelorinTransactionStatus status);
  static bool isDoneStatus(PelorinTransactionStatus status);
  static bool isBufferedStatus(PelorinTransactionStatus status);

  // Number of rate samples kept for the remaining-time estimate.
  // The rate is measured over the readings of this window, once they span at least the minimum;
  // a window without any movement is a standstill. Readings come once a second or so (the views'
  // pace); more than the cap are thinned from the oldest.
  static constexpr double kRateWindowSeconds = 15;
  static constexpr double kMinimumSpanSeconds = 3;
  static constexpr size_t kMaxReadings = 64;

 protected:
  struct BaseFields {
    uint32_t id_ = 0;
    QString meta_id;
    PelorinTransactionStatus status = PelorinTransactionStatusNew;
    double mtime = 0;
    QString message;
    int64_t size = 0;
    QString sender_device_id;
    int32_t status_info = 1;
  };
  // `fixed_texts`: the texts of the subclass that never change, kept compact with the server
  // identifier (fixedTexts()).
  explicit PelorinTransaction(const BaseFields& fields, const QStringList& fixed_texts = {});

  // The subclass's fixed texts, as given at construction.
  QStringList fixedTexts() const;

  // The status; the caller holds mutex_.
  PelorinTransactionStatus statusLocked() const { return status_.load(std::memory_order_relaxed); }
  // A consistent copy of the base fields; the caller holds mutex_.
  BaseFields baseFieldsLocked() const;
  // Takes the fields that every newer report replaces; the caller holds mutex_.
  void applyNewerLocked(const BaseFields& newer);
  // Copies the newer record's fields: the caller holds both mutexes.
  void copyNewerLocked(const PelorinTransaction& newer);

  // Counts a change that changes() tells of; after the change.
  static void noteChange() { changes_.fetch_add(1, std::memory_order_release); }

  // The fields a merge reads and writes come first, next to the lock, so a merge touches as few
  // cache lines of the record as it can. A long history keeps tens of thousands of records: the
  // server identifier, the note and the fixed texts are kept compact in one block, devices as
  // interned texts, and what only a transfer watched while it runs needs (the remaining-time
  // estimate) is made at its first use.
  mutable PelorinRecordLock mutex_;

 private:
  static std::atomic<uint64_t> changes_;
  bool archived_ = false;
  // Written under mutex_ with the other fields, read alone without it (status(), status_info()).
  std::atomic<PelorinTransactionStatus> status_;
  const uint32_t identifier_;
  std::atomic<int32_t> status_info_;
  // Written under mutex_ with the other fields, read alone without it (mtime()).
  std::atomic<double> mtime_;
  int64_t size_;
  // The server identifier, the note, then the subclass's fixed texts.
  PelorinCompactTexts texts_;

 protected:
  // Set once at construction (an interned text): read without the mutex and without a copy.
  const QString* const sender_device_id_;
  // A copy of a field read under the record's mutex.
  template <class T>
  T locked(const T& field) const {
    std::lock_guard lock(mutex_);
    return field;
  }

 private:
  // The remaining-time estimate: the progress readings of the measuring window, oldest first (the
  // first one at or before the window's start, so that they span all of it once they can), and
  // what they gave.
  struct Estimate {
    double time_remaining = 0;
    PelorinTransactionPace pace = PelorinTransactionPace::Unknown;
    std::vector<std::pair<double, double>> readings;  // (seconds since 1970, progress)
  };
  std::unique_ptr<Estimate> estimate_;
};

template <class T>
void PelorinTransaction::sortNewestFirst(QList<std::shared_ptr<T>>& records) {
  struct Key {
    double time;
    uint32_t id;
    std::shared_ptr<T> record;
  };
  std::vector<Key> keys;
  keys.reserve(static_cast<size_t>(records.size()));
  for (auto& record : records) {
    const double time = record->mtime();
    keys.push_back({std::isnan(time) ? -std::numeric_limits<double>::infinity() : time, record->id_(),
                    std::move(record)});
  }
  std::sort(keys.begin(), keys.end(),
            [](const Key& a, const Key& b) { return a.time != b.time ? a.time > b.time : a.id > b.id; });
  for (qsizetype i = 0; i < records.size(); ++i) records[i] = std::move(keys[static_cast<size_t>(i)].record);
}

template <>
struct std::hash<PelorinTransaction> {
  size_t operator()(const PelorinTransaction& t) const noexcept { return t.hash(); }
};
