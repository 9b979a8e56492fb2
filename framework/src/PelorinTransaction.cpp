#include <Vorn/PelorinTransaction.h>

#include <Vorn/PelorinStateManager.h>

#include "PelorinModelSupport.h"

#include <array>

PelorinTransaction::PelorinTransaction(const BaseFields& fields)
    : m_id(fields.id_),
      m_sender_device_id(fields.sender_device_id),
      m_meta_id(fields.meta_id),
      m_status(fields.status),
      m_status_info(fields.status_info),
      // A report without a time counts as made now; NaN is kept and sorts as the oldest.
      m_mtime(fields.mtime == 0 ? pelorin_nowSeconds() : fields.mtime),
      m_message(fields.message),
      m_size(fields.size) {}

PelorinTransaction::~PelorinTransaction() = default;

QString PelorinTransaction::meta_id() const { return locked(m_meta_id); }

PelorinTransactionStatus PelorinTransaction::status() const { return locked(m_status); }

void PelorinTransaction::setStatus(PelorinTransactionStatus status) {
  std::lock_guard lock(m_mutex);
  m_status = status;
}

int32_t PelorinTransaction::status_info() const { return locked(m_status_info); }

double PelorinTransaction::mtime() const { return locked(m_mtime); }

QString PelorinTransaction::message() const { return locked(m_message); }

int64_t PelorinTransaction::size() const { return locked(m_size); }

bool PelorinTransaction::archived() const { return locked(m_archived); }

void PelorinTransaction::setArchived(bool archived) {
  std::lock_guard lock(m_mutex);
  m_archived = archived;
}

PelorinTransaction::BaseFields PelorinTransaction::baseFieldsLocked() const {
  return BaseFields{m_id, m_meta_id, m_status, m_mtime, m_message, m_size, m_sender_device_id, m_status_info};
}

void PelorinTransaction::applyNewerLocked(const BaseFields& newer) {
  // The time is taken as reported, without the rule for 0 of a new record.
  m_status = newer.status;
  m_meta_id = newer.meta_id;
  m_message = newer.message;
  m_mtime = newer.mtime;
  m_size = newer.size;
  m_status_info = newer.status_info;
}

float PelorinTransaction::progress() {
  if (done()) return 1.0f;
  auto manager = PelorinStateManager::sharedInstance();
  const float progress = manager ? manager->transactionProgressForId(m_id) : 0.0f;
  if (status() == PelorinTransactionStatusTransferring) updateTimeRemainingWithCurrentProgress(progress);
  return progress;
}

void PelorinTransaction::updateTimeRemainingWithCurrentProgress(double progress) {
  const double now = pelorin_nowSeconds();
  std::lock_guard lock(m_mutex);
  const double elapsed = now - m_last_time;
  const double rate = (progress - m_last_progress) / elapsed;
  // Reads within one clock tick (or a clock that went back) give no rate; skipping them
  // keeps a NaN or infinite sample out of the mean.
  if (elapsed > 0 && std::isfinite(rate)) {
    if (m_data_points.size() >= kMaxDataPoints) m_data_points.pop_front();
    m_data_points.push_back(rate);
    m_last_time = now;
    m_last_progress = progress;
  }
  double mean = 0;
  const double count = static_cast<double>(m_data_points.size());
  for (double sample : m_data_points) mean += sample / count;
  const double remaining = (1.0 - progress) / mean;
  m_time_remaining = mean > 0 && std::isfinite(remaining) ? remaining : 0;
}

double PelorinTransaction::time_remaining() const {
  std::lock_guard lock(m_mutex);
  return m_status == PelorinTransactionStatusTransferring ? m_time_remaining : 0;
}

bool PelorinTransaction::from_device() const {
  auto manager = PelorinStateManager::sharedInstance();
  if (!manager) return false;
  const QString self_device = manager->self_device_id();
  return !self_device.isEmpty() && m_sender_device_id == self_device;
}

int PelorinTransaction::compare(const PelorinTransaction& other) const {
  auto key = [](double time) { return std::isnan(time) ? -std::numeric_limits<double>::infinity() : time; };
  const double mine = key(mtime());
  const double theirs = key(other.mtime());
  if (mine < theirs) return 1;
  if (mine > theirs) return -1;
  return 0;
}

QString PelorinTransaction::statusText(PelorinTransactionStatus status) {
  static const std::array<const char*, 15> texts = {
      "new",          "on_other_device", "waiting_accept", "waiting_data",     "connecting",
      "transferring", "cloud_buffered",  "finished",       "failed",           "canceled",
      "rejected",     "deleted",         "paused",         "payment required", "ghost uploaded"};
  if (status < 0 || status >= static_cast<PelorinTransactionStatus>(texts.size()))
    return QStringLiteral("unknown");
  return QString::fromLatin1(texts[static_cast<size_t>(status)]);
}

bool PelorinTransaction::isDoneStatus(PelorinTransactionStatus status) {
  return (status >= PelorinTransactionStatusFinished && status <= PelorinTransactionStatusDeleted) ||
         status == PelorinTransactionStatusPaymentRequired;
}

bool PelorinTransaction::isBufferedStatus(PelorinTransactionStatus status) {
  return status == PelorinTransactionStatusCloudBuffered || status == PelorinTransactionStatusGhostUploaded;
}
