#pragma once

#include "PelorinSettings/PelorinSettingsServices.h"
#include "PelorinSettings/PelorinSettingsViewController.h"
#include "PelorinSettings/PelorinShortcutRecorder.h"

#include <mutex>
#include <optional>

class QCheckBox;

// The screenshots pane: whether screenshots taken with the desktop's own keys are uploaded, and
// the program's two screenshot hot keys (full screen, area). The screenshot manager owns the
// settings; the pane refuses a hot key already used by either capture. Main thread.
class PelorinSettingsScreenshotView : public PelorinSettingsViewController {
  Q_OBJECT

 public:
  explicit PelorinSettingsScreenshotView(PelorinSettingsServices services, QWidget* parent = nullptr);

  QSizeF startSize() const override;
  void loadData() override;

  bool upload_screenshots() const { return upload_screenshots_; }
  void setUpload_screenshots(bool upload);
  void uploadClicked();

  // A new change handler each time: it holds the pane without owning it.
  PelorinShortcutRecorder::ChangeHandler shortcut_changed_block();
  // False when the shortcut is one of the two captures' already; a cleared recorder (no
  // shortcut) is always valid, since no shortcut equals none.
  bool shortcutValid(const std::optional<PelorinKeyboardShortcut>& shortcut) const;
  // Equal only when both are shortcuts with the same key and modifiers.
  static bool sameShortcut(const std::optional<PelorinKeyboardShortcut>& a,
                           const std::optional<PelorinKeyboardShortcut>& b);

  QCheckBox* upload_screenshots_button() const { return upload_screenshots_button_; }
  PelorinShortcutRecorder* desktop_keys() const { return desktop_keys_; }
  PelorinShortcutRecorder* area_keys() const { return area_keys_; }
  const std::optional<PelorinKeyboardShortcut>& desktop_shortcut() const { return desktop_shortcut_; }
  const std::optional<PelorinKeyboardShortcut>& area_shortcut() const { return area_shortcut_; }

 private:
  void recorderChanged(PelorinShortcutRecorder& recorder);
  void setUpRecorder(PelorinShortcutRecorder* recorder, const std::optional<PelorinKeyboardShortcut>& value);

  PelorinSettingsServices services_;
  std::mutex upload_lock_;
  bool upload_screenshots_ = false;
  QCheckBox* upload_screenshots_button_ = nullptr;
  PelorinShortcutRecorder* desktop_keys_ = nullptr;
  PelorinShortcutRecorder* area_keys_ = nullptr;
  std::optional<PelorinKeyboardShortcut> desktop_shortcut_;
  std::optional<PelorinKeyboardShortcut> area_shortcut_;
};
