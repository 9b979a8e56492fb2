#pragma once

#include "PelorinApp/PelorinKeyboardShortcut.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class HotKeyService;
}

// A field that records one keyboard shortcut: a click starts recording, the next key with its
// modifiers becomes the shortcut (when the validator takes it), Backspace or Delete clears it and
// Esc or leaving the field cancels. While it records, the program's own global keys are given back
// to the desktop, or the combination being typed would never reach the field. The change handler
// runs after the user recorded or cleared a shortcut, never for a value set in code. Main thread.
class PelorinShortcutRecorder : public QWidget {
  Q_OBJECT

 public:
  using ChangeHandler = std::function<void(PelorinShortcutRecorder& recorder)>;

  explicit PelorinShortcutRecorder(std::shared_ptr<platform::HotKeyService> hot_keys,
                                   QWidget* parent = nullptr);
  ~PelorinShortcutRecorder() override;

  // 2: the rounded bezel.
  int style() const { return style_; }
  void setStyle(int style);
  const std::optional<PelorinKeyboardShortcut>& shortcutValue() const { return value_; }
  void setShortcutValue(std::optional<PelorinKeyboardShortcut> value);
  // Whether any shortcut holding Option (Alt) is taken; otherwise a shortcut needs Control, Alt
  // or Command, or a function key.
  bool allowsAnyShortcutWithOptionModifier() const { return allow_option_; }
  void setAllowsAnyShortcutWithOptionModifier(bool allow);
  bool isValidShortcut(const PelorinKeyboardShortcut& shortcut) const;
  void setChangeHandler(ChangeHandler handler) { change_handler_ = std::move(handler); }

  bool recording() const { return recording_; }
  void startRecording();
  void cancelRecording();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void stopRecording();
  void commit(std::optional<PelorinKeyboardShortcut> value);

  std::shared_ptr<platform::HotKeyService> hot_keys_;
  int style_ = 0;
  std::optional<PelorinKeyboardShortcut> value_;
  bool allow_option_ = false;
  bool recording_ = false;
  ChangeHandler change_handler_;
};
