/*
 * Lets tests drive PelorinStatusBarIcon without a real tray or real transfers. The fixture and the
 * fakes share their state through shared pointers: the item owns thin wrappers, while the test
 * keeps `host` and `transfers` and edits or reads them at any time. `item` is null until make()
 * runs, so that call comes first. After it a test changes the shared data, posts on the fixture's
 * own center, and looks at the last image or the recorded clicks.
 */
#pragma once

// The transfers as the test sets them, a delegate that records the clicks, and the fixture of the
// status item over a tray host that appears when the test says so.

#include "PelorinApp/PelorinStatusBarIcon.h"

#include <Vorn/PelorinConnectionStatus.h>
#include <Vorn/PelorinNotifications.h>

#include <platform/ManualClock.h>
#include <platform/desktop/FakeTrayHost.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <test_wait/WaitUntil.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tray_test {

class RecordingDelegate : public PelorinStatusBarIconProtocol {
 public:
  void statusBarIconClicked(PelorinStatusBarIcon* icon) override {
    clicks.push_back(icon);
    // Sampled during the callback, because open() may answer differently by the time the test
    // looks. Entry i belongs to clicks[i].
    open_when_told.push_back(icon->open());
  }
  std::vector<PelorinStatusBarIcon*> clicks;
  std::vector<bool> open_when_told;
};

// Held by both the fixture and the fake, so a test can still change the answers after the item has
// taken ownership of the fake.
struct TransfersData {
  uint64_t receivable = 0;
  bool running = false;
  std::map<uint32_t, int32_t> peers, links;
  // Counts only the two questions about the whole state; lookups by id leave it unchanged.
  int reads = 0;
};

class FakeTransfers : public PelorinStatusBarIcon::Transfers {
 public:
  explicit FakeTransfers(std::shared_ptr<TransfersData> data) : data_(std::move(data)) {}
  uint64_t receivable_transaction_count() override {
    ++data_->reads;
    return data_->receivable;
  }
  bool are_running_transfers() override {
    ++data_->reads;
    return data_->running;
  }
  std::optional<int32_t> peerTransactionStatus(uint32_t id) override { return find(data_->peers, id); }
  std::optional<int32_t> linkTransactionStatus(uint32_t id) override { return find(data_->links, id); }

 private:
  // An id that is not in the map gives nullopt, which stays distinct from a stored status of 0.
  static std::optional<int32_t> find(const std::map<uint32_t, int32_t>& map, uint32_t id) {
    auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
  std::shared_ptr<TransfersData> data_;
};

using Look = PelorinStatusIconLook;
using platform::FakeTrayHost;

// Runs the main thread's queue until `done` holds, at most two seconds.
inline testing::AssertionResult runMainUntil(const std::function<bool()>& done) {
  return test_wait::waitUntil(done, std::chrono::milliseconds(2000), "the main thread's queue got there");
}

class StatusBarIconTest : public ::testing::Test {
 protected:
  // The shared host state is filled in before the item is built over it, so the item meets these
  // values from its construction on. A second call builds the new item while the old one still
  // exists, and only then destroys the old one.
  void make(bool host_present = true, platform::TrayProtocol protocol = platform::TrayProtocol::XEmbed) {
    host->present = host_present;
    host->protocol = protocol;
    item = std::make_unique<PelorinStatusBarIcon>(&delegate, std::make_unique<FakeTrayHost>(host),
                                                  std::make_unique<FakeTransfers>(transfers), center);
  }

  // The image last given to the tray is the renderer's image of `look`.
  ::testing::AssertionResult shows(const Look& look) {
    if (host->icon->icons.empty()) return ::testing::AssertionFailure() << "no image was set";
    // Qt treats images of different formats as unequal, so the pixmap is brought to one fixed
    // format before it is compared with a fresh 22 pixel render.
    const QImage shown =
        host->icon->icons.back().pixmap(22).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (shown != PelorinStatusIconRenderer::renderUncached(look, 22))
      return ::testing::AssertionFailure() << "the icon shows another image than "
                                           << PelorinStatusIconRenderer::imageName(look).toStdString()
                                           << " \"" << look.counter.toStdString() << "\"";
    return ::testing::AssertionSuccess();
  }

  // The status travels as the second argument of post(); postTransfer leaves that one empty and
  // passes a map instead.
  void postConnection(bool connected, bool still_trying) {
    center.post(QString::fromLatin1(PELORIN_CONNECTION_STATUS_CHANGE),
                std::const_pointer_cast<PelorinConnectionStatus>(
                    PelorinConnectionStatus::connectionStatus(connected, still_trying, QString())));
  }
  void postTransfer(const char* name, uint32_t id) {
    // The posted status is 0 whatever transfers->peers or transfers->links holds for the id.
    center.post(QString::fromLatin1(name), {}, {{QStringLiteral("id"), id}, {QStringLiteral("status"), 0u}});
  }

  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  platform::ScopedClock scoped_clock{clock};
  platform::NotificationCenter center;
  RecordingDelegate delegate;
  std::shared_ptr<FakeTrayHost::Shared> host = std::make_shared<FakeTrayHost::Shared>();
  std::shared_ptr<TransfersData> transfers = std::make_shared<TransfersData>();
  // Declared last and so destroyed first, while the delegate, the center and the clock are still
  // there.
  std::unique_ptr<PelorinStatusBarIcon> item;
};

}  // namespace tray_test
