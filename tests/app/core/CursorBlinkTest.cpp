// The text cursor rests after ten seconds without input and blinks again at the next key or click,
// on the manual clock.
#include <PelorinApp/PACursorBlink.h>

#include <platform/ManualClock.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyleHints>

using namespace std::chrono_literals;

namespace {

// Events go through sendEvent, which returns once they are handled, so the caller can check the
// effect on the next line. A type other than KeyPress becomes a left click.
void press(QWidget& widget, QEvent::Type type) {
  if (type == QEvent::KeyPress) {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&widget, &key);
  } else {
    const QPointF at(2, 2);
    QMouseEvent click(QEvent::MouseButtonPress, at, widget.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &click);
  }
}

}  // namespace

TEST(CursorBlink, theCursorRestsAfterTenQuietSecondsAndBlinksAgainAtTheNextKeyOrClick) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::ScopedClock scoped(clock);
  const auto flashTime = [] { return QGuiApplication::styleHints()->cursorFlashTime(); };
  const int desktop = flashTime();
  // With a desktop flash time of zero, resting and blinking would read the same, so the test can't
  // go on.
  ASSERT_GT(desktop, 0);
  {
    PACursorBlink blink;
    QLineEdit field;
    field.show();
    field.setFocus();
    EXPECT_TRUE(blink.blinking());
    // Eighteen seconds pass in two steps, but only nine since the key press, so the cursor still
    // blinks. One more second makes ten and it rests.
    clock->advance(9s);
    press(field, QEvent::KeyPress);
    clock->advance(9s);
    EXPECT_TRUE(blink.blinking()) << "a key press starts the ten seconds again";
    EXPECT_EQ(flashTime(), desktop);
    clock->advance(1s);
    EXPECT_FALSE(blink.blinking());
    EXPECT_EQ(flashTime(), 0) << "the cursor rests, shown and still";
    press(field, QEvent::MouseButtonPress);
    EXPECT_TRUE(blink.blinking());
    EXPECT_EQ(flashTime(), desktop);
    clock->advance(10s);
    EXPECT_EQ(flashTime(), 0);
  }
  // The inner block has destroyed the watcher while the cursor was resting, so the value read here
  // was put back by its destructor.
  EXPECT_EQ(flashTime(), desktop) << "the desktop's blink comes back with the watcher's end";
}
