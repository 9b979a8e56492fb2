/*
 * Wraps one xcb connection, so that tests can question the X server directly. The atom, property
 * and window-tree queries send a request, block for its reply, copy out what they need and free
 * the reply. A failed query gives an empty result and no error, so ok() is what tells a dead
 * connection from an absent value.
 */
#include <test_desktop/XConnection.h>

#include <cstdlib>
#include <cstring>

namespace test_desktop {

XConnection::XConnection(char const* display) : c_(xcb_connect(display, nullptr)) {}

// xcb_connect never returns null, so a failed connection is released here too.
XConnection::~XConnection() { xcb_disconnect(c_); }

bool XConnection::ok() const { return !xcb_connection_has_error(c_); }

xcb_window_t XConnection::root() const { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }

xcb_atom_t XConnection::atom(char const* name) {
  // The 0 makes the server create an atom it does not know yet.
  auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
  xcb_atom_t const atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

QByteArray XConnection::property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  // The length counts 4-byte units: at most 4096 * 4 = 16384 bytes come back.
  auto* reply = xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, type, 0, 4096), nullptr);
  QByteArray value;
  if (reply && reply->type != XCB_ATOM_NONE) {
    // The value's length is already in bytes, whatever the property's format.
    value = QByteArray(static_cast<char const*>(xcb_get_property_value(reply)),
                       xcb_get_property_value_length(reply));
  }
  std::free(reply);
  return value;
}

std::vector<xcb_window_t> XConnection::children(xcb_window_t window) {
  auto* reply = xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr);
  std::vector<xcb_window_t> out;
  if (reply) {
    xcb_window_t const* kids = xcb_query_tree_children(reply);
    out.assign(kids, kids + xcb_query_tree_children_length(reply));
  }
  std::free(reply);
  return out;
}

}  // namespace test_desktop
