/*
 * Lets the person at the sign-in form choose the service the program speaks to: a typed address,
 * or an empty field for this computer. A new address is parsed, then contacted; a certificate that
 * an authority vouches for is accepted at once, another one only after a question that shows its
 * fingerprint. An accepted choice is stored and a restart is asked for, because the running state
 * stays with the service it was made for. choosing_ covers the time from the contact to its
 * outcome and switching_ the wait for the restart; while either is set, edits and further choices
 * do nothing.
 */
#include "PelorinLogin/PelorinServiceChooser.h"

#include "LoginStyle.h"
#include "TextLabel.h"

#include "PelorinLogin/PelorinLoginViews.h"

#include "PelorinApp/PAAlert.h"
#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PALocalized.h"

#include <Vorn/PelorinDescription.h>

#include <platform/MainThread.h>

#include <vesk/log.h>

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {

constexpr char kServiceChooserLog[] = "OSX.LoginViewController";
constexpr char kServiceChooserContext[] = "PelorinLoginViewController";

// The row's paint constants: its pieces from the top, in the row's own coordinates.
constexpr int kCaptionHeight = 18;
constexpr int kUseServiceWidth = 130;
constexpr int kFieldTop = 20;
constexpr int kServiceChooserFieldHeight = 35;
// The field ends at 20 + 35 = 55, so the note starts 3 below it and ends at 58 + 34 = 92.
constexpr int kNoteTop = 58;
constexpr int kNoteHeight = 34;
const QColor kCaptionColour(186, 186, 186);
const QColor kServiceChooserLinkColour(103, 181, 214);
const QColor kServiceChooserLinkHoverColour(11, 117, 162);
const QColor kNoteColour(128, 128, 128);
const QColor kNoteErrorColour(222, 104, 81);

QString chooserLocalized(const char* key) { return pa_localized(kServiceChooserContext, key); }

PATextStyle noteStyle(bool error) {
  return login_style::style(login_style::helvetica(5, 12), Qt::AlignLeft,
                            error ? kNoteErrorColour : kNoteColour);
}

}  // namespace

PelorinServiceChooser::PelorinServiceChooser(QWidget* parent) : QWidget(parent) {
  caption_ = new QLabel(this);
  login_text::applyStyle(
      caption_, login_style::style(login_style::sourceSansProBold(12), Qt::AlignLeft, kCaptionColour));
  caption_->setText(chooserLocalized("SERVICE"));
  use_service_button_ = new PAHoverButton(this);
  use_service_button_->setNormal_attrs(
      login_style::style(login_style::helvetica(0, 12), Qt::AlignRight, kServiceChooserLinkColour));
  use_service_button_->setHover_attrs(
      login_style::style(login_style::helvetica(0, 12), Qt::AlignRight, kServiceChooserLinkHoverColour));
  use_service_button_->setText(chooserLocalized("Use this service"));
  use_service_button_->hide();
  field_ = new PACentredTextFieldCell(this);
  field_->setPlaceholderText(chooserLocalized("This computer"));
  note_ = new QLabel(this);
  note_->setWordWrap(true);
  note_->hide();

  // Read once and not updated by switchTo(): later addresses are compared with the service this
  // run really uses, which changes only with the restart.
  service_in_use_ = PAServiceChoice::inUse();
  VESK_INFO(kServiceChooserLog, "%s: service in use: %s",
            pelorin_description("PelorinServiceChooser", this).toStdString(),
            service_in_use_.displayName().toStdString());
  // An empty field is how this computer is written, so the placeholder shows in place of an
  // address.
  field_->setText(service_in_use_.thisComputer() ? QString() : service_in_use_.url.toString());
  // The environment's choice outranks the form's: it would win again at the next start.
  if (service_in_use_ != PAServiceChoice::stored()) {
    // serviceChosen() also tests isEnabled(), so disabling the field is what locks the whole row.
    field_->setEnabled(false);
    showNote(chooserLocalized("Chosen by PELORIN_SERVICE_URL in the environment."), false);
  }

  connect(use_service_button_, &QAbstractButton::clicked, this, &PelorinServiceChooser::serviceChosen);
  connect(field_, &QLineEdit::returnPressed, this, &PelorinServiceChooser::serviceChosen);
  // textEdited comes only from typing, not from setText(), so the row's own writes to the field do
  // not bring the button back.
  connect(field_, &QLineEdit::textEdited, this, &PelorinServiceChooser::edited);
}

// The delayed restart in switchTo() captures this object and is posted under it, so it must be
// withdrawn before the object goes.
PelorinServiceChooser::~PelorinServiceChooser() { platform::cancelDelayedCalls(this); }

void PelorinServiceChooser::resizeEvent(QResizeEvent*) {
  const int w = width();
  // The caption and the button share the top line: at a width of 300 the caption takes 0 to 170
  // and the button 170 to 300.
  caption_->setGeometry(0, 0, w - kUseServiceWidth, kCaptionHeight);
  use_service_button_->setGeometry(w - kUseServiceWidth, 0, kUseServiceWidth, kCaptionHeight);
  field_->setGeometry(0, kFieldTop, w, kServiceChooserFieldHeight);
  note_->setGeometry(0, kNoteTop, w, kNoteHeight);
}

void PelorinServiceChooser::edited() {
  if (choosing_ || switching_) return;
  const std::optional<QUrl> typed = PAServiceChoice::parseAddress(field_->text());
  // Text that does not parse shows the button as well, since pressing it is what brings up the
  // explanation of a valid address. Only the address in use hides it.
  use_service_button_->setVisible(!typed || *typed != service_in_use_.url);
  note_->hide();
}

void PelorinServiceChooser::serviceChosen() {
  // Both Return and the button lead here, and Return can come while the button is hidden, so the
  // state is tested here rather than left to the button.
  if (sign_in_running_ || choosing_ || switching_ || !field_->isEnabled()) return;
  const std::optional<QUrl> url = PAServiceChoice::parseAddress(field_->text());
  if (!url) {
    showNote(chooserLocalized("Enter an https address (https://host:port), or nothing for this computer."),
             true);
    return;
  }
  // The service in use again: nothing to change, unless its certificate was pinned; then it is
  // contacted again, so that a certificate its administrator replaced can be trusted here, as the
  // refusal of a changed certificate says.
  if (*url == service_in_use_.url && (url->isEmpty() || service_in_use_.fingerprint.isEmpty())) {
    field_->setText(url->isEmpty() ? QString() : url->toString());
    use_service_button_->hide();
    note_->hide();
    return;
  }
  // This computer has no address to contact and no certificate to judge, so the choice is stored
  // without a probe.
  if (url->isEmpty()) {
    switchTo(PAServiceChoice{});
    return;
  }
  choosing_ = true;
  // The field stays locked until reopen(), so the text on show remains the address being
  // contacted.
  field_->setEnabled(false);
  use_service_button_->hide();
  showNote(pa_format(chooserLocalized("Contacting %@..."), {url->toString()}), false);
  const QUrl address = *url;
  // The address is captured by value: the answer is judged against what was contacted, not against
  // the field.
  PAServiceProbe::probe(address, this,
                        [this, address](const PAServiceProbe::Result& result) { answered(address, result); });
}

void PelorinServiceChooser::answered(const QUrl& url, const PAServiceProbe::Result& result) {
  if (!result.reached) {
    // reopen() shows its text in the plain colour and hides the note when given none, so the error
    // is shown after it.
    reopen(QString());
    showNote(pa_format(chooserLocalized("%@ cannot be reached: %@."), {url.toString(), result.error}), true);
    return;
  }
  VESK_INFO(kServiceChooserLog, "%s: %s presents the certificate %s (%s)",
            pelorin_description("PelorinServiceChooser", this).toStdString(), url.toString().toStdString(),
            result.fingerprint.toStdString(), result.vouched ? "vouched for" : "vouched for by no authority");
  if (result.vouched) {
    // An empty fingerprint means nothing is pinned. If the service in use was pinned and now
    // presents a certificate an authority vouches for, this drops the pin.
    switchTo(PAServiceChoice{url, QString()});
    return;
  }
  if (url == service_in_use_.url && result.fingerprint == service_in_use_.fingerprint) {
    reopen(chooserLocalized("The service's certificate is the one you trusted: nothing changed."));
    // reopen() has just shown the button, but the address is the one in use and its certificate is
    // unchanged, so there is nothing to offer.
    use_service_button_->hide();
    return;
  }
  askTrust(url, result.fingerprint);
}

// As a remote shell asks at the first contact: the fingerprint, to compare with the one the
// service's administrator gives; only a yes keeps it.
void PelorinServiceChooser::askTrust(const QUrl& url, const QString& fingerprint) {
  const QString title = chooserLocalized("Trust this service?");
  auto* alert = new QMessageBox(QMessageBox::Question, title, title, QMessageBox::NoButton);
  alert->setObjectName(QStringLiteral("PelorinServiceTrustAlert"));
  alert->setInformativeText(
      pa_format(chooserLocalized(
                    "No certificate authority vouches for the certificate of the service at %@. Its SHA-256 "
                    "fingerprint is:\n\n%@\n\nTrust it only if the service's administrator gave you the same "
                    "fingerprint. Pelorin remembers it, and refuses the service if its certificate changes."),
                {url.toString(), PAServiceChoice::groupedFingerprint(fingerprint)}));
  QPointer<QPushButton> trust = alert->addButton(chooserLocalized("Trust"), QMessageBox::AcceptRole);
  // As with a remote shell's question, an unread Return trusts nothing.
  alert->setDefaultButton(alert->addButton(chooserLocalized("Cancel"), QMessageBox::RejectRole));
  // The alert has no parent to delete it, so closing it has to free it.
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::ApplicationModal);
  pa_prepareAlert(alert);
  // This row is the connection's context, so an answer that comes after the row is gone is
  // dropped. Any ending other than a click on Trust counts as a no.
  connect(alert, &QMessageBox::finished, this, [this, alert, trust, url, fingerprint] {
    if (trust && alert->clickedButton() == trust) {
      switchTo(PAServiceChoice{url, fingerprint});
    } else {
      reopen(chooserLocalized("The service was not trusted: nothing changed."));
    }
  });
  // open() returns at once. choosing_ stays set and the field locked until the answer, so no
  // second address can be tried behind the question.
  alert->open();
}

// The state speaks to one service for its whole life: the choice is kept and the program starts
// again, after saying so.
void PelorinServiceChooser::switchTo(const PAServiceChoice& choice) {
  // Stored before the restart is asked for, because the new start learns of the choice from what
  // is stored.
  PAServiceChoice::store(choice);
  VESK_INFO(kServiceChooserLog, "%s: the service is now %s; starting again",
            pelorin_description("PelorinServiceChooser", this).toStdString(),
            choice.displayName().toStdString());
  choosing_ = false;
  switching_ = true;
  field_->setEnabled(false);
  use_service_button_->hide();
  showNote(pa_format(chooserLocalized("Pelorin starts again to use %@."), {choice.displayName()}), false);
  emit switchingService();
  platform::postToMainAfter(
      kRestartDelay,
      [this] {
        // The request is recorded before the signal, so a listener that quits at once still leaves
        // it for main(), which looks for it after the event loop ends.
        PAServiceChoice::requestRestart();
        emit restartDue();
      },
      this);
}

// The field usable again after a contact that kept nothing.
void PelorinServiceChooser::reopen(const QString& note) {
  choosing_ = false;
  field_->setEnabled(true);
  // The button comes back even though the text is unchanged, so the same address can be tried
  // again.
  use_service_button_->show();
  if (note.isEmpty()) {
    note_->hide();
  } else {
    showNote(note, false);
  }
}

void PelorinServiceChooser::showNote(const QString& text, bool error) {
  login_text::applyStyle(note_, noteStyle(error));
  // applyStyle() centres the text vertically, so the top alignment has to be set after it.
  note_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  note_->setText(text);
  note_->show();
}
