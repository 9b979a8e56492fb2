#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Modifier keys of a global hot key.
enum HotKeyModifier : std::uint32_t {
  HotKeyShift = 1u << 0,
  HotKeyControl = 1u << 1,
  HotKeyAlt = 1u << 2,
  HotKeySuper = 1u << 3,
};

// One key combination: an X keysym of the key's unshifted symbol (XK_4 for the "4" key, XK_a
// for "A") and the HotKeyModifier flags held with it.
struct HotKeyCombination {
  std::uint32_t keysym = 0;
  std::uint32_t modifiers = 0;
  friend bool operator==(const HotKeyCombination&, const HotKeyCombination&) = default;
};

// What became of a registration.
enum class HotKeyResult {
  Registered,   // the combination is ours: presses reach the handler
  Unavailable,  // another program holds the combination
  Unsupported,  // the desktop lets no program grab keys (no X11, no shortcut portal)
  UnknownKey,   // no key of the keyboard produces the keysym
};

// Global hot keys of the program: key combinations that reach it whatever window has the focus.
// Each registration has an identifier of the caller's choice; a press of a registered
// combination calls the handler with that identifier. Main thread.
class HotKeyService {
 public:
  using Handler = std::function<void(int id)>;

  virtual ~HotKeyService() = default;

  // Called on the main thread with the identifier of the combination pressed.
  virtual void setHandler(Handler handler) = 0;
  // Registers the combination under `id`, replacing what `id` held before.
  virtual HotKeyResult registerHotKey(int id, HotKeyCombination combination) = 0;
  // Gives the combination of `id` back to the desktop; nothing when `id` holds none.
  virtual void unregisterHotKey(int id) = 0;
  // While suspended (calls nest), every combination is given back to the desktop, so a focused
  // widget can record it; resume() takes them again (what became unavailable meanwhile stays
  // registered without reaching the program, and registerHotKey answers for new ones).
  virtual void suspend() = 0;
  virtual void resume() = 0;
};

}  // namespace platform
