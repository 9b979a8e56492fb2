#pragma once

#include <QByteArray>

#include <xcb/xcb.h>

#include <vector>

namespace test_desktop {

// One connection of the test's own to the harness's X server ($DISPLAY, or the display named),
// for reading the window tree as another client sees it: atoms, children, properties. The thread
// that made it.
class XConnection {
 public:
  explicit XConnection(char const* display = nullptr);
  // Takes a connection made elsewhere over (DesktopHarness::connectX()).
  explicit XConnection(xcb_connection_t* connection) : c_(connection) {}
  ~XConnection();
  XConnection(XConnection const&) = delete;
  XConnection& operator=(XConnection const&) = delete;

  bool ok() const;
  xcb_connection_t* get() const { return c_; }
  xcb_window_t root() const;

  // The atom of `name`, made if the server does not know it yet; XCB_ATOM_NONE on failure.
  xcb_atom_t atom(char const* name);
  // The raw bytes of a window's property of the given type (at most 16 KiB), empty when unset.
  QByteArray property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
  // The window's children, bottom to top.
  std::vector<xcb_window_t> children(xcb_window_t window);

 private:
  xcb_connection_t* c_;
};

}  // namespace test_desktop
