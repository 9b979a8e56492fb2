#pragma once

#include "platform/desktop/PropertyListStore.h"

namespace platform {

// A property list kept as an XML file. Each save writes a temporary file beside it, syncs it to
// disk and renames it over the old one, so a crash leaves either the old or the new content and
// never a torn file. The file is readable by its owner only (0600) and the folder that holds it,
// made when missing, is closed to others (0700): it holds personal data such as an e-mail address.
class XmlPropertyListFile : public PropertyListStore {
 public:
  explicit XmlPropertyListFile(QString path);

  const QString& path() const { return path_; }

  Loaded load() override;
  bool save(const QVariantMap& values, QString* error = nullptr) override;

 private:
  QString path_;
};

}  // namespace platform
