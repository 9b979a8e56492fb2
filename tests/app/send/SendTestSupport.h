/*
 * Surrounds a send test with a controlled address book, upload manager and metrics sink, and turns
 * token field values into texts that can be compared. AddressBookScope installs shared instances
 * when built and clears them when destroyed, so a test declares it before whatever uses them. Its
 * callbacks record into its own fields under one mutex, and the take methods hand over what has
 * gathered and leave the list empty.
 */
#pragma once

#include <PelorinSend/PelorinAddressBookAccess.h>
#include <PelorinSend/PelorinAddressBookManager.h>
#include <PelorinSend/PelorinTokenField.h>

#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinMetricsManager.h>

#include <platform/desktop/AddressBook.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

// Texts print as themselves in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace send_test {

// The value of a token field as texts: tokens of recipients in brackets.
inline QStringList tokenTexts(const QList<PelorinTokenObject>& value) {
  QStringList out;
  for (const auto& object : value) {
    if (const auto* row = std::get_if<PelorinSearchRowModel>(&object)) {
      out << "[" + row->fullname() + "]";
    } else {
      // Whatever is not a row is taken as plain text; std::get would throw for any other
      // alternative.
      out << std::get<QString>(object);
    }
  }
  return out;
}

inline platform::AddressBookPerson person(const QString& first, const QString& last, QStringList emails = {},
                                          QStringList phones = {}) {
  platform::AddressBookPerson p;
  p.first_name = first;
  p.last_name = last;
  p.emails = std::move(emails);
  p.phones = std::move(phones);
  return p;
}

// The recipient side's surroundings for one test: fresh preferences, an in-memory address book
// behind the consent given, a fresh upload manager whose uploads and the metrics sent are kept.
class AddressBookScope {
 public:
  explicit AddressBookScope(PelorinAddressBookConsent consent = PelorinAddressBookConsent::suggestions,
                            std::vector<platform::AddressBookPerson> people = {}) {
    PAUserPrefs::setSharedInstance(std::make_shared<PAUserPrefs>(home.filePath("preferences.plist")));
    book = std::make_shared<platform::InMemoryAddressBook>(std::move(people));
    access = std::make_shared<PelorinAddressBookAccess>(book);
    // Keeps the answer function instead of asking, so a test can reply later through
    // pending_answer.
    access->setAsker([this](std::function<void(PelorinAddressBookConsent)> answer) {
      std::lock_guard lock(mutex);
      ++asked;
      pending_answer = std::move(answer);
    });
    access->setConsent(consent);
    PelorinAddressBookAccess::setSharedInstance(access);
    manager = std::make_shared<PelorinAddressBookManager>();
    manager->setUploader([this](const QList<QVariantMap>& records) {
      std::lock_guard lock(mutex);
      uploads.push_back(records);
    });
    PelorinAddressBookManager::setSharedInstance(manager);
    PelorinMetricsManager::setSink(
        [this](const QString& event, const QString& method, const QVariantMap& data) {
          std::lock_guard lock(mutex);
          metrics.push_back({event, method, data});
        });
  }
  ~AddressBookScope() {
    // Comes first because a running upload still writes into this object.
    manager->waitForUploads();
    // The sink holds `this` and must be gone before the fields are.
    PelorinMetricsManager::setSink({});
    PelorinAddressBookManager::setSharedInstance(nullptr);
    PelorinAddressBookAccess::setSharedInstance(nullptr);
    PAUserPrefs::setSharedInstance(nullptr);
  }
  // The callbacks point at this very object, so a copy would leave them recording into the
  // original.
  AddressBookScope(const AddressBookScope&) = delete;
  AddressBookScope& operator=(const AddressBookScope&) = delete;

  struct Metric {
    QString event;
    QString method;
    QVariantMap data;
  };
  std::vector<Metric> takeMetrics() {
    std::lock_guard lock(mutex);
    return std::exchange(metrics, {});
  }
  std::vector<QList<QVariantMap>> takeUploads() {
    // Waits before locking: the uploader takes the same mutex, and waiting with it held could
    // block forever.
    manager->waitForUploads();
    std::lock_guard lock(mutex);
    return std::exchange(uploads, {});
  }

  QTemporaryDir home;
  std::shared_ptr<platform::InMemoryAddressBook> book;
  std::shared_ptr<PelorinAddressBookAccess> access;
  std::shared_ptr<PelorinAddressBookManager> manager;
  // Guards the lists, the count and the pending answer below.
  std::mutex mutex;
  std::vector<Metric> metrics;
  std::vector<QList<QVariantMap>> uploads;
  int asked = 0;
  std::function<void(PelorinAddressBookConsent)> pending_answer;
};

}  // namespace send_test
