/*
 * Checks how a keyboard shortcut is stored, translated and recorded. A shortcut is a key code with
 * a modifier mask, and the tests take it through its dictionary form, its hot-key flags and keysym
 * combination, and back from key events. The last test walks the key table that these translations
 * rely on and looks up each entry by its other names.
 */
#include <PelorinApp/PelorinKeyboardShortcut.h>

#include <gtest/gtest.h>

namespace {

// As a number this is 131072 + 524288 = 655360, the value the stored form is compared with.
constexpr std::uint64_t kShiftOption = PelorinShiftKeyMask | PelorinAlternateKeyMask;

TEST(KeyboardShortcutTest, theStoredFormRoundTripsAndRefusesWhatHasNoKey) {
  const PelorinKeyboardShortcut area(PelorinKeyCode4, kShiftOption);
  const QVariantMap stored = area.dictionary();
  EXPECT_EQ(stored.value(QStringLiteral("shortcut_key")).toInt(), 21);
  EXPECT_EQ(stored.value(QStringLiteral("modifiers")).toULongLong(), 655360u);
  EXPECT_EQ(PelorinKeyboardShortcut::shortcutWithDictionary(stored), area);

  // Stored values that yield no shortcut: an invalid variant, a bare bool, a bare string, a map
  // without shortcut_key, and a map whose key is 0.
  const QVariant refused[] = {
      QVariant(),
      QVariant(false),
      QVariant(QStringLiteral("21")),
      QVariant(QVariantMap{{QStringLiteral("modifiers"), 655360}}),
      QVariant(QVariantMap{{QStringLiteral("shortcut_key"), 0}, {QStringLiteral("modifiers"), 655360}}),
  };
  for (const QVariant& value : refused) {
    EXPECT_FALSE(PelorinKeyboardShortcut::shortcutWithDictionary(value)) << value.toString().toStdString();
  }
}

TEST(KeyboardShortcutTest, modifiersMapToTheHotKeyMaskAndTheDesktopsCombination) {
  const PelorinKeyboardShortcut area(PelorinKeyCode4, kShiftOption);
  EXPECT_EQ(area.carbonKeyCode(), 21u);
  EXPECT_EQ(area.carbonFlags(), PelorinHotKeyShiftMask | PelorinHotKeyOptionMask);
  EXPECT_EQ(area.combination(),
            (platform::HotKeyCombination{'4', platform::HotKeyShift | platform::HotKeyAlt}));
  EXPECT_EQ(area.description(), QStringLiteral("Alt+Shift+4"));

  const PelorinKeyboardShortcut all(122, PelorinShortcutModifierMask);
  // The four flags add up to 6912, so a modifier that is dropped or mapped twice changes the sum.
  EXPECT_EQ(all.carbonFlags(), 256u + 512u + 2048u + 4096u);
  EXPECT_EQ(all.combination(),
            (platform::HotKeyCombination{0xffbe, platform::HotKeyShift | platform::HotKeyControl |
                                                     platform::HotKeyAlt | platform::HotKeySuper}));
  EXPECT_EQ(PelorinKeyboardShortcut(10, 0).combination().keysym, 0u) << "a key code outside the table";
}

struct KeyEventCase {
  const char* name;
  int qt_key;
  Qt::KeyboardModifiers modifiers;
  // Zero stands for an event that carries no keysym; the shortcut then has to come from the Qt
  // key.
  std::uint32_t keysym;
  std::optional<PelorinKeyboardShortcut> expected;
};

TEST(KeyboardShortcutTest, recordedKeyEventsBecomeStoredShortcuts) {
  // With Shift held the event names the shifted character, so a dollar has to lead back to key
  // code 21, the same as a plain 4.
  const KeyEventCase cases[] = {
      {"Shift+Alt+4 arrives as dollar", Qt::Key_Dollar, Qt::ShiftModifier | Qt::AltModifier, '$',
       PelorinKeyboardShortcut(21, kShiftOption)},
      {"Shift+3 without a keysym", Qt::Key_NumberSign, Qt::ShiftModifier, 0,
       PelorinKeyboardShortcut(20, PelorinShiftKeyMask)},
      {"Alt+4", Qt::Key_4, Qt::AltModifier, '4', PelorinKeyboardShortcut(21, PelorinAlternateKeyMask)},
      {"Ctrl+F5", Qt::Key_F5, Qt::ControlModifier, 0xffc2,
       PelorinKeyboardShortcut(96, PelorinControlKeyMask)},
      {"Super+A", Qt::Key_A, Qt::MetaModifier, 'a', PelorinKeyboardShortcut(0, PelorinCommandKeyMask)},
      {"Shift alone", Qt::Key_Shift, Qt::ShiftModifier, 0xffe1, std::nullopt},
      {"a key outside the table", Qt::Key_VolumeUp, Qt::AltModifier, 0x1008ff13, std::nullopt},
  };
  for (const KeyEventCase& c : cases) {
    EXPECT_EQ(PelorinKeyboardShortcut::shortcutWithKeyEvent(c.qt_key, c.modifiers, c.keysym), c.expected)
        << c.name;
  }
}

TEST(KeyboardShortcutTest, everyKeyOfTheTableIsFoundByEachOfItsNames) {
  int keys = 0;
  for (std::uint16_t code = 0; code < 128; ++code) {
    const PelorinKeyTableEntry* entry = pelorin_keyTableEntryForKeyCode(code);
    if (!entry) continue;
    ++keys;
    // Pointers are compared, so two entries sharing a name would fail here: the lookup could
    // return just one of them.
    EXPECT_EQ(pelorin_keyTableEntryForKeysym(entry->keysym), entry) << entry->name;
    EXPECT_EQ(pelorin_keyTableEntryForKeysym(entry->shifted_keysym), entry) << entry->name;
    EXPECT_EQ(pelorin_keyTableEntryForQtKey(entry->qt_key), entry) << entry->name;
  }
  // Codes without an entry are skipped above, so an empty table would pass the loop; this count
  // prevents that.
  EXPECT_GT(keys, 80) << "letters, digits, punctuation, function and navigation keys";
}

}  // namespace
