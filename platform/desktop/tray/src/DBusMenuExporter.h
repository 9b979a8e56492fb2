#pragma once

#include "MainLoopBusConnection.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <cstdint>

class QAction;
class QMenu;

namespace platform {

// Shows a QMenu to the tray's host as com.canonical.dbusmenu at "/MenuBar", on the item's own
// bus connection: the layout with each action's label, enabled and visible state, check mark
// and submenu; a click in the host's menu triggers the action; the host's "about to show" lets
// the menu refresh itself first (its aboutToShow signal runs before the answer). A change to the
// menu's actions tells the host to read the layout again (LayoutUpdated). Main thread only.
class DBusMenuExporter : public QObject {
 public:
  static constexpr const char* kPath = "/MenuBar";

  // The menu is not owned; while it lives it is served on `bus`, which outlives the exporter.
  DBusMenuExporter(MainLoopBusConnection& bus, QMenu* menu);
  ~DBusMenuExporter() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static DBusHandlerResult handleMessage(DBusConnection*, DBusMessage* message, void* data);
  DBusHandlerResult answer(DBusMessage* message);
  void appendLayout(DBusMessageIter* iter, int id, int depth);
  void appendProperties(DBusMessageIter* iter, int id);
  // The menu whose entries are the children of `id` (the root menu for 0); nullptr for none.
  QMenu* submenuOf(int id) const;
  int idOf(QAction* action);
  // The ids of the menu's entries and of their submenus' entries (with 0 for the root menu).
  QList<int> allIds(QMenu* menu);
  void watch(QMenu* menu);
  void layoutChanged();
  void showing(int id);

  MainLoopBusConnection& bus_;
  QPointer<QMenu> menu_;
  QHash<QAction*, int> ids_;
  QHash<int, QPointer<QAction>> actions_;
  int next_id_ = 1;
  std::uint32_t revision_ = 1;
  bool update_queued_ = false;
};

}  // namespace platform
