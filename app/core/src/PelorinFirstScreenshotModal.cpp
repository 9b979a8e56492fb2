/*
 * Asks the user in a dialog whether screenshots should be shared and passes the answer to a
 * callback. ask creates the dialog and shows it without blocking. The buttons end it with their
 * own result codes, which the finished handler turns into Yes, No or Dismissed, and the dialog
 * deletes itself once closed.
 */
#include "PelorinApp/PelorinFirstScreenshotModal.h"

#include "PelorinApp/PAAlert.h"
#include "PelorinApp/PAFonts.h"
#include "PelorinApp/PALocalized.h"
#include "WhiteBottomLine.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

constexpr double kInformationPointSize = 16;
constexpr int kInformationGrey = 96;
constexpr int kTextViewLineGrey = 198;
constexpr int kMargin = 24;
constexpr int kButtonSpacing = 12;
// The dialog's own result codes: QDialog's 0 is already "rejected" (Esc, the close button).
constexpr int kYesResult = 10;
constexpr int kNoResult = 11;

}  // namespace

PelorinScreenshotTextView::PelorinScreenshotTextView(QWidget* parent) : QWidget(parent) {}

void PelorinScreenshotTextView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  pa_paintWhiteWithBottomLine(painter, rect(), kTextViewLineGrey);
}

PelorinFirstScreenshotModal::PelorinFirstScreenshotModal(QWidget* parent) : QDialog(parent) {
  pa_prepareAlert(this);
  setWindowTitle(QStringLiteral("Pelorin"));
  auto* text_view = new PelorinScreenshotTextView(this);
  information_ = new QLabel(pa_localized("Whenever you take a screenshot, we'll upload it and copy a\n"
                                         "link to your clipboard so you can share it in a message, an\n"
                                         "email or a tweet."),
                            text_view);
  // Plain text keeps Qt from guessing at markup in a translation, and keeps the line breaks
  // written in the string.
  information_->setTextFormat(Qt::PlainText);
  information_->setAlignment(Qt::AlignLeft);
  information_->setFont(PAFonts::font(QString::fromLatin1(PAFonts::kHelvetica), kInformationPointSize));
  QPalette palette = information_->palette();
  palette.setColor(QPalette::WindowText, QColor(kInformationGrey, kInformationGrey, kInformationGrey));
  information_->setPalette(palette);
  auto* text_layout = new QVBoxLayout(text_view);
  text_layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  text_layout->addWidget(information_);

  affirmative_ = new QPushButton(pa_localized("Help me share my screenshots!"), this);
  negative_ = new QPushButton(pa_localized("No, thanks"), this);
  // Makes Enter answer yes.
  affirmative_->setDefault(true);
  connect(affirmative_, &QPushButton::clicked, this, [this] { yesClicked(); });
  connect(negative_, &QPushButton::clicked, this, [this] { noClicked(); });

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(kButtonSpacing);
  buttons->addStretch();
  buttons->addWidget(negative_);
  buttons->addWidget(affirmative_);
  auto* layout = new QVBoxLayout(this);
  // No outer margin at the top and sides, so the white panel reaches the dialog's edges. The
  // button row gets its own side margins of 24 below, and 12 pixels stay free under it.
  layout->setContentsMargins(0, 0, 0, kMargin / 2);
  layout->addWidget(text_view);
  layout->addLayout(buttons);
  buttons->setContentsMargins(kMargin, 0, kMargin, 0);
}

void PelorinFirstScreenshotModal::yesClicked() { done(kYesResult); }

void PelorinFirstScreenshotModal::noClicked() { done(kNoResult); }

void PelorinFirstScreenshotModal::ask(std::function<void(int code)> answer) {
  auto* modal = new PelorinFirstScreenshotModal;
  modal->setAttribute(Qt::WA_DeleteOnClose);
  // Code 10 becomes Yes and 11 No. Anything else, such as the 0 from Esc, becomes Dismissed, so
  // closing the dialog is not taken for a refusal.
  connect(modal, &QDialog::finished, modal, [answer = std::move(answer)](int code) {
    if (answer) answer(code == kYesResult ? Yes : code == kNoResult ? No : Dismissed);
  });
  // The size must be settled first, because the centring below uses the dialog's rect.
  modal->adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    modal->move(screen->availableGeometry().center() - modal->rect().center());
  }
  // open returns at once, so the answer arrives later, through the handler connected above.
  modal->open();
  modal->raise();
  modal->activateWindow();
}
