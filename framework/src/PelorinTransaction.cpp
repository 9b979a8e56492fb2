/*
 * Holds the state common to transaction records: status, time, size, texts and a running estimate
 * of the time left. Values that lists read often are atomics read without a lock, while the texts,
 * size and estimate are guarded by the record's mutex. Newer reports are merged into an existing
 * record by the methods ending in Locked, which take no lock themselves. Calls to progress()
 * during a transfer feed the estimate, and time_remaining() and pace() only return what the last
 * such call worked out.
 */
#include <Vorn/PelorinTransaction.h>

#include <Vorn/PelorinStateManager.h>

#include "PelorinModelSupport.h"
#include "PelorinSharedText.h"

#include <array>

// The order of texts_ is relied on throughout: meta_id at 0, message at 1, the fixed texts from 2
// on. The identifier and the sender device are set here and left alone by the merges below.
PelorinTransaction::PelorinTransaction(const BaseFields& fields, const QStringList& fixed_texts)
    : status_(fields.status),
      identifier_(fields.id_),
      status_info_(fields.status_info),
      // A report without a time counts as made now; NaN is kept and sorts as the oldest.
      mtime_(fields.mtime == 0 ? pelorin_nowSeconds() : fields.mtime),
      size_(fields.size),
      texts_(QStringList{fields.meta_id, fields.message} + fixed_texts),
      sender_device_id_(pelorin_internedText(fields.sender_device_id)) {}

PelorinTransaction::~PelorinTransaction() = default;

QString PelorinTransaction::meta_id() const {
  std::lock_guard lock(mutex_);
  return texts_.at(0);
}

QStringList PelorinTransaction::fixedTexts() const {
  std::lock_guard lock(mutex_);
  return texts_.toList(2);
}

std::atomic<uint64_t> PelorinTransaction::changes_{0};

// The status and its information are read without the record's lock: every list, count and
// announcement reads them.
PelorinTransactionStatus PelorinTransaction::status() const {
  return status_.load(std::memory_order_relaxed);
}

void PelorinTransaction::setStatus(PelorinTransactionStatus status) {
  std::lock_guard lock(mutex_);
  // exchange() gives back the former status, so setting the same status again notes no change.
  if (status_.exchange(status, std::memory_order_relaxed) != status) noteChange();
}

int32_t PelorinTransaction::status_info() const { return status_info_.load(std::memory_order_relaxed); }

// Read without the record's lock: a list sorts thousands of records by it.
double PelorinTransaction::mtime() const { return mtime_.load(std::memory_order_relaxed); }

QString PelorinTransaction::message() const {
  std::lock_guard lock(mutex_);
  return texts_.at(1);
}

int64_t PelorinTransaction::size() const { return locked(size_); }

bool PelorinTransaction::archived() const { return locked(archived_); }

void PelorinTransaction::setArchived(bool archived) {
  std::lock_guard lock(mutex_);
  archived_ = archived;
}

// The caller must hold mutex_, since the texts and size are read directly; calling meta_id() or
// message() here would lock it a second time.
PelorinTransaction::BaseFields PelorinTransaction::baseFieldsLocked() const {
  return BaseFields{
      identifier_,  texts_.at(0), statusLocked(),     mtime_.load(std::memory_order_relaxed),
      texts_.at(1), size_,        *sender_device_id_, status_info_.load(std::memory_order_relaxed)};
}

// The caller must hold mutex_. The identifier, the sender device and the fixed texts keep their
// values; only the two head texts are replaced.
void PelorinTransaction::applyNewerLocked(const BaseFields& newer) {
  // The time is taken as reported, without the rule for 0 of a new record.
  status_.store(newer.status, std::memory_order_relaxed);
  // Most reports repeat the stored texts: the block is made again only when one changed.
  if (!texts_.textIs(0, newer.meta_id) || !texts_.textIs(1, newer.message))
    texts_ = texts_.withHead({newer.meta_id, newer.message});
  mtime_.store(newer.mtime, std::memory_order_relaxed);
  size_ = newer.size;
  status_info_.store(newer.status_info, std::memory_order_relaxed);
}

// Does the same merge from another record. No lock is taken on either one, so the caller must see
// to both.
void PelorinTransaction::copyNewerLocked(const PelorinTransaction& newer) {
  status_.store(newer.statusLocked(), std::memory_order_relaxed);
  if (!texts_.sameText(0, newer.texts_) || !texts_.sameText(1, newer.texts_))
    texts_ = texts_.withHead({newer.texts_.at(0), newer.texts_.at(1)});
  mtime_.store(newer.mtime_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  size_ = newer.size_;
  status_info_.store(newer.status_info_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// A finished record answers 1 without asking the manager, and a missing manager counts as no
// progress. The estimate is updated only while transferring, so it advances only as often as
// somebody asks for the progress.
float PelorinTransaction::progress() {
  if (done()) return 1.0f;
  auto manager = PelorinStateManager::sharedInstance();
  const float progress = manager ? manager->transactionProgressForId(identifier_) : 0.0f;
  if (status() == PelorinTransactionStatusTransferring) updateTimeRemainingWithCurrentProgress(progress);
  return progress;
}

// Estimates the speed from a sliding window of (time, progress) readings, using just the oldest
// and the newest one kept.
void PelorinTransaction::updateTimeRemainingWithCurrentProgress(double progress) {
  const double now = pelorin_nowSeconds();
  std::lock_guard lock(mutex_);
  if (!estimate_) estimate_ = std::make_unique<Estimate>();
  Estimate& estimate = *estimate_;
  auto& readings = estimate.readings;
  // Progress that went back (the transfer started over) is measured afresh; a read within one clock
  // tick (or a clock that went back) adds nothing.
  if (!readings.empty() && progress < readings.back().second) readings.clear();
  // Leaves the previous pace and time as they were. NaN must not be stored, because every later
  // comparison with it would be false.
  if (!std::isfinite(progress)) return;
  // From here on there is at least one reading, which the calls to back() and front() below need.
  if (readings.empty() || now > readings.back().first) readings.emplace_back(now, progress);
  // Only the newest reading at or before the window's start stays of the older ones.
  const double window_start = readings.back().first - kRateWindowSeconds;
  // Keeping one reading from before the window lets the span reach the full kRateWindowSeconds
  // that a standstill requires.
  size_t drop = 0;
  while (drop + 1 < readings.size() && readings[drop + 1].first <= window_start) ++drop;
  // Many readings in a short time are cut to the newest kMaxReadings, which can also shorten the
  // span.
  if (readings.size() - drop > kMaxReadings) drop = readings.size() - kMaxReadings;
  readings.erase(readings.begin(), readings.begin() + static_cast<std::ptrdiff_t>(drop));

  const double span = readings.back().first - readings.front().first;
  const double moved = readings.back().second - readings.front().second;
  // Only the moving case sets a time again, so the other paces report 0.
  estimate.time_remaining = 0;
  if (moved > 0 && span >= kMinimumSpanSeconds) {
    // With 0.2 at 100 s and 0.4 at 110 s the rate is 0.02 per second, and the remaining 0.6 takes
    // 30 s.
    const double remaining = (1.0 - progress) / (moved / span);
    estimate.pace = PelorinTransactionPace::Moving;
    // Progress above 1 would give a negative time, which becomes 0.
    estimate.time_remaining = std::isfinite(remaining) ? std::max(remaining, 0.0) : 0;
  } else if (moved <= 0 && span >= kRateWindowSeconds) {
    estimate.pace = PelorinTransactionPace::Standstill;
  } else {
    // The span is still too short to tell: movement needs kMinimumSpanSeconds, a standstill the
    // whole window.
    estimate.pace = PelorinTransactionPace::Unknown;
  }
}

double PelorinTransaction::time_remaining() const {
  std::lock_guard lock(mutex_);
  // An estimate outlives the transfer it was made for, so the status is checked before it is
  // shown.
  return statusLocked() == PelorinTransactionStatusTransferring && estimate_ ? estimate_->time_remaining : 0;
}

PelorinTransactionPace PelorinTransaction::pace() const {
  std::lock_guard lock(mutex_);
  return statusLocked() == PelorinTransactionStatusTransferring && estimate_
             ? estimate_->pace
             : PelorinTransactionPace::Unknown;
}

bool PelorinTransaction::from_device() const {
  auto manager = PelorinStateManager::sharedInstance();
  if (!manager) return false;
  const QString self_device = manager->self_device_id();
  // Without the first check, a record with an empty sender would match a device whose identifier
  // is not known yet.
  return !self_device.isEmpty() && *sender_device_id_ == self_device;
}

// Sorts the newest first: a record from 100 compared with one from 200 gives 1 and goes after it.
// NaN is mapped to minus infinity because raw NaN compares false both ways and would seem equal to
// every time.
int PelorinTransaction::compare(const PelorinTransaction& other) const {
  auto key = [](double time) { return std::isnan(time) ? -std::numeric_limits<double>::infinity() : time; };
  const double mine = key(mtime());
  const double theirs = key(other.mtime());
  if (mine < theirs) return 1;
  if (mine > theirs) return -1;
  return 0;
}

QString PelorinTransaction::statusText(PelorinTransactionStatus status) {
  // Indexed by the numeric status, so a new status needs its text at the matching place; values
  // outside the table read "unknown".
  static const std::array<const char*, 15> texts = {
      "new",          "on_other_device", "waiting_accept", "waiting_data",     "connecting",
      "transferring", "cloud_buffered",  "finished",       "failed",           "canceled",
      "rejected",     "deleted",         "paused",         "payment required", "ghost uploaded"};
  if (status < 0 || status >= static_cast<PelorinTransactionStatus>(texts.size()))
    return QStringLiteral("unknown");
  return QString::fromLatin1(texts[static_cast<size_t>(status)]);
}

bool PelorinTransaction::isDoneStatus(PelorinTransactionStatus status) {
  // Depends on the order of the enum: any status placed between Finished and Deleted counts as
  // done.
  return (status >= PelorinTransactionStatusFinished && status <= PelorinTransactionStatusDeleted) ||
         status == PelorinTransactionStatusPaymentRequired;
}

bool PelorinTransaction::isBufferedStatus(PelorinTransactionStatus status) {
  return status == PelorinTransactionStatusCloudBuffered || status == PelorinTransactionStatusGhostUploaded;
}
