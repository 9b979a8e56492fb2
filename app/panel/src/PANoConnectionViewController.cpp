/*
 * Builds a page of fixed size with one wrapped message and a Back button, and passes a click on
 * that button to the delegate. The constructor does all the assembly: it makes the page, places
 * both children by constant frames and connects the button. The delegate pointer and the message
 * text are the state kept for later use.
 */
#include "PelorinPanel/PANoConnectionViewController.h"

#include "PelorinApp/PAFonts.h"
#include "PelorinApp/PAFunctions.h"
#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PALocalized.h"
#include "PelorinApp/PANoConnectionViewProtocol.h"

#include <vesk/log.h>

#include <QPainter>

namespace {

constexpr char kComponent[] = "OSX.NoConnectionViewController";
const QColor kBackground(248, 248, 248);
const QColor kMessageColour(32, 32, 32);
constexpr double kMessagePointSize = 12.0;
// Both frames are in the page's own coordinates. The button ends at y 30 and the message begins at
// y 40, so the two do not overlap.
constexpr QRect kBackButtonFrame(10, 10, 60, 20);
constexpr QRect kMessageFrame(20, 40, 280, 60);

// The message, painted centred in its frame.
class MessageView : public QWidget {
 public:
  MessageView(const QString& text, const PATextStyle& style, QWidget* parent)
      : QWidget(parent), text_(text), style_(style) {
    // Clicks on the message fall through to the page under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The font and the colour are dereferenced without a test, so the style handed to this view
    // must carry both, as the one built in the constructor does.
    painter.setFont(*style_.font);
    painter.setPen(*style_.colour);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, text_);
  }

 private:
  QString text_;
  PATextStyle style_;
};

}  // namespace

void PANoConnectionView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kBackground);
}

PANoConnectionViewController::PANoConnectionViewController(PANoConnectionViewProtocol* delegate,
                                                           QWidget* parent)
    : PAViewController(parent), delegate_(delegate) {
  VESK_TRACE(kComponent, "%s: loadview", description().toStdString());
  setFixedWidth(kWidth);
  auto* view = new PANoConnectionView;
  view->resize(kWidth, kHeight);
  setMain_view(view);
  message_ = pa_localized("Need an Internet connection to send...");
  const PATextStyle style = PAFunctions::textStyleWithFont(
      PAFonts::font(QString::fromLatin1(PAFonts::kHelvetica), kMessagePointSize),
      PAParagraphStyle{Qt::AlignCenter}, kMessageColour, std::nullopt);
  auto* message = new MessageView(message_, style, view);
  message->setGeometry(kMessageFrame);
  back_button_ = new PAHoverButton(view);
  back_button_->setObjectName(QStringLiteral("back_button"));
  back_button_->setText(pa_localized("Back"));
  back_button_->setGeometry(kBackButtonFrame);
  connect(back_button_, &QAbstractButton::clicked, this, &PANoConnectionViewController::backButtonClicked);
  setContent_height(kHeight);
}

PANoConnectionViewController::~PANoConnectionViewController() = default;

QString PANoConnectionViewController::description() const {
  return QString::asprintf("<PANoConnectionViewController: %p>", static_cast<const void*>(this));
}

void PANoConnectionViewController::backButtonClicked() {
  // Without a delegate a click does nothing.
  if (delegate_) delegate_->noConnectionViewWantsBack(this);
}
