/*
 * Builds the window that asks for leave to use the address book and hands the choice to a
 * callback. ask() gathers the account and folder texts, looks for a visible panel to be the
 * parent, then creates, places and opens the dialog. Each button goes through choose(), which
 * gives the callback its consent value and closes the window. Closing without a button drops the
 * callback uncalled. The dialog deletes itself on close, so ask() keeps no pointer to it.
 */
#include "PelorinAddressBookConsentDialog.h"

#include <PelorinApp/PAAlert.h>
#include <PelorinApp/PALocalized.h>
#include <PelorinApp/PAUserPrefs.h>

#include <platform/desktop/VCardAddressBook.h>

#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include <PelorinApp/PAViewController.h>
#include <PelorinApp/PAWindowController.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kTextWidth = 460;
}  // namespace

PelorinAddressBookConsentDialog::PelorinAddressBookConsentDialog(
    const QString& account, const QString& folder, std::function<void(PelorinAddressBookConsent)> answer,
    QWidget* parent)
    : QDialog(parent), answer_(std::move(answer)) {
  setWindowTitle(pa_localized("Contacts from your address book"));
  setAttribute(Qt::WA_DeleteOnClose);
  pa_prepareAlert(this);
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(this);
  text->setWordWrap(true);
  // A fixed width: the dialog has its size before it shows, so it opens where it is placed.
  text->setFixedWidth(kTextWidth);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Plain text, because the folder and account are inserted below and a label left to detect the
  // format could read markup in them.
  text->setTextFormat(Qt::PlainText);
  // Both values go in through one arg() call, which replaces %1 and %2 in a single pass; with two
  // chained calls, a folder named "%2" would receive the account.
  text->setText(pa_localized("Pelorin can suggest recipients from the contacts in %1: their names, e-mail "
                             "addresses and pictures are read on this computer.\n\nIf you also allow the "
                             "upload, the e-mail addresses and phone numbers of your contacts are sent once "
                             "to the account %2, so that you hear when one of them joins.")
                    .arg(folder, account));
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(this);
  denied_ = buttons->addButton(pa_localized("Don't use contacts"), QDialogButtonBox::RejectRole);
  suggestions_ = buttons->addButton(pa_localized("Suggestions only"), QDialogButtonBox::AcceptRole);
  upload_ = buttons->addButton(pa_localized("Suggestions and upload"), QDialogButtonBox::AcceptRole);
  layout->addWidget(buttons);
  connect(denied_, &QAbstractButton::clicked, this, [this] { choose(PelorinAddressBookConsent::denied); });
  connect(suggestions_, &QAbstractButton::clicked, this,
          [this] { choose(PelorinAddressBookConsent::suggestions); });
  connect(upload_, &QAbstractButton::clicked, this,
          [this] { choose(PelorinAddressBookConsent::suggestionsAndUpload); });
  // Closed without a choice: nothing allowed now, asked again in a later run.
  connect(this, &QDialog::rejected, this, [this] { answer_ = nullptr; });
}

void PelorinAddressBookConsentDialog::choose(PelorinAddressBookConsent consent) {
  // The callback leaves the member before it runs, so it runs once at most; close() then emits
  // rejected, whose handler merely clears an already empty member.
  auto answer = std::move(answer_);
  answer_ = nullptr;
  if (answer) answer(consent);
  close();
}

// Undecided has no button and yields null, so a caller must check the result.
QAbstractButton* PelorinAddressBookConsentDialog::button(PelorinAddressBookConsent consent) const {
  switch (consent) {
    case PelorinAddressBookConsent::denied:
      return denied_;
    case PelorinAddressBookConsent::suggestions:
      return suggestions_;
    case PelorinAddressBookConsent::suggestionsAndUpload:
      return upload_;
    case PelorinAddressBookConsent::undecided:
      break;
  }
  return nullptr;
}

void PelorinAddressBookConsentDialog::ask(std::function<void(PelorinAddressBookConsent)> answer) {
  const auto prefs = PAUserPrefs::sharedInstance();
  QString account = prefs->prefsForKey(PAPrefKeys::user_email).toString();
  if (account.isEmpty()) {
    // Without a stored e-mail address the full name stands in; with no current user either, the
    // account text stays empty.
    const auto me = PelorinUserManager::sharedInstance()->me();
    account = me ? me->fullname() : QString();
  }
  QString folder = prefs->prefsForKey(PAPrefKeys::addressbook_folder).toString();
  if (folder.isEmpty()) folder = platform::VCardAddressBook::defaultFolder();
  // The folder may break after each of its separators, never inside one of its names.
  folder.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
  // Asked from the panel (the composer's search): a dialog of the panel's, over it rather than
  // wherever the desktop puts a new window.
  QWidget* panel = nullptr;
  // The last visible panel found wins; with none, the dialog has no parent and is not moved here.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (qobject_cast<PANotificationWindow*>(window) && window->isVisible()) panel = window;
  }
  auto* dialog = new PelorinAddressBookConsentDialog(account, folder, std::move(answer), panel);
  if (panel) {
    // Its top on the panel's, centred on it, within the screen. Its size is fixed before it shows.
    dialog->adjustSize();
    QRect frame(QPoint(0, 0), dialog->size());
    frame.moveCenter(panel->geometry().center());
    frame.moveTop(panel->geometry().top());
    if (const QScreen* screen = panel->screen()) {
      const QRect area = screen->availableGeometry();
      // right() is the last pixel inside, hence the + 1: on an area from 0 to 1919, a dialog 500
      // wide may start at 1420 at most. The max() keeps the upper bound from falling below the
      // lower one when the dialog is wider than the area, which std::clamp does not permit.
      frame.moveLeft(
          std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width())));
      frame.moveTop(
          std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height())));
    }
    dialog->move(frame.topLeft());
  }
  dialog->open();
}
