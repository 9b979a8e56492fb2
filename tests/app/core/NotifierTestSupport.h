#pragma once

#include <PelorinApp/PelorinDesktopNotifier.h>
#include <PelorinApp/PelorinDesktopNotifierProtocol.h>

#include <QMap>
#include <QStringList>

#include <memory>

// The controller's side of the notifier as a test sees it: every call, in order.
class RecordingNotifierDelegate : public PelorinDesktopNotifierProtocol {
 public:
  void desktopNotifierHadClickNotificationForTransactionId(PelorinDesktopNotifier*, uint32_t id) override {
    calls << QStringLiteral("click transaction %1").arg(id);
  }
  void desktopNotifierHadAcceptTransaction(PelorinDesktopNotifier*, uint32_t id) override {
    calls << QStringLiteral("accept %1").arg(id);
  }
  void desktopNotifierHadClickNotificationForLinkId(PelorinDesktopNotifier*, uint32_t id) override {
    calls << QStringLiteral("click link %1").arg(id);
  }
  void desktopNotifierHadClickApplicationUpdatedNotification(PelorinDesktopNotifier*) override {
    calls << QStringLiteral("click updated");
  }
  QStringList calls;
};

// The model the notifier reads, held by the test.
struct NotifierModel {
  QMap<uint32_t, PelorinPeerTransactionFacts> transfers;
  bool sounds = true;
  QList<int32_t> metrics;
  // The notifier's record of what it announced, as the preferences keep it between runs.
  QStringList announced;

  // Services over this model and the given centre.
  PelorinDesktopNotifier::Services services(std::shared_ptr<platform::DesktopNotificationCenter> center) {
    PelorinDesktopNotifier::Services s;
    s.notification_center = std::move(center);
    s.peer_transaction = [this](uint32_t id) -> std::optional<PelorinPeerTransactionFacts> {
      return transfers.contains(id) ? std::optional(transfers.value(id)) : std::nullopt;
    };
    s.waiting_peer_transactions = [this] {
      QList<PelorinPeerTransactionFacts> waiting;
      for (const auto& t : transfers) {
        if (t.status == PelorinTransactionStatusWaitingAccept) waiting << t;
      }
      return waiting;
    };
    s.sounds_enabled = [this] { return sounds; };
    s.sound_file = [](const QString& name) {
      return QStringLiteral("/sounds/") + name + QStringLiteral(".wav");
    };
    s.send_metric = [this](int32_t code) { metrics << code; };
    s.application_version = QStringLiteral("2.1");
    s.load_announced = [this] { return announced; };
    s.store_announced = [this](const QStringList& keys) { announced = keys; };
    return s;
  }

  // An incoming transfer to this device from Ann Lee, waiting for the user's answer.
  PelorinPeerTransactionFacts& incoming(uint32_t id) {
    PelorinPeerTransactionFacts t;
    t.id_ = id;
    t.meta_id = QStringLiteral("m%1").arg(id);
    t.status = PelorinTransactionStatusWaitingAccept;
    t.status_text = QStringLiteral("waiting_accept");
    t.to_device = t.receivable = t.recipient_is_self = true;
    t.sender_fullname = t.other_user_fullname = QStringLiteral("Ann Lee");
    t.files = {QStringLiteral("a.txt")};
    return transfers[id] = t;
  }
  void setStatus(uint32_t id, PelorinTransactionStatus status) {
    transfers[id].status = status;
    transfers[id].receivable = status == PelorinTransactionStatusWaitingAccept;
  }
};
