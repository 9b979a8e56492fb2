/*
 * Holds what a link transfer has beyond the common transfer fields, and builds the link text shown
 * for it. A newer report is merged in by updateWithTransaction, which replaces the link's own
 * fields under the record's mutex. link() prefers the account's format and custom domain, filled
 * in by formatLink with the hash, and falls back to the stored meta_link_.
 */
#include <Vorn/PelorinLinkTransaction.h>

#include <Vorn/PelorinAccountManager.h>

#include "PelorinModelSupport.h"

PelorinLinkTransaction::PelorinLinkTransaction(const Init& init)
    : PelorinTransaction(BaseFields{init.id_, init.meta_id, init.status, init.mtime, init.message, init.size,
                                    init.sender_device, init.status_info}),
      screenshot_(init.screenshot),
      click_count_(init.click_count),
      name_(init.name),
      hash_str_(init.hash),
      meta_link_(init.link) {}

// Copies the newer record into locals under its mutex, then writes them under this one's. The two
// mutexes are not held together, so two records merged into each other from two threads cannot
// deadlock.
void PelorinLinkTransaction::updateWithTransaction(const PelorinLinkTransaction& newer) {
  if (&newer == this) return;
  BaseFields base;
  bool screenshot;
  uint32_t click_count;
  QString name, hash, link;
  {
    std::lock_guard lock(newer.mutex_);
    base = newer.baseFieldsLocked();
    screenshot = newer.screenshot_;
    click_count = newer.click_count_;
    name = newer.name_;
    hash = newer.hash_str_;
    link = newer.meta_link_;
  }
  std::lock_guard lock(mutex_);
  applyNewerLocked(base);
  screenshot_ = screenshot;
  click_count_ = click_count;
  name_ = name;
  hash_str_ = hash;
  meta_link_ = link;
}

bool PelorinLinkTransaction::screenshot() const { return locked(screenshot_); }

uint32_t PelorinLinkTransaction::click_count() const { return locked(click_count_); }

QString PelorinLinkTransaction::name() const { return locked(name_); }

QString PelorinLinkTransaction::hash_str() const { return locked(hash_str_); }

QString PelorinLinkTransaction::meta_link() const { return locked(meta_link_); }

QString PelorinLinkTransaction::formatLink(const QString& format, const QString& domain,
                                           const QString& hash) {
  // The format comes from the server: only its two literal markers are filled, and every
  // other '%' stays text.
  const QStringList pieces = format.split(QStringLiteral("%@"));
  // Two markers give exactly three pieces: "%@/x/%@" splits into "", "/x/" and "", so domain "d"
  // and hash "h" make "d/x/h". One marker gives two pieces and three give four; both return a null
  // string, which link() takes as a failure.
  if (pieces.size() != 3) return {};
  return pieces[0] + domain + pieces[1] + hash + pieces[2];
}

QString PelorinLinkTransaction::link() const {
  auto account = PelorinAccountManager::sharedInstance();
  const QString format = account->link_format();
  const QString domain = account->custom_domain();
  // An account without a format or a domain is an ordinary case and goes to meta_link() without a
  // warning.
  if (!format.isEmpty() && !domain.isEmpty()) {
    const QString link = formatLink(format, domain, hash_str());
    if (!link.isEmpty()) return link;
    const QString meta = meta_id();
    VESK_WARN(kLinkTransactionLog, "LinkTransaction(%s): unable to generate formatted link",
              meta.isEmpty() ? std::string("<nil>") : pelorin_text(meta));
  }
  return meta_link();
}

QString PelorinLinkTransaction::description() const {
  // One arg() call takes all nine texts and fills the markers in a single pass, so a "%2" inside a
  // name or message stays text. Chained calls would replace it.
  return QStringLiteral(
             "<LinkTransaction %1 (%2): status: %3 sender device: %4 link: %5 name: %6 click count: %7 "
             "message: %8 "
             "%9 screenshot>")
      .arg(meta_id(), QString::number(id_()), status_text(), sender_device_id(), link(), name(),
           QString::number(click_count()), message(),
           screenshot() ? QStringLiteral("is") : QStringLiteral("not"));
}
