#pragma once

#include <QString>
#include <QVariantMap>

namespace platform {

// Keeps one dictionary of property-list values (strings, booleans, integers, reals, data, dates,
// arrays and dictionaries) somewhere that outlives the process. Not thread-safe: its owner
// serialises the calls (the preference store does so on its queue).
class PropertyListStore {
 public:
  struct Loaded {
    QVariantMap values;
    // Empty when the values were read, or when nothing was stored yet.
    QString error;
  };

  virtual ~PropertyListStore() = default;

  // The stored dictionary; an empty one with an error when what is stored cannot be read.
  virtual Loaded load() = 0;

  // Replaces the stored dictionary whole. On failure the previous content stays as it was and
  // `error` (when given) says why.
  virtual bool save(const QVariantMap& values, QString* error = nullptr) = 0;
};

}  // namespace platform
