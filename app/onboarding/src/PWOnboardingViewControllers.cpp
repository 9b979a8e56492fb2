/*
 * Builds the tutorial's pages. The video base class lays out a title, a text, a clip and a second
 * text, and each derived constructor then fills them through setUp, which needs the labels the
 * base constructor has made. Around a move the clip is paused and restarted first, and played once
 * the page has arrived. Labels keep their unmarked text beside what they show, so that a bold run
 * can be placed without parsing markup. The last page adds buttons that open the download page
 * through the shared workspace.
 */
#include "PelorinOnboarding/PWOnboardingViewControllers.h"

#include "PelorinApp/PAFonts.h"
#include "PelorinApp/PAFunctions.h"
#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PALocalized.h"
#include "PelorinApp/PAServiceWebHost.h"

#include <Vorn/PelorinColor.h>

#include <platform/desktop/DesktopWorkspace.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr char kContext[] = "PWOnboarding";
// The dynamic property in which a label keeps its text without markup: setPlainText and boldLabel
// write it, plainText reads it.
constexpr char kPlainTextProperty[] = "pelorin_plain_text";
constexpr char kSourceSansPro[] = "Source Sans Pro";
constexpr double kTitleFontSize = 22.0;
constexpr double kInfoFontSize = 15.0;
constexpr unsigned kBoldGray = 68;
constexpr unsigned kInfoGray = 102;
constexpr QSize kClipSize{400, 250};
constexpr QSize kPlatformButtonSize{44, 44};
constexpr int kMargin = 24;
constexpr char kDownloadPage[] = "/download?utm_source=app&utm_medium=mac&utm_campaign=installer";

QString tr_(const char* key) { return pa_localized(kContext, key); }

QLabel* makeInfo(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setFont(PAFonts::font(QString::fromLatin1(kSourceSansPro), kInfoFontSize));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, PelorinColor::colorWithGray(kInfoGray));
  label->setPalette(palette);
  return label;
}

void setPlainText(QLabel* label, const QString& text) {
  // The format is set explicitly because a QLabel by default guesses from the text whether it is
  // markup. It also undoes the rich text format left by an earlier boldLabel.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  // Must follow every change of text made here: boldLabel rebuilds the label from this property,
  // so a stale value would bring the old text back.
  label->setProperty(kPlainTextProperty, text);
}

}  // namespace

PelorinOnboardingServices PelorinOnboardingServices::defaults() {
  return {std::make_shared<platform::DesktopWorkspace>(), PWVideoPlayerView::defaultPlayerFactory()};
}

PWOnboardingAbstractViewController::PWOnboardingAbstractViewController(QWidget* parent) : QWidget(parent) {}

// 0 is no page's number; the tutorial's pages override this with 1 to 5.
unsigned PWOnboardingAbstractViewController::screen_number() const { return 0; }

void PWOnboardingAbstractViewController::aboutToAnimate() {}

void PWOnboardingAbstractViewController::finishedAnimate() {}

PWOnboardingVideoAbstractViewController::PWOnboardingVideoAbstractViewController(
    const PelorinOnboardingServices& services, QWidget* parent)
    : PWOnboardingAbstractViewController(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  top_label_ = new QLabel(this);
  top_label_->setAlignment(Qt::AlignHCenter);
  top_label_->setFont(PAFonts::font(QString::fromLatin1(kSourceSansPro), kTitleFontSize, QFont::DemiBold));
  top_info_ = makeInfo(this);
  video_view_ = new PWVideoPlayerView(services.player_factory, this);
  video_view_->setFixedSize(kClipSize);
  bottom_info_ = makeInfo(this);
  layout->addWidget(top_label_);
  layout->addWidget(top_info_);
  layout->addWidget(video_view_, 0, Qt::AlignHCenter);
  layout->addWidget(bottom_info_);
  // The stretch takes the spare height and so keeps the content at the top. Page 5 relies on it
  // being the last item of the layout.
  layout->addStretch();
}

void PWOnboardingVideoAbstractViewController::setVideo_url(const QString& url) { video_view_->setUrl(url); }

QString PWOnboardingVideoAbstractViewController::plainText(const QLabel* field) {
  const QVariant plain = field->property(kPlainTextProperty);
  // A label filled with a bare setText, such as the text of page 1, has no such property, and its
  // own text is returned as it stands, markup included.
  return plain.isValid() ? plain.toString() : field->text();
}

// Works from the plain text, so a second call replaces the earlier bold run instead of adding
// another. With the text "a & b" and the run "b", the run is found at 4 and the label gets "a
// &amp; " followed by the marked "b".
void PWOnboardingVideoAbstractViewController::boldLabel(QLabel* field, const QString& bold) {
  const QString text = plainText(field);
  // indexOf finds an empty string at 0, which would switch the label to rich text with an empty
  // span; -1 leaves the label untouched.
  const qsizetype at = bold.isEmpty() ? -1 : text.indexOf(bold);
  if (at < 0) return;
  // The texts hold "&" and quotes: every part is escaped before the run is marked.
  const QColor grey = PelorinColor::colorWithGray(kBoldGray);
  // The arg calls apply to the span's opening tag alone, before the label's text is joined on, so
  // a "%1" inside a text is never taken for a placeholder.
  const QString html =
      text.left(at).toHtmlEscaped() +
      QStringLiteral("<span style=\"font-family:'%1'; font-weight:700; font-size:%2pt; color:%3\">")
          .arg(QString::fromLatin1(kSourceSansPro))
          .arg(kInfoFontSize)
          .arg(grey.name()) +
      bold.toHtmlEscaped() + QStringLiteral("</span>") + text.mid(at + bold.size()).toHtmlEscaped();
  field->setTextFormat(Qt::RichText);
  field->setText(html);
  // From here on text() returns markup. Storing the plain text also covers a label that was not
  // filled through setPlainText.
  field->setProperty(kPlainTextProperty, text);
}

void PWOnboardingVideoAbstractViewController::aboutToAnimate() {
  PWOnboardingAbstractViewController::aboutToAnimate();
  video_view_->pause();
  video_view_->restart();
}

void PWOnboardingVideoAbstractViewController::finishedAnimate() {
  PWOnboardingAbstractViewController::finishedAnimate();
  video_view_->play();
}

// A null bold run leaves its text plain. The keys go through tr_ here, so callers pass the
// untranslated strings.
void PWOnboardingVideoAbstractViewController::setUp(const char* title, const char* top, const char* top_bold,
                                                    const char* bottom, const char* bottom_bold,
                                                    const char* clip) {
  setPlainText(top_label_, tr_(title));
  setPlainText(top_info_, tr_(top));
  setPlainText(bottom_info_, tr_(bottom));
  // The run is translated apart from its sentence and then searched for in it. A translation of
  // the sentence must therefore contain the translated run letter for letter, or nothing turns
  // bold. The text has to be set before this call.
  if (top_bold) boldLabel(top_info_, tr_(top_bold));
  if (bottom_bold) boldLabel(bottom_info_, tr_(bottom_bold));
  setVideo_url(QStringLiteral(":/clips/%1.gif").arg(QString::fromLatin1(clip)));
}

// Has no clip, so it derives from the plain base and inherits its empty aboutToAnimate and
// finishedAnimate. The equal stretches above and below centre the content vertically.
PWOnboardingViewController1::PWOnboardingViewController1(QWidget* parent)
    : PWOnboardingAbstractViewController(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout->addStretch();
  auto* title = new QLabel(tr_("Welcome to Pelorin"), this);
  title->setAlignment(Qt::AlignHCenter);
  title->setFont(PAFonts::font(QString::fromLatin1(kSourceSansPro), kTitleFontSize, QFont::DemiBold));
  auto* text = makeInfo(this);
  text->setText(
      tr_("Send files and folders of any size to your friends, to any email address and to your own "
          "devices. This short tour shows you how."));
  layout->addWidget(title);
  layout->addWidget(text);
  layout->addStretch();
}

PWOnboardingViewController2::PWOnboardingViewController2(const PelorinOnboardingServices& services,
                                                         QWidget* parent)
    : PWOnboardingVideoAbstractViewController(services, parent) {
  setUp("Send to an email address",
        "Simply drag & drop your files and folders, enter the recipient’s email address and click ‘Send’.",
        "email address",
        "The recipient will receive an email with options to download the files directly or install Pelorin.",
        "download the files directly", "send-email");
}

PWOnboardingViewController3::PWOnboardingViewController3(const PelorinOnboardingServices& services,
                                                         QWidget* parent)
    : PWOnboardingVideoAbstractViewController(services, parent) {
  // The compiler joins adjacent literals into one string, so the line breaks inside a sentence are
  // not part of its translation key; changing a space or a letter does change the key.
  setUp("Send to other Pelorin users",
        "With your friends on Pelorin, you can send files and folders of any size for free without having to "
        "enter "
        "an email address.",
        "any size for free",
        "Oh, and it’s super secure and way faster than services like email, Dropbox, WeTransfer etc.",
        "super secure and way faster", "send-contact");
}

PWOnboardingViewController4::PWOnboardingViewController4(const PelorinOnboardingServices& services,
                                                         QWidget* parent)
    : PWOnboardingVideoAbstractViewController(services, parent) {
  setUp("Receive from Pelorin users",
        "Receiving files with one click. Just open Pelorin and click the ‘Accept’ button to start the "
        "transfer.",
        "click the ‘Accept’ button", "You’ll even be notified when the files are available.", nullptr,
        "accept");
}

// Keeps its own share of the workspace, so it stays alive for as long as the page can be clicked.
PWOnboardingViewController5::PWOnboardingViewController5(const PelorinOnboardingServices& services,
                                                         QWidget* parent)
    : PWOnboardingVideoAbstractViewController(services, parent), workspace_(services.workspace) {
  setUp("Transfer file between your own devices",
        "Install Pelorin on your other devices and transfer photos, videos, documents and more to your "
        "tablet or "
        "smartphone in the blink of an eye.",
        "tablet or smartphone", "Available on Windows, Mac, Linux, iOS and Android.", nullptr, "send-device");
  QFont italic = PAFonts::font(QString::fromLatin1(kSourceSansPro), kInfoFontSize);
  italic.setItalic(true);
  bottom_info()->setFont(italic);

  auto* row = new QHBoxLayout();
  row->addStretch();
  // Captures the constructor's locals by reference, which is fine only because it runs before the
  // constructor returns. The click handler outlives it and therefore captures just the page.
  auto make_button = [&](const char* image) {
    auto* button = new PAHoverButton(this);
    button->setFixedSize(kPlatformButtonSize);
    const QString name = QString::fromLatin1(image);
    button->setNormal_image(PAFunctions::imageNamed(name, QSizeF(kPlatformButtonSize), devicePixelRatioF()));
    button->setHover_image(PAFunctions::imageNamed(name + QStringLiteral("-hover"),
                                                   QSizeF(kPlatformButtonSize), devicePixelRatioF()));
    button->setHand_cursor(true);
    connect(button, &QAbstractButton::clicked, this, [this] { buttonClicked(); });
    row->addWidget(button);
    return button;
  };
  apple_button_ = make_button("onboarding-icon-apple");
  windows_button_ = make_button("onboarding-icon-windows");
  ios_button_ = make_button("onboarding-icon-ios");
  android_button_ = make_button("onboarding-icon-android");
  row->addStretch();
  // The base layout holds three labels, the clip and the stretch, so count() is 5 and the row goes
  // in at index 4, between the bottom text and the stretch. Appended after the stretch, it would
  // be pushed to the bottom of the page. The cast holds because the base constructor installs a
  // QVBoxLayout.
  static_cast<QVBoxLayout*>(layout())->insertLayout(layout()->count() - 1, row);
}

void PWOnboardingViewController5::buttonClicked() {
  const QUrl url = PAServiceWebHost::pageUrl(QString::fromLatin1(kDownloadPage));
  // Without an address or a workspace the click does nothing.
  if (url.isEmpty() || !workspace_) return;
  workspace_->openUrl(url);
}
