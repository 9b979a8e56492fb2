/*
 * Converts a keyboard shortcut between a stored dictionary, a key event, a hot key combination and
 * readable text. The table kKeys ties each key code to its plain and shifted keysyms, its Qt key
 * and its name, and the lookup functions search it. A shortcut holds just a key code and modifier
 * flags, so a key event is turned into a key code first, and the keysym and the name are looked up
 * again when needed. The modifier pairing has to agree in all conversions: Qt's Meta, the Command
 * mask and Super stand for the same key.
 */
#include "PelorinApp/PelorinKeyboardShortcut.h"

#include <QVariantMap>

#include <array>

namespace {

// shortcutWithDictionary and dictionary share these names. Changing one would make dictionaries
// written earlier unreadable.
const QString kShortcutKey = QStringLiteral("shortcut_key");
const QString kModifiers = QStringLiteral("modifiers");

// X keysyms of the keys that are not characters.
constexpr std::uint32_t kXF1 = 0xffbe;
// The table writes the other function keys as kXF1 plus their number less one: F5 is kXF1 + 4,
// which is 0xffc2.
constexpr std::uint32_t kXReturn = 0xff0d;
constexpr std::uint32_t kXTab = 0xff09;
constexpr std::uint32_t kXBackSpace = 0xff08;
constexpr std::uint32_t kXEscape = 0xff1b;
constexpr std::uint32_t kXDelete = 0xffff;
constexpr std::uint32_t kXHome = 0xff50;
constexpr std::uint32_t kXLeft = 0xff51;
constexpr std::uint32_t kXUp = 0xff52;
constexpr std::uint32_t kXRight = 0xff53;
constexpr std::uint32_t kXDown = 0xff54;
constexpr std::uint32_t kXPageUp = 0xff55;
constexpr std::uint32_t kXPageDown = 0xff56;
constexpr std::uint32_t kXEnd = 0xff57;
constexpr std::uint32_t kXHelp = 0xff6a;

// Character keys: their keysym and Qt key are the character's code (letters as capitals in Qt).
constexpr PelorinKeyTableEntry kKeys[] = {
    {0, 'a', 'A', Qt::Key_A, "A"},
    {1, 's', 'S', Qt::Key_S, "S"},
    {2, 'd', 'D', Qt::Key_D, "D"},
    {3, 'f', 'F', Qt::Key_F, "F"},
    {4, 'h', 'H', Qt::Key_H, "H"},
    {5, 'g', 'G', Qt::Key_G, "G"},
    {6, 'z', 'Z', Qt::Key_Z, "Z"},
    {7, 'x', 'X', Qt::Key_X, "X"},
    {8, 'c', 'C', Qt::Key_C, "C"},
    {9, 'v', 'V', Qt::Key_V, "V"},
    {11, 'b', 'B', Qt::Key_B, "B"},
    {12, 'q', 'Q', Qt::Key_Q, "Q"},
    {13, 'w', 'W', Qt::Key_W, "W"},
    {14, 'e', 'E', Qt::Key_E, "E"},
    {15, 'r', 'R', Qt::Key_R, "R"},
    {16, 'y', 'Y', Qt::Key_Y, "Y"},
    {17, 't', 'T', Qt::Key_T, "T"},
    {18, '1', '!', Qt::Key_1, "1"},
    {19, '2', '@', Qt::Key_2, "2"},
    {20, '3', '#', Qt::Key_3, "3"},
    {21, '4', '$', Qt::Key_4, "4"},
    {22, '6', '^', Qt::Key_6, "6"},
    {23, '5', '%', Qt::Key_5, "5"},
    {24, '=', '+', Qt::Key_Equal, "="},
    {25, '9', '(', Qt::Key_9, "9"},
    {26, '7', '&', Qt::Key_7, "7"},
    {27, '-', '_', Qt::Key_Minus, "-"},
    {28, '8', '*', Qt::Key_8, "8"},
    {29, '0', ')', Qt::Key_0, "0"},
    {30, ']', '}', Qt::Key_BracketRight, "]"},
    {31, 'o', 'O', Qt::Key_O, "O"},
    {32, 'u', 'U', Qt::Key_U, "U"},
    {33, '[', '{', Qt::Key_BracketLeft, "["},
    {34, 'i', 'I', Qt::Key_I, "I"},
    {35, 'p', 'P', Qt::Key_P, "P"},
    {36, kXReturn, kXReturn, Qt::Key_Return, "Return"},
    {37, 'l', 'L', Qt::Key_L, "L"},
    {38, 'j', 'J', Qt::Key_J, "J"},
    {39, '\'', '"', Qt::Key_Apostrophe, "'"},
    {40, 'k', 'K', Qt::Key_K, "K"},
    {41, ';', ':', Qt::Key_Semicolon, ";"},
    {42, '\\', '|', Qt::Key_Backslash, "\\"},
    {43, ',', '<', Qt::Key_Comma, ","},
    {44, '/', '?', Qt::Key_Slash, "/"},
    {45, 'n', 'N', Qt::Key_N, "N"},
    {46, 'm', 'M', Qt::Key_M, "M"},
    {47, '.', '>', Qt::Key_Period, "."},
    {48, kXTab, kXTab, Qt::Key_Tab, "Tab"},
    {49, ' ', ' ', Qt::Key_Space, "Space"},
    {50, '`', '~', Qt::Key_QuoteLeft, "`"},
    {51, kXBackSpace, kXBackSpace, Qt::Key_Backspace, "Backspace"},
    {53, kXEscape, kXEscape, Qt::Key_Escape, "Esc"},
    {64, kXF1 + 16, kXF1 + 16, Qt::Key_F17, "F17"},
    {79, kXF1 + 17, kXF1 + 17, Qt::Key_F18, "F18"},
    {80, kXF1 + 18, kXF1 + 18, Qt::Key_F19, "F19"},
    {90, kXF1 + 19, kXF1 + 19, Qt::Key_F20, "F20"},
    {96, kXF1 + 4, kXF1 + 4, Qt::Key_F5, "F5"},
    {97, kXF1 + 5, kXF1 + 5, Qt::Key_F6, "F6"},
    {98, kXF1 + 6, kXF1 + 6, Qt::Key_F7, "F7"},
    {99, kXF1 + 2, kXF1 + 2, Qt::Key_F3, "F3"},
    {100, kXF1 + 7, kXF1 + 7, Qt::Key_F8, "F8"},
    {101, kXF1 + 8, kXF1 + 8, Qt::Key_F9, "F9"},
    {103, kXF1 + 10, kXF1 + 10, Qt::Key_F11, "F11"},
    {105, kXF1 + 12, kXF1 + 12, Qt::Key_F13, "F13"},
    {106, kXF1 + 15, kXF1 + 15, Qt::Key_F16, "F16"},
    {107, kXF1 + 13, kXF1 + 13, Qt::Key_F14, "F14"},
    {109, kXF1 + 9, kXF1 + 9, Qt::Key_F10, "F10"},
    {111, kXF1 + 11, kXF1 + 11, Qt::Key_F12, "F12"},
    {113, kXF1 + 14, kXF1 + 14, Qt::Key_F15, "F15"},
    {114, kXHelp, kXHelp, Qt::Key_Help, "Help"},
    {115, kXHome, kXHome, Qt::Key_Home, "Home"},
    {116, kXPageUp, kXPageUp, Qt::Key_PageUp, "Page Up"},
    {117, kXDelete, kXDelete, Qt::Key_Delete, "Delete"},
    {118, kXF1 + 3, kXF1 + 3, Qt::Key_F4, "F4"},
    {119, kXEnd, kXEnd, Qt::Key_End, "End"},
    {120, kXF1 + 1, kXF1 + 1, Qt::Key_F2, "F2"},
    {121, kXPageDown, kXPageDown, Qt::Key_PageDown, "Page Down"},
    {122, kXF1, kXF1, Qt::Key_F1, "F1"},
    {123, kXLeft, kXLeft, Qt::Key_Left, "Left"},
    {124, kXRight, kXRight, Qt::Key_Right, "Right"},
    {125, kXDown, kXDown, Qt::Key_Down, "Down"},
    {126, kXUp, kXUp, Qt::Key_Up, "Up"},
};

// Searches from the top, and the first match wins. The pointer leads into the constant table, so
// it stays valid for the whole run and must not be deleted; null means no such key.
template <class Match>
const PelorinKeyTableEntry* findKey(Match match) {
  for (const PelorinKeyTableEntry& entry : kKeys) {
    if (match(entry)) return &entry;
  }
  return nullptr;
}

}  // namespace

const PelorinKeyTableEntry* pelorin_keyTableEntryForKeyCode(std::uint16_t key_code) {
  return findKey([key_code](const PelorinKeyTableEntry& e) { return e.key_code == key_code; });
}

// Zero stands for "no keysym" and finds nothing. Both levels of a key match, so '4' and '$' each
// lead to key code 21.
const PelorinKeyTableEntry* pelorin_keyTableEntryForKeysym(std::uint32_t keysym) {
  if (keysym == 0) return nullptr;
  return findKey(
      [keysym](const PelorinKeyTableEntry& e) { return e.keysym == keysym || e.shifted_keysym == keysym; });
}

// The exact Qt key is tried first, which settles letters, digits and named keys.
const PelorinKeyTableEntry* pelorin_keyTableEntryForQtKey(int qt_key) {
  if (const auto* entry = findKey([qt_key](const PelorinKeyTableEntry& e) { return e.qt_key == qt_key; })) {
    return entry;
  }
  // A character key typed with Shift comes as its shifted character ("$" for Shift+4).
  if (qt_key > 0 && qt_key < 0x7f) return pelorin_keyTableEntryForKeysym(std::uint32_t(qt_key));
  return nullptr;
}

std::optional<PelorinKeyboardShortcut> PelorinKeyboardShortcut::shortcutWithDictionary(
    const QVariant& dictionary) {
  // Anything but a map, such as the invalid value of an unset preference, means no shortcut.
  if (dictionary.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap map = dictionary.toMap();
  bool ok = false;
  const qlonglong key_code = map.value(kShortcutKey).toLongLong(&ok);
  // A missing or non-numeric key code leaves ok false. The upper limit guards the cast below,
  // which would turn 65537 into 1.
  if (!ok || key_code <= 0 || key_code > 0xffff) return std::nullopt;
  // Missing or unreadable modifiers become 0, so the shortcut is still accepted, with no modifier
  // keys.
  const qulonglong flags = map.value(kModifiers).toULongLong();
  return PelorinKeyboardShortcut(std::uint16_t(key_code), flags);
}

QVariantMap PelorinKeyboardShortcut::dictionary() const {
  return {{kShortcutKey, qlonglong(key_code_)}, {kModifiers, qlonglong(modifier_flags_)}};
}

// The native keysym goes first, and the Qt key serves only when the table does not know that
// keysym. Shift+4 arriving as '$' gives key code 21 with the Shift flag, the same shortcut as '4'
// with Shift held. A key outside the table, such as Shift pressed alone, gives no shortcut.
std::optional<PelorinKeyboardShortcut> PelorinKeyboardShortcut::shortcutWithKeyEvent(
    int qt_key, Qt::KeyboardModifiers modifiers, std::uint32_t native_keysym) {
  const PelorinKeyTableEntry* entry = pelorin_keyTableEntryForKeysym(native_keysym);
  if (!entry) entry = pelorin_keyTableEntryForQtKey(qt_key);
  if (!entry) return std::nullopt;
  std::uint64_t flags = 0;
  if (modifiers & Qt::ShiftModifier) flags |= PelorinShiftKeyMask;
  if (modifiers & Qt::ControlModifier) flags |= PelorinControlKeyMask;
  if (modifiers & Qt::AltModifier) flags |= PelorinAlternateKeyMask;
  if (modifiers & Qt::MetaModifier) flags |= PelorinCommandKeyMask;
  return PelorinKeyboardShortcut(entry->key_code, flags);
}

// The same four modifiers in the bit layout of the PelorinHotKey masks. Other bits in
// modifier_flags_ are dropped.
std::uint32_t PelorinKeyboardShortcut::carbonFlags() const {
  std::uint32_t mask = 0;
  if (modifier_flags_ & PelorinCommandKeyMask) mask |= PelorinHotKeyCommandMask;
  if (modifier_flags_ & PelorinShiftKeyMask) mask |= PelorinHotKeyShiftMask;
  if (modifier_flags_ & PelorinAlternateKeyMask) mask |= PelorinHotKeyOptionMask;
  if (modifier_flags_ & PelorinControlKeyMask) mask |= PelorinHotKeyControlMask;
  return mask;
}

platform::HotKeyCombination PelorinKeyboardShortcut::combination() const {
  platform::HotKeyCombination combination;
  // The unshifted keysym is used and Shift travels as a modifier, so Shift+4 becomes '4' with
  // HotKeyShift, not '$'. A key code outside the table leaves the keysym as the combination was
  // created with.
  if (const auto* entry = pelorin_keyTableEntryForKeyCode(key_code_)) combination.keysym = entry->keysym;
  if (modifier_flags_ & PelorinShiftKeyMask) combination.modifiers |= platform::HotKeyShift;
  if (modifier_flags_ & PelorinControlKeyMask) combination.modifiers |= platform::HotKeyControl;
  if (modifier_flags_ & PelorinAlternateKeyMask) combination.modifiers |= platform::HotKeyAlt;
  if (modifier_flags_ & PelorinCommandKeyMask) combination.modifiers |= platform::HotKeySuper;
  return combination;
}

// Modifiers come in a fixed order whatever order they were pressed in: key code 21 with Shift and
// Control reads "Ctrl+Shift+4". A code the table lacks, such as 10, reads "Key 10".
QString PelorinKeyboardShortcut::description() const {
  QString text;
  if (modifier_flags_ & PelorinControlKeyMask) text += QStringLiteral("Ctrl+");
  if (modifier_flags_ & PelorinAlternateKeyMask) text += QStringLiteral("Alt+");
  if (modifier_flags_ & PelorinShiftKeyMask) text += QStringLiteral("Shift+");
  if (modifier_flags_ & PelorinCommandKeyMask) text += QStringLiteral("Super+");
  const auto* entry = pelorin_keyTableEntryForKeyCode(key_code_);
  return text + (entry ? QString::fromLatin1(entry->name) : QStringLiteral("Key %1").arg(key_code_));
}
