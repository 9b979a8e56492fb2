#pragma once

#include <platform/desktop/HotKeyService.h>

#include <qnamespace.h>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

// Modifier flags of a stored shortcut (the recorder's form): Shift, Control, Option (Alt) and
// Command (Super).
inline constexpr std::uint64_t PelorinShiftKeyMask = 1ull << 17;
inline constexpr std::uint64_t PelorinControlKeyMask = 1ull << 18;
inline constexpr std::uint64_t PelorinAlternateKeyMask = 1ull << 19;
inline constexpr std::uint64_t PelorinCommandKeyMask = 1ull << 20;
inline constexpr std::uint64_t PelorinShortcutModifierMask =
    PelorinShiftKeyMask | PelorinControlKeyMask | PelorinAlternateKeyMask | PelorinCommandKeyMask;

// The same four as a hot-key mask: Command 256, Shift 512, Option 2048, Control 4096.
inline constexpr std::uint32_t PelorinHotKeyCommandMask = 256;
inline constexpr std::uint32_t PelorinHotKeyShiftMask = 512;
inline constexpr std::uint32_t PelorinHotKeyOptionMask = 2048;
inline constexpr std::uint32_t PelorinHotKeyControlMask = 4096;

// Key codes of the stored form that the program itself names.
inline constexpr std::uint16_t PelorinKeyCode3 = 20;
inline constexpr std::uint16_t PelorinKeyCode4 = 21;

// One keyboard shortcut as the screenshot hot keys keep it: a key code of the stored form (the
// physical key of a US layout: 21 is the "4" key) and modifier flags. Stored in the preferences as
// {"shortcut_key": key code, "modifiers": flags}. The key table below maps key codes to X keysyms
// and Qt keys, so a stored shortcut turns into a hot key on this desktop and a recorded key event
// into a stored shortcut. Two shortcuts are equal when both key code and flags are; a value type,
// any thread.
class PelorinKeyboardShortcut {
 public:
  PelorinKeyboardShortcut(std::uint16_t key_code, std::uint64_t modifier_flags)
      : key_code_(key_code), modifier_flags_(modifier_flags) {}

  // The shortcut of a stored dictionary; nothing when it is not a dictionary or its key code is
  // 0 or missing.
  static std::optional<PelorinKeyboardShortcut> shortcutWithDictionary(const QVariant& dictionary);
  // The stored form.
  QVariantMap dictionary() const;

  // The shortcut of a key pressed in a recorder: `qt_key` and `modifiers` of the key event, and its
  // native keysym (0 when unknown; it decides for keys that Shift changes, so Shift+3 is the "3"
  // key). Nothing for keys outside the table and for modifier keys alone.
  static std::optional<PelorinKeyboardShortcut> shortcutWithKeyEvent(int qt_key,
                                                                     Qt::KeyboardModifiers modifiers,
                                                                     std::uint32_t native_keysym);

  std::uint16_t keyCode() const { return key_code_; }
  std::uint64_t modifierFlags() const { return modifier_flags_; }
  // The hot-key form: the same key code, and the modifiers as PelorinHotKey*Mask.
  std::uint32_t carbonKeyCode() const { return key_code_; }
  std::uint32_t carbonFlags() const;
  // The combination to grab on this desktop (keysym 0 for a key code outside the table); Option
  // is Alt, Command is Super.
  platform::HotKeyCombination combination() const;
  // How the recorder shows it: "Shift+Alt+4".
  QString description() const;

  friend bool operator==(const PelorinKeyboardShortcut&, const PelorinKeyboardShortcut&) = default;

 private:
  std::uint16_t key_code_;
  std::uint64_t modifier_flags_;
};

// The key table: key code of the stored form, the X keysym of the key's unshifted symbol, the keysym
// a US layout gives with Shift, the Qt key, and the name shown.
struct PelorinKeyTableEntry {
  std::uint16_t key_code;
  std::uint32_t keysym;
  std::uint32_t shifted_keysym;
  int qt_key;
  const char* name;
};

// The entry of a key code, keysym (shifted or not) or Qt key; null when the table has none.
const PelorinKeyTableEntry* pelorin_keyTableEntryForKeyCode(std::uint16_t key_code);
const PelorinKeyTableEntry* pelorin_keyTableEntryForKeysym(std::uint32_t keysym);
const PelorinKeyTableEntry* pelorin_keyTableEntryForQtKey(int qt_key);
