/*
 * Settles the answer from the platform name or a missing DISPLAY when it can, and otherwise opens
 * a short-lived X connection of its own to ask who owns the selection.
 */
#include "platform/desktop/DesktopCompositing.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace platform {

bool desktopCompositing() {
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return true;
  if (!qEnvironmentVariableIsSet("DISPLAY")) return false;
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  bool owned = false;
  if (!xcb_connection_has_error(connection)) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen_number);
    // The 1 asks for an existing atom only: a name that was never interned gives XCB_NONE, which
    // already means no owner.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()),
        nullptr);
    if (atom && atom->atom != XCB_NONE) {
      xcb_get_selection_owner_reply_t* owner =
          xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
      owned = owner && owner->owner != XCB_NONE;
      std::free(owner);
    }
    std::free(atom);
  }
  // A failed xcb_connect() still returns an object, so this runs on both paths.
  xcb_disconnect(connection);
  return owned;
}

}  // namespace platform
