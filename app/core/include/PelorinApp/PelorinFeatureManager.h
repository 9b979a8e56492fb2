#pragma once

#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The feature flags the service sent for the signed-in account, refreshed each time the connection
// comes up (disconnections keep the last flags). Not the framework's PelorinFeaturesManager: this
// is the application's copy. Main thread.
class PelorinFeatureManager {
 public:
  using Features = QMap<QString, QString>;
  // Where the flags come from: the framework's state manager unless a test gives another source.
  using Source = std::function<std::optional<Features>()>;

  static std::shared_ptr<PelorinFeatureManager> sharedInstance();

  // Observes "PELORIN_CONNECTION_STATUS_CHANGE" until destroyed.
  explicit PelorinFeatureManager(Source source = {});
  ~PelorinFeatureManager();
  PelorinFeatureManager(const PelorinFeatureManager&) = delete;
  PelorinFeatureManager& operator=(const PelorinFeatureManager&) = delete;

  // Nothing until the first refresh.
  const std::optional<Features>& features() const { return features_; }
  // The value of one flag, or a null text.
  QString valueForFeature(const QString& name) const;
  // Copies the source's flags.
  void updateFeatures();
  // The connection notification's handler: refreshes when the status reports connected.
  void connectionStatusChanged(bool connected);

 private:
  Source source_;
  std::optional<Features> features_;
  struct Observer;
  std::unique_ptr<Observer> observer_;
};
