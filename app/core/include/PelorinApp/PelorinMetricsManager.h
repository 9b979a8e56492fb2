#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

// The codes of user-interface events; each maps to an event text and a method text.
enum PelorinMetricType : int32_t {
  PelorinMetricOpenFromStatusBarIcon = 0,
  PelorinMetricStatusIconDropAddFiles = 1,
  PelorinMetricSendViewAddFiles = 2,
  PelorinMetricMainViewSend = 3,
  PelorinMetricMainViewPeople = 4,
  PelorinMetricMainViewLinks = 5,
  PelorinMetricMainViewCopyLink = 6,
  PelorinMetricMainViewOpenLink = 7,
  PelorinMetricMainViewDeleteLink = 8,
  PelorinMetricConversationAccept = 9,
  PelorinMetricConversationReject = 10,
  PelorinMetricConversationCancel = 11,
  PelorinMetricConversationSend = 12,
  PelorinMetricDesktopNotificationClick = 13,
  PelorinMetricDesktopNotificationAccept = 14,
  PelorinMetricSendViewCancel = 15,
  PelorinMetricSendViewCreateTransaction = 16,
  PelorinMetricSendViewCreateLink = 17,
  PelorinMetricSendViewSearchInput = 18,
  PelorinMetricSendViewQuickSelect = 19,
  PelorinMetricAddressBookAccessible = 20,
  PelorinMetricAddressBookInaccessible = 21,
  PelorinMetricScreenshotAutomaticUpload = 22,
  PelorinMetricScreenshotUploadNo = 23,
  PelorinMetricScreenshotUploadYes = 24,
  PelorinMetricFavouritesCreateLink = 25,
  PelorinMetricFavouritesCreateTransaction = 26,
  PelorinMetricStatusIconDropCreateLink = 27,
  PelorinMetricContextualSend = 28,
  PelorinMetricContextualCreateLink = 29,
  PelorinMetricOpenPreferences = 30,
  PelorinMetricLoginViewToggleRegister = 31,
  PelorinMetricLoginViewToggleLogin = 32,
  PelorinMetricQuotaGhostCancel = 33,
  PelorinMetricQuotaGhostUpgrade = 34,
  PelorinMetricQuotaLinkCancel = 35,
  PelorinMetricQuotaLinkInvite = 36,
  PelorinMetricQuotaLinkUpgrade = 37,
  PelorinMetricQuotaSelfCancel = 38,
  PelorinMetricQuotaSelfInvite = 39,
  PelorinMetricQuotaSelfUpgrade = 40,
  PelorinMetricQuotaTransferCancel = 41,
  PelorinMetricQuotaTransferInvite = 42,
  PelorinMetricQuotaTransferUpgrade = 43,
};

// Reports user-interface events to the framework as an event text and a method text (codes
// outside 0 to 43 are sent as "unknown"/"unknown"). Reports return at once; the framework queues
// them. Any thread: the singleton is made once, and the sink is read under a lock.
class PelorinMetricsManager {
 public:
  // Where reports go: the framework's state manager unless a test set another sink.
  using Sink = std::function<void(const QString& event, const QString& method, const QVariantMap& data)>;

  static std::shared_ptr<PelorinMetricsManager> sharedInstance();
  static void sendMetric(int32_t code);
  static void sendMetric(int32_t code, const QVariantMap& dictionary);

  // Replaces the sink (an empty sink restores the framework's); returns the previous one.
  static Sink setSink(Sink sink);

  // The two texts of a code.
  static QString _eventName(int32_t code);
  static QString _eventMethod(int32_t code);
  // Sends through the sink.
  void _sendMetric(int32_t code, const QVariantMap& dictionary);

  PelorinMetricsManager() = default;
  PelorinMetricsManager(const PelorinMetricsManager&) = delete;
  PelorinMetricsManager& operator=(const PelorinMetricsManager&) = delete;
};
