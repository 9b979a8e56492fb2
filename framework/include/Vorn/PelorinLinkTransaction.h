#pragma once

#include <Vorn/PelorinTransaction.h>

// Files uploaded to obtain a web link.
class PelorinLinkTransaction : public PelorinTransaction {
 public:
  struct Init {
    uint32_t id_ = 0;
    QString meta_id;
    PelorinTransactionStatus status = PelorinTransactionStatusNew;
    QString sender_device;
    QString name;
    double mtime = 0;
    QString hash;
    QString link;
    uint32_t click_count = 0;
    QString message;
    int64_t size = 0;
    bool screenshot = false;
    int32_t status_info = 1;
  };

  explicit PelorinLinkTransaction(const Init& init);
  static std::shared_ptr<PelorinLinkTransaction> create(const Init& init) {
    return std::make_shared<PelorinLinkTransaction>(init);
  }

  // Merges a newer report of the same link into this record.
  void updateWithTransaction(const PelorinLinkTransaction& newer);

  bool screenshot() const;
  uint32_t click_count() const;
  QString name() const;
  QString hash_str() const;
  QString meta_link() const;

  // The account's custom-domain link when the account has a domain and a link format,
  // else the link the server gave. Computed at each read.
  QString link() const;

  // Fills the two "%@" markers of a link format with the domain and the hash by plain
  // substitution; an empty result when the format does not hold exactly two of them.
  static QString formatLink(const QString& format, const QString& domain, const QString& hash);

  QString description() const override;

 private:
  bool screenshot_;
  uint32_t click_count_;
  QString name_;
  QString hash_str_;
  QString meta_link_;
};
