#pragma once

#include <platform/Clock.h>

#include <QObject>

// The text cursor of a focused field blinks while the user types or clicks, and rests (shown,
// still) after kBlinkFor without keyboard or mouse input, as the desktops' own toolkits do: a
// blinking cursor repaints its field twice a second, which woke an idle program on its sign-in form
// seven times a second. The next key press or click makes it blink again. Main thread; one per
// application, which it watches for input.
class PACursorBlink : public QObject {
 public:
  static constexpr platform::Duration kBlinkFor{10000};

  explicit PACursorBlink(QObject* parent = nullptr);
  ~PACursorBlink() override;

  // Whether the cursor blinks now.
  bool blinking() const { return resting_.isActive(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void blink();
  void rest();

  int flash_time_;  // the desktop's blink period (ms)
  platform::Timer resting_;
};
