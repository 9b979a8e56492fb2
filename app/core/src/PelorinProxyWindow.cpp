/*
 * Asks the user for a proxy's server, port and optional login, and reports the outcome to a
 * delegate. setProxy fills in what is known, the checkbox enables the login fields, and OK is
 * accepted once inputsValid agrees. The delegate pointer is taken out and nulled before a report,
 * so OK, Cancel, Esc and the close button together lead to at most one.
 */
#include "PelorinApp/PelorinProxyWindow.h"

#include "PelorinApp/PAAlert.h"
#include "PelorinApp/PALocalized.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr std::uint64_t kProxyHighestPort = 65535;

// The port text as a signed number, as the field's number reader takes it; nothing when it is no
// number.
std::optional<qlonglong> readNumber(const QString& text) {
  bool ok = false;
  // Spaces around the number are allowed, so " 8080 " reads as 8080. Empty text or a number too
  // large for 64 bits counts as no number.
  const qlonglong value = text.trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

PelorinProxyWindow::PelorinProxyWindow(PelorinProxyWindowProtocol* delegate, QWidget* parent)
    : QDialog(parent), delegate_(delegate) {
  pa_prepareAlert(this);
  setWindowTitle(QStringLiteral("Pelorin"));
  type_ = new QLabel(this);
  host_ = new QLineEdit(this);
  port_ = new QLineEdit(this);
  requires_password_ = new QCheckBox(pa_localized("Proxy server requires password"), this);
  username_text_ = new QLabel(pa_localized("Username:"), this);
  username_ = new QLineEdit(this);
  password_text_ = new QLabel(pa_localized("Password:"), this);
  password_ = new QLineEdit(this);
  password_->setEchoMode(QLineEdit::Password);
  connect(requires_password_, &QCheckBox::toggled, this, [this] { requiresPasswordToggle(); });

  auto* form = new QFormLayout;
  form->addRow(type_);
  form->addRow(pa_localized("Server:"), host_);
  form->addRow(pa_localized("Port:"), port_);
  form->addRow(requires_password_);
  form->addRow(username_text_, username_);
  form->addRow(password_text_, password_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, [this] { okCliked(); });
  connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this,
          [this] { cancelClicked(); });
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  setPasswordRequired(false);
  // Esc and the window's close button cancel too.
  connect(this, &QDialog::rejected, this, [this] {
    // close() in the button handlers also ends up here. They have already taken the delegate, so
    // this reports just the closings that came from neither button.
    if (delegate_) std::exchange(delegate_, nullptr)->proxyWindowGotCancel(this);
  });
}

void PelorinProxyWindow::setProxy(const QString& host, std::uint64_t port, const QString& type,
                                  const QString& username) {
  host_->setText(host);
  port_->setText(QString::number(port));
  type_->setText(pa_format(pa_localized("%@ Proxy"), {type}));
  if (!username.isEmpty()) {
    // The box emits toggled only when its state changes, so the fields are also enabled directly
    // for a box that was already ticked.
    requires_password_->setChecked(true);
    setPasswordRequired(true);
    username_->setText(username);
  } else {
    username_->clear();
    setPasswordRequired(false);
  }
}

void PelorinProxyWindow::setPasswordRequired(bool required) {
  for (QWidget* widget :
       std::initializer_list<QWidget*>{username_, username_text_, password_, password_text_}) {
    widget->setEnabled(required);
  }
}

void PelorinProxyWindow::requiresPasswordToggle() { setPasswordRequired(requires_password_->isChecked()); }

// Ports 1 and 65535 pass; 0, -1 and 65536 do not. The lower bound is tested first, so the cast
// never sees a negative number. Text that is no number passes too, and portNumber then yields no
// value.
bool PelorinProxyWindow::inputsValid() const {
  if (host_->text().isEmpty() || port_->text().isEmpty()) return false;
  if (requires_password_->isChecked() && (username_->text().isEmpty() || password_->text().isEmpty()))
    return false;
  // Only ports a connection can use: a larger number would wrap around to another port.
  const std::optional<qlonglong> number = readNumber(port_->text());
  return !number || (*number >= 1 && std::uint64_t(*number) <= kProxyHighestPort);
}

std::optional<std::uint64_t> PelorinProxyWindow::portNumber(const QString& text) {
  const std::optional<qlonglong> number = readNumber(text);
  if (!number || *number < 0) return std::nullopt;
  return std::uint64_t(*number);
}

// Invalid input leaves the window open. The fields are copied before the password is cleared, and
// the delegate is taken before close(), whose rejected signal would otherwise report a cancel.
// With Qt's delete-on-close the object is deleted later, from the event loop, so this is still
// valid in the report.
void PelorinProxyWindow::okCliked() {
  if (!inputsValid()) return;
  PelorinProxyWindowProtocol* delegate = std::exchange(delegate_, nullptr);
  const QString host = host_->text();
  const std::optional<std::uint64_t> port = portNumber(port_->text());
  const QString username = username_->text();
  const QString password = password_->text();
  password_->clear();
  close();
  if (delegate) delegate->proxyWindowGotHost(this, host, port, username, password);
}

// Takes the delegate before closing for the same reason as okCliked, or the cancel would be
// reported twice.
void PelorinProxyWindow::cancelClicked() {
  PelorinProxyWindowProtocol* delegate = std::exchange(delegate_, nullptr);
  password_->clear();
  close();
  if (delegate) delegate->proxyWindowGotCancel(this);
}
