/*
 * Checks the screenshot settings pane and the shortcut recorder it uses, with real Qt mouse and
 * key events. The pane tests follow a shortcut from a recorder through the pane's change handler
 * into the fake session, or back into the recorder when the pane refuses it. The recorder tests
 * use a recorder alone with a fake hot key service, whose suspend depth must return to zero
 * however a recording ends. A recording has to be started, by a click or startRecording, before
 * keys count.
 */
#include "PelorinSettings/PelorinSettingsScreenshotView.h"

#include "SettingsFakes.h"

#include <QCheckBox>
#include <QTest>

#include <gtest/gtest.h>

using settings_test::FakeSession;

namespace {

constexpr uint16_t kKey3 = PelorinKeyCode3;
constexpr uint16_t kKey4 = PelorinKeyCode4;
const PelorinKeyboardShortcut kShiftAlt3(kKey3, PelorinShiftKeyMask | PelorinAlternateKeyMask);
const PelorinKeyboardShortcut kShiftAlt4(kKey4, PelorinShiftKeyMask | PelorinAlternateKeyMask);

// Records on `recorder` as a user does: a click, then the keys.
void record(PelorinShortcutRecorder* recorder, Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QTest::mouseClick(recorder, Qt::LeftButton);
  QTest::keyClick(recorder, key, modifiers);
}

// The session gets its shortcuts before the pane is built and loaded. The pane is held by pointer
// so that a test can destroy it while the session lives on to be examined.
class ScreenshotPaneTest : public ::testing::Test {
 protected:
  ScreenshotPaneTest() {
    session->fullscreen = kShiftAlt3;
    session->area = kShiftAlt4;
    pane = std::make_unique<PelorinSettingsScreenshotView>(settings_test::servicesFor(session));
    pane->show();
    pane->loadData();
    // Only a widget in an active window gets the keyboard focus, and losing the focus ends a
    // recording.
    pane->activateWindow();
  }

  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
  std::unique_ptr<PelorinSettingsScreenshotView> pane;
};

TEST_F(ScreenshotPaneTest, loadDataShowsTheManagersSettings) {
  EXPECT_EQ(pane->desktop_keys()->shortcutValue(), kShiftAlt3);
  EXPECT_EQ(pane->area_keys()->shortcutValue(), kShiftAlt4);
  EXPECT_EQ(pane->desktop_keys()->style(), 2);
  EXPECT_TRUE(pane->area_keys()->allowsAnyShortcutWithOptionModifier());
  EXPECT_FALSE(pane->upload_screenshots_button()->isChecked());
  EXPECT_EQ(pane->startSize(), QSizeF(480.0, 280.0));
  // Changes made elsewhere show on the next visit.
  session->area.reset();
  session->watch = true;
  pane->loadData();
  EXPECT_FALSE(pane->area_keys()->shortcutValue().has_value());
  EXPECT_TRUE(pane->upload_screenshots_button()->isChecked());
}

TEST_F(ScreenshotPaneTest, aNewShortcutIsStoredAndTheOtherCapturesShortcutIsRefused) {
  record(pane->desktop_keys(), Qt::Key_5, Qt::ControlModifier | Qt::AltModifier);
  const PelorinKeyboardShortcut ctrl_alt_5 = *pane->desktop_keys()->shortcutValue();
  EXPECT_EQ(session->fullscreen_set.size(), 1);
  EXPECT_EQ(session->fullscreen, ctrl_alt_5);
  EXPECT_EQ(pane->desktop_shortcut(), ctrl_alt_5);

  // The full-screen capture's shortcut recorded for the area capture: put back, nothing stored.
  record(pane->area_keys(), Qt::Key_5, Qt::ControlModifier | Qt::AltModifier);
  // The recorder had already taken the new keys by itself, so the pane has to write the old value
  // back as well as skip the session.
  EXPECT_EQ(pane->area_keys()->shortcutValue(), kShiftAlt4);
  EXPECT_TRUE(session->area_set.isEmpty());
  EXPECT_EQ(pane->area_shortcut(), kShiftAlt4);

  // The shortcut a capture already has: nothing happens.
  record(pane->area_keys(), Qt::Key_4, Qt::ShiftModifier | Qt::AltModifier);
  EXPECT_TRUE(session->area_set.isEmpty());
}

// Two empty optionals compare equal in C++, so a plain test for duplicates would refuse the second
// clearing. Having no shortcut must therefore be exempt from it, which the last line asks
// directly.
TEST_F(ScreenshotPaneTest, clearingBothRecordersRemovesBothHotKeys) {
  QTest::mouseClick(pane->desktop_keys(), Qt::LeftButton);
  QTest::keyClick(pane->desktop_keys(), Qt::Key_Backspace);
  QTest::mouseClick(pane->area_keys(), Qt::LeftButton);
  QTest::keyClick(pane->area_keys(), Qt::Key_Delete);
  ASSERT_EQ(session->fullscreen_set.size(), 1);
  ASSERT_EQ(session->area_set.size(), 1) << "no shortcut never equals no shortcut";
  EXPECT_FALSE(session->fullscreen.has_value());
  EXPECT_FALSE(session->area.has_value());
  EXPECT_TRUE(pane->shortcutValid(std::nullopt));
}

TEST_F(ScreenshotPaneTest, theUploadCheckBoxClickedTwiceReturnsToItsFirstState) {
  pane->upload_screenshots_button()->click();
  pane->upload_screenshots_button()->click();
  // The two clicks account for true and then false. The leading false is no toggle: it is the
  // unchanged setting being sent once.
  EXPECT_EQ(session->watch_set, (QList<bool>{false, true, false}));
  EXPECT_FALSE(session->watch);
}

TEST_F(ScreenshotPaneTest, aChangeHandlerRunAfterThePaneIsGoneDoesNothing) {
  auto handler = pane->shortcut_changed_block();
  PelorinShortcutRecorder stray(nullptr);
  // Control with 3 matches neither stored shortcut, so a handler that still acted would have
  // something new to store.
  stray.setShortcutValue(PelorinKeyboardShortcut(kKey3, PelorinControlKeyMask));
  pane.reset();
  // The copied handler outlives the pane, so it has to notice that the pane is gone before it
  // touches it.
  handler(stray);
  EXPECT_TRUE(session->fullscreen_set.isEmpty());
  EXPECT_TRUE(session->area_set.isEmpty());
}

class ShortcutRecorderTest : public ::testing::Test {
 protected:
  ShortcutRecorderTest() {
    recorder.setAllowsAnyShortcutWithOptionModifier(true);
    recorder.setShortcutValue(kShiftAlt3);
    // Set after the first shortcut, so that giving the recorder its starting value cannot be
    // counted as a change.
    recorder.setChangeHandler([this](PelorinShortcutRecorder&) { ++changes; });
    recorder.show();
    recorder.activateWindow();
  }
  std::shared_ptr<platform::FakeHotKeyService> hot_keys = std::make_shared<platform::FakeHotKeyService>();
  PelorinShortcutRecorder recorder{hot_keys};
  int changes = 0;
};

TEST_F(ShortcutRecorderTest, theProgramsHotKeysAreGivenBackWhileItRecords) {
  QTest::mouseClick(&recorder, Qt::LeftButton);
  EXPECT_TRUE(recorder.recording());
  EXPECT_EQ(hot_keys->suspend_depth, 1);
  QTest::keyClick(&recorder, Qt::Key_Shift, Qt::ShiftModifier);  // a modifier alone: still recording
  EXPECT_TRUE(recorder.recording());
  QTest::keyClick(&recorder, Qt::Key_7, Qt::ControlModifier);
  EXPECT_FALSE(recorder.recording());
  EXPECT_EQ(hot_keys->suspend_depth, 0);
  EXPECT_EQ(changes, 1);
  ASSERT_TRUE(recorder.shortcutValue().has_value());
  // Only the modifiers held with the final key count; the Shift pressed earlier is not added.
  EXPECT_EQ(recorder.shortcutValue()->modifierFlags(), PelorinControlKeyMask);
}

// Escape without a modifier cancels, so it is not taken as a key to record. The hot keys must
// still be resumed, though the change handler is not called.
TEST_F(ShortcutRecorderTest, escapeKeepsThePreviousShortcutAndCallsNothing) {
  QTest::mouseClick(&recorder, Qt::LeftButton);
  QTest::keyClick(&recorder, Qt::Key_Escape);
  EXPECT_FALSE(recorder.recording());
  EXPECT_EQ(hot_keys->suspend_depth, 0);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(recorder.shortcutValue(), kShiftAlt3);
}

TEST_F(ShortcutRecorderTest, leavingTheFieldOrDestroyingItEndsTheRecording) {
  recorder.startRecording();
  QFocusEvent focus_out(QEvent::FocusOut, Qt::TabFocusReason);
  // sendEvent delivers the event before it returns, so the test does not wait for the window
  // system to move the focus.
  QCoreApplication::sendEvent(&recorder, &focus_out);
  EXPECT_FALSE(recorder.recording());
  EXPECT_EQ(hot_keys->suspend_depth, 0);
  {
    // Destroyed at the closing brace while still recording, so its destructor has to undo the
    // suspension: the depth goes from 1 back to 0.
    PelorinShortcutRecorder other(hot_keys);
    other.startRecording();
    EXPECT_EQ(hot_keys->suspend_depth, 1);
  }
  EXPECT_EQ(hot_keys->suspend_depth, 0);
}

// A refused key leaves the recording running and is not counted, so after A, Shift+A and F5 the
// total is 1. Alt+B then makes it 2, in a recorder that the fixture set to allow any shortcut with
// that modifier.
TEST_F(ShortcutRecorderTest, aShortcutNeedsAModifierOrAFunctionKey) {
  recorder.startRecording();
  QTest::keyClick(&recorder, Qt::Key_A);
  EXPECT_TRUE(recorder.recording()) << "a bare letter is refused";
  QTest::keyClick(&recorder, Qt::Key_A, Qt::ShiftModifier);
  EXPECT_TRUE(recorder.recording()) << "Shift alone is not enough";
  QTest::keyClick(&recorder, Qt::Key_F5);
  EXPECT_FALSE(recorder.recording());
  EXPECT_EQ(changes, 1);
  recorder.startRecording();
  QTest::keyClick(&recorder, Qt::Key_B, Qt::AltModifier);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(recorder.shortcutValue()->modifierFlags(), PelorinAlternateKeyMask);
}

}  // namespace
