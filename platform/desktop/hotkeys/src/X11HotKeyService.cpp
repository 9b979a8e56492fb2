/*
 * Turns registered combinations into X key grabs and matching key presses into handler calls.
 * Registration translates keysym and modifiers into keycodes and a mask, grabs them and stores
 * them by id; the native event filter then compares incoming presses with the stored entries.
 * These steps share the grab map, the suspend depth and the check that the application object
 * still exists, since the connection belongs to Qt. While the depth is above zero the map keeps
 * its entries, but they are not grabbed on the server.
 */
#include "platform/desktop/X11HotKeyService.h"

#include <QtGui/qguiapplication_platform.h>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <vector>

namespace platform {
namespace {

// The X error a grab gets when another client holds the combination.
constexpr std::uint8_t kBadAccess = 10;

// Control with Alt, 2 | 4 = 6, becomes 0x4 | 0x8 = 0xC. Alt is taken to be Mod1 and Super to be
// Mod4.
std::uint16_t xModifiers(std::uint32_t modifiers) {
  std::uint16_t mask = 0;
  if (modifiers & HotKeyShift) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & HotKeyControl) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & HotKeyAlt) mask |= XCB_MOD_MASK_1;
  if (modifiers & HotKeySuper) mask |= XCB_MOD_MASK_4;
  return mask;
}

}  // namespace

struct X11HotKeyService::Impl : QAbstractNativeEventFilter {
  struct Grab {
    HotKeyCombination combination;
    std::vector<xcb_keycode_t> keycodes;
    std::uint16_t mask = 0;
  };

  // Qt's connection: it is closed and freed with the application object, so it is used only while
  // `application` still exists. A service that outlives the application leaves it alone: the X
  // server gave the grabs back when the connection closed.
  xcb_connection_t* connection = nullptr;
  QPointer<QCoreApplication> application;
  xcb_window_t root = 0;
  xcb_key_symbols_t* symbols = nullptr;
  // Stays Mod2 when the keyboard map names no Num Lock key.
  std::uint16_t num_lock = XCB_MOD_MASK_2;
  std::map<int, Grab> grabs;
  Handler handler;
  int suspended = 0;

  Impl() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    connection = x11->connection();
    application = QCoreApplication::instance();
    root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    symbols = xcb_key_symbols_alloc(connection);
    findNumLock();
    QCoreApplication::instance()->installNativeEventFilter(this);
  }

  ~Impl() override {
    if (!connection) return;
    if (live()) {
      application->removeNativeEventFilter(this);
      if (suspended == 0) {
        for (auto& [id, grab] : grabs) ungrab(grab);
      }
      xcb_flush(connection);
    }
    xcb_key_symbols_free(symbols);
  }

  bool live() const { return connection && application; }

  // Num Lock sits on whichever modifier the keyboard map puts it; Mod2 on most.
  void findNumLock() {
    xcb_keycode_t* num_lock_codes = xcb_key_symbols_get_keycode(symbols, 0xff7f /* XK_Num_Lock */);
    if (!num_lock_codes) return;
    auto* reply = xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    if (reply) {
      const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply);
      const int per = reply->keycodes_per_modifier;
      for (int mod = 0; mod < 8; ++mod) {
        for (int k = 0; k < per; ++k) {
          for (xcb_keycode_t* code = num_lock_codes; *code != XCB_NO_SYMBOL; ++code) {
            // The reply holds eight rows of `per` keycodes, Shift first: with per = 4, a match at
            // index 17 is in row 4, so the mask is 1 << 4 = 0x10, which is Mod2.
            if (map[mod * per + k] == *code) num_lock = std::uint16_t(1u << mod);
          }
        }
      }
      std::free(reply);
    }
    std::free(num_lock_codes);
  }

  // The lock states a press may come with; each needs a grab of its own.
  std::vector<std::uint16_t> lockStates() const {
    // X matches a grab's modifiers exactly. With Num Lock on 0x10, a mask of 0xC is grabbed as
    // 0xC, 0xE, 0x1C and 0x1E.
    return {0, XCB_MOD_MASK_LOCK, num_lock, std::uint16_t(XCB_MOD_MASK_LOCK | num_lock)};
  }

  HotKeyResult grab(const Grab& grab) {
    bool refused = false;
    for (xcb_keycode_t code : grab.keycodes) {
      for (std::uint16_t lock : lockStates()) {
        auto cookie = xcb_grab_key_checked(connection, 1, root, grab.mask | lock, code, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC);
        // Waits for the server's answer to this one grab, so a refusal is known before the method
        // returns.
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
          refused = refused || error->error_code == kBadAccess;
          std::free(error);
        }
      }
    }
    if (refused) {
      // Some of the grabs may have succeeded; all are released so that a refused combination is
      // not half held.
      ungrab(grab);
      return HotKeyResult::Unavailable;
    }
    return HotKeyResult::Registered;
  }

  void ungrab(const Grab& grab) {
    for (xcb_keycode_t code : grab.keycodes) {
      for (std::uint16_t lock : lockStates()) xcb_ungrab_key(connection, code, root, grab.mask | lock);
    }
    xcb_flush(connection);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || suspended > 0) return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    // Drops the lock bits and the mouse button bits above the low byte, so 0x1C with Num Lock on
    // 0x10 compares as 0xC.
    const std::uint16_t state = press->state & ~(XCB_MOD_MASK_LOCK | num_lock) & 0xff;
    for (const auto& [id, grab] : grabs) {
      if (grab.mask != state) continue;
      for (xcb_keycode_t code : grab.keycodes) {
        if (code == press->detail) {
          // The return right after the call keeps Qt from handling the press and leaves the loop,
          // so a handler that registers or unregisters keys does not upset the iteration.
          if (handler) handler(id);
          return true;
        }
      }
    }
    return false;
  }
};

X11HotKeyService::X11HotKeyService() : impl_(std::make_unique<Impl>()) {}
X11HotKeyService::~X11HotKeyService() = default;

void X11HotKeyService::setHandler(Handler handler) { impl_->handler = std::move(handler); }

HotKeyResult X11HotKeyService::registerHotKey(int id, HotKeyCombination combination) {
  // Runs first, so the old combination is gone even when the new one is refused.
  unregisterHotKey(id);
  if (!impl_->live()) return HotKeyResult::Unsupported;
  Impl::Grab grab;
  grab.combination = combination;
  grab.mask = xModifiers(combination.modifiers);
  if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(impl_->symbols, combination.keysym)) {
    // One keysym can sit on several keys; the list ends with XCB_NO_SYMBOL.
    for (xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL; ++code) grab.keycodes.push_back(*code);
    std::free(codes);
  }
  if (grab.keycodes.empty()) return HotKeyResult::UnknownKey;
  // While suspended the entry is only recorded, and the outermost resume() makes the first grab
  // attempt.
  if (impl_->suspended == 0) {
    const HotKeyResult result = impl_->grab(grab);
    if (result != HotKeyResult::Registered) return result;
  }
  impl_->grabs[id] = grab;
  return HotKeyResult::Registered;
}

void X11HotKeyService::unregisterHotKey(int id) {
  auto it = impl_->grabs.find(id);
  if (it == impl_->grabs.end()) return;
  if (impl_->suspended == 0 && impl_->live()) impl_->ungrab(it->second);
  impl_->grabs.erase(it);
}

void X11HotKeyService::suspend() {
  // Only the outermost suspend() releases grabs; the depth rises even without a connection, so
  // resume() stays balanced.
  if (impl_->suspended++ == 0 && impl_->live()) {
    for (auto& [id, grab] : impl_->grabs) impl_->ungrab(grab);
  }
}

void X11HotKeyService::resume() {
  // A surplus resume() must not push the depth below zero.
  if (impl_->suspended == 0) return;
  if (--impl_->suspended == 0 && impl_->live()) {
    for (auto& [id, grab] : impl_->grabs) impl_->grab(grab);
  }
}

}  // namespace platform
