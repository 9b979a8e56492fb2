/*
 * Offers the screenshot upload switch and two shortcut recorders, one for the whole screen and one
 * for an area. loadData() must run before the pane is of use, as it reads the stored values and
 * installs the handlers that make the recorders report changes. Each reported change passes
 * through recorderChanged(), which either stores the new shortcut or puts the previous one back,
 * so that the two recorders do not hold the same keys.
 */
#include "PelorinSettings/PelorinSettingsScreenshotView.h"

#include "PelorinApp/PALocalized.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {

constexpr QSizeF kScreenshotStartSize{480.0, 280.0};
constexpr int kSettingsScreenshotMargin = 20;
constexpr int kRecorderStyle = 2;
constexpr char kSettingsScreenshotContext[] = "PelorinSettingsScreenshotView";

QString trScreenshot(const char* key) { return pa_localized(kSettingsScreenshotContext, key); }

}  // namespace

PelorinSettingsScreenshotView::PelorinSettingsScreenshotView(PelorinSettingsServices services,
                                                             QWidget* parent)
    : PelorinSettingsViewController(parent), services_(std::move(services)) {
  setObjectName(QStringLiteral("PelorinSettingsScreenshotView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kSettingsScreenshotMargin, kSettingsScreenshotMargin, kSettingsScreenshotMargin,
                             kSettingsScreenshotMargin);
  upload_screenshots_button_ = new QCheckBox(trScreenshot("Upload screenshots and copy their links"), this);
  layout->addWidget(upload_screenshots_button_);
  auto* note =
      new QLabel(trScreenshot("Screenshots you take with your desktop's own keys become links."), this);
  note->setWordWrap(true);
  layout->addWidget(note);
  layout->addWidget(new PelorinSettingsBlackView(this));

  auto* form = new QFormLayout();
  // Null when the services offer no hot key support; both recorders are given the same object.
  auto hot_keys = services_.hotKeys ? services_.hotKeys() : nullptr;
  desktop_keys_ = new PelorinShortcutRecorder(hot_keys, this);
  area_keys_ = new PelorinShortcutRecorder(hot_keys, this);
  form->addRow(trScreenshot("Capture the screen:"), desktop_keys_);
  form->addRow(trScreenshot("Capture an area:"), area_keys_);
  layout->addLayout(form);
  layout->addStretch();

  // clicked is not sent by setChecked(), so setUpload_screenshots() can set the box without coming
  // back here and taking upload_lock_ a second time.
  connect(upload_screenshots_button_, &QCheckBox::clicked, this, [this] { uploadClicked(); });
}

QSizeF PelorinSettingsScreenshotView::startSize() const { return kScreenshotStartSize; }

// Brings the member, the check box and the screenshot watch to the same value under one lock. It
// touches a widget, so it must be called on the GUI thread.
void PelorinSettingsScreenshotView::setUpload_screenshots(bool upload) {
  std::lock_guard lock(upload_lock_);
  upload_screenshots_ = upload;
  upload_screenshots_button_->setChecked(upload);
  services_.setScreenshotWatch(upload);
}

// Flips the member rather than reading the box. The setter keeps both equal, so the result matches
// what the click has just shown.
void PelorinSettingsScreenshotView::uploadClicked() { setUpload_screenshots(!upload_screenshots_); }

void PelorinSettingsScreenshotView::loadData() {
  setUpload_screenshots(services_.screenshotWatch());
  // The member is set before the recorder, because recorderChanged() compares the recorder with
  // it.
  desktop_shortcut_ = services_.fullscreenShortcut();
  setUpRecorder(desktop_keys_, desktop_shortcut_);
  area_shortcut_ = services_.areaShortcut();
  setUpRecorder(area_keys_, area_shortcut_);
}

void PelorinSettingsScreenshotView::setUpRecorder(PelorinShortcutRecorder* recorder,
                                                  const std::optional<PelorinKeyboardShortcut>& value) {
  recorder->setStyle(kRecorderStyle);
  recorder->setShortcutValue(value);
  recorder->setAllowsAnyShortcutWithOptionModifier(true);
  recorder->setChangeHandler(shortcut_changed_block());
}

PelorinShortcutRecorder::ChangeHandler PelorinSettingsScreenshotView::shortcut_changed_block() {
  QPointer<PelorinSettingsScreenshotView> pane(this);
  return [pane](PelorinShortcutRecorder& recorder) {
    if (pane) pane->recorderChanged(recorder);
  };
}

// Two empty values count as different. This lets both recorders be empty at once, and lets
// shortcutValid() accept a cleared one.
bool PelorinSettingsScreenshotView::sameShortcut(const std::optional<PelorinKeyboardShortcut>& a,
                                                 const std::optional<PelorinKeyboardShortcut>& b) {
  return a && b && *a == *b;
}

bool PelorinSettingsScreenshotView::shortcutValid(
    const std::optional<PelorinKeyboardShortcut>& shortcut) const {
  return !sameShortcut(shortcut, area_shortcut_) && !sameShortcut(shortcut, desktop_shortcut_);
}

// Say the screen recorder holds A and the area recorder B. Typing B into the first differs from A
// but matches the area shortcut, so the recorder is set back to A and nothing is stored. Typing C
// matches neither and is stored; clearing the recorder stores an empty value.
void PelorinSettingsScreenshotView::recorderChanged(PelorinShortcutRecorder& recorder) {
  std::optional<PelorinKeyboardShortcut>* kept = nullptr;
  std::function<void(std::optional<PelorinKeyboardShortcut>)> store;
  if (&recorder == desktop_keys_) {
    kept = &desktop_shortcut_;
    store = services_.setFullscreenShortcut;
  } else if (&recorder == area_keys_) {
    kept = &area_shortcut_;
    store = services_.setAreaShortcut;
  } else {
    return;
  }
  const std::optional<PelorinKeyboardShortcut> value = recorder.shortcutValue();
  if (sameShortcut(value, *kept)) return;
  // The recorder's own old value was ruled out just above, so a refusal here means that the other
  // recorder has these keys.
  if (shortcutValid(value)) {
    store(value);
  } else {
    recorder.setShortcutValue(*kept);
  }
  *kept = recorder.shortcutValue();
}
