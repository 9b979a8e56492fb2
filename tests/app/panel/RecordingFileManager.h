#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace panel_test {

// A file manager on the session bus (org.freedesktop.FileManager1) that records the addresses it
// was asked to show. Register it as "/org/freedesktop/FileManager1" with ExportAllSlots and own
// the name; it answers while the test's event loop turns.
class RecordingFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList shown;

 public slots:
  void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
  void ShowFolders(const QStringList& uris, const QString&) { shown << uris; }
  void ShowItemProperties(const QStringList&, const QString&) {}
};

}  // namespace panel_test
