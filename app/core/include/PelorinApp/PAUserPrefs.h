#pragma once

#include <QPoint>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// The form of a preference's value in the file.
enum class PAPrefForm {
  String,        // a text; "0" and "1" are compared as texts
  Boolean,       // a number holding a boolean (<true/> or <false/>)
  Dictionary,    // a dictionary of values
  ShortcutOrNo,  // a dictionary {"shortcut_key", "modifiers"}, or the boolean false for a removed hot key
};

// One preference key: its name in the file and the form of its value.
struct PAPrefKey {
  const char* name;
  PAPrefForm form;
  QString key() const { return QString::fromLatin1(name); }
};

// Every key the program stores, with what a missing value means.
namespace PAPrefKeys {
// "0" once the login item was added; anything else is a first launch.
inline constexpr PAPrefKey first_launch{"first_launch", PAPrefForm::String};
// "1" after a Facebook sign-in, "0" after an e-mail one; missing: e-mail and password.
inline constexpr PAPrefKey facebook_connect{"facebook_connect", PAPrefForm::String};
// The e-mail address of the last e-mail sign-in; missing: no stored account.
inline constexpr PAPrefKey user_email{"user:email", PAPrefForm::String};
// "1" when an update notice is due.
inline constexpr PAPrefKey updated{"updated", PAPrefForm::String};
// Sounds on or off; missing: on.
inline constexpr PAPrefKey sounds_enabled{"sounds_enabled", PAPrefForm::Boolean};
// "1" or "0"; missing: on.
inline constexpr PAPrefKey stay_awake{"stay_awake", PAPrefForm::String};
// "0" or "1"; missing: screenshots are watched and the first one asks.
inline constexpr PAPrefKey upload_screenshots{"upload_screenshots", PAPrefForm::String};
// Missing: key code 21 with Shift and Option.
inline constexpr PAPrefKey area_screenshot_shortcut{"area_screenshot_shortcut", PAPrefForm::ShortcutOrNo};
// Missing: key code 20 with Shift and Option.
inline constexpr PAPrefKey fullscreen_screenshot_shortcut{"fullscreen_screenshot_shortcut",
                                                          PAPrefForm::ShortcutOrNo};
// "1" once the proxy permission notice was shown.
inline constexpr PAPrefKey asked_proxy_permission{"asked_proxy_permission", PAPrefForm::String};
// A folder path; missing: the framework's download folder.
inline constexpr PAPrefKey download_directory{"download_directory", PAPrefForm::String};
// "1" once the address book was first read.
inline constexpr PAPrefKey accessed_addressbook{"accessed_addressbook", PAPrefForm::String};
// true once the contacts were uploaded.
inline constexpr PAPrefKey addressbook_uploaded{"addressbook_uploaded", PAPrefForm::Boolean};
// What the user allowed with the address book: "denied", "suggest" or "upload"; missing: not asked.
inline constexpr PAPrefKey addressbook_consent{"addressbook_consent", PAPrefForm::String};
// The vCard folder or file the user picked; missing: the desktop's contacts folder.
inline constexpr PAPrefKey addressbook_folder{"addressbook_folder", PAPrefForm::String};
// The drop target: pinned on screen (missing: no), shown while files are dragged (missing: yes),
// where the user moved it ("x,y"; missing: never moved), "1" once its label was shown.
inline constexpr PAPrefKey drop_target_pinned{"drop_target_pinned", PAPrefForm::Boolean};
inline constexpr PAPrefKey drop_target_while_dragging{"drop_target_while_dragging", PAPrefForm::Boolean};
inline constexpr PAPrefKey drop_target_position{"drop_target_position", PAPrefForm::String};
inline constexpr PAPrefKey drop_target_label_shown{"drop_target_label_shown", PAPrefForm::String};
// "1" once the notice that no system tray was found was shown.
inline constexpr PAPrefKey no_tray_notice_shown{"no_tray_notice_shown", PAPrefForm::String};
// The service chosen on the sign-in form: its https address (missing or "": this computer) and
// the fingerprint of its certificate that the user trusted ("AA:BB:..."; missing or "": none).
inline constexpr PAPrefKey service_url{"service_url", PAPrefForm::String};
inline constexpr PAPrefKey service_fingerprint{"service_fingerprint", PAPrefForm::String};
// The transfers' notices already shown, one "transfer:status" a line (the newest last), so that
// neither a sign-in nor a restart shows one again; missing: none yet.
inline constexpr PAPrefKey announced_transfers{"announced_transfers", PAPrefForm::String};
// Where the user left the panel's window on a desktop without a tray ("x,y" of its contents'
// top left); missing: centred on the screen.
inline constexpr PAPrefKey panel_window_position{"panel_window_position", PAPrefForm::String};
// Transfers straight between this computer and the other side's when both can reach each other
// (a port of the program's own is open while signed in); missing: on.
inline constexpr PAPrefKey direct_transfers{"direct_transfers", PAPrefForm::Boolean};

inline constexpr PAPrefKey kAll[] = {first_launch,
                                     facebook_connect,
                                     user_email,
                                     updated,
                                     sounds_enabled,
                                     stay_awake,
                                     upload_screenshots,
                                     area_screenshot_shortcut,
                                     fullscreen_screenshot_shortcut,
                                     asked_proxy_permission,
                                     download_directory,
                                     accessed_addressbook,
                                     addressbook_uploaded,
                                     addressbook_consent,
                                     addressbook_folder,
                                     drop_target_pinned,
                                     drop_target_while_dragging,
                                     drop_target_position,
                                     drop_target_label_shown,
                                     no_tray_notice_shown,
                                     service_url,
                                     service_fingerprint,
                                     announced_transfers,
                                     panel_window_position,
                                     direct_transfers};
}  // namespace PAPrefKeys

// The preference store: one dictionary of values (texts, numbers, booleans, dictionaries) kept in
// memory and in a property-list file. Reads are synchronous; writes change the dictionary at once
// (a read that follows on any thread sees them) and are written to the file in order on the
// store's own queue, atomically. Any thread.
class PAUserPrefs {
 public:
  // The shared store on defaultPath(), made at first use.
  static std::shared_ptr<PAUserPrefs> sharedInstance();
  // Replaces the shared store (a test's store on a temporary file); nullptr makes the next
  // sharedInstance() open the default one.
  static void setSharedInstance(std::shared_ptr<PAUserPrefs> prefs);
  // $XDG_DATA_HOME/Pelorin/preferences.plist
  static QString defaultPath();

  // Loads the file at `dict_path`; a missing or unreadable file starts empty.
  explicit PAUserPrefs(const QString& dict_path);
  // Waits for the queued writes.
  ~PAUserPrefs();
  PAUserPrefs(const PAUserPrefs&) = delete;
  PAUserPrefs& operator=(const PAUserPrefs&) = delete;

  // The value, or an invalid QVariant when the key was never written.
  QVariant prefsForKey(const QString& key) const;
  QVariant prefsForKey(const PAPrefKey& key) const { return prefsForKey(key.key()); }
  // Sets the value (an invalid QVariant removes the key), then writes the file on the queue.
  void setPref(const QVariant& value, const QString& key);
  void setPref(const QVariant& value, const PAPrefKey& key) { setPref(value, key.key()); }
  // The same, written on the calling thread before it returns (after the queued writes).
  void setPrefNow(const QVariant& value, const QString& key);
  void setPrefNow(const QVariant& value, const PAPrefKey& key) { setPrefNow(value, key.key()); }
  // A place on screen kept as "x,y": nothing when missing or not two whole numbers.
  std::optional<QPoint> pointForKey(const PAPrefKey& key) const;
  void setPoint(QPoint point, const PAPrefKey& key);

  QString dict_path() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
