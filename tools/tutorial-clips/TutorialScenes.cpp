// Plays the tutorial's four scenes on the program's own pages and writes their frames, for
// record-clips.py to turn into the looping GIF clips:
//   pelorin-tutorial-scenes OUTPUT_FOLDER
// writes OUTPUT_FOLDER/<clip>/frame-NNN.ppm (400 x 250, 15 frames a second) for send-email,
// send-contact, accept and send-device.
//
// The pages are the real ones (the main panel with its people list, the conversation, the
// composer with its recipient field), offscreen, on the framework signed in to the embedded core
// with a few scripted accounts; the transfers they show are reports the stand-in raises as a peer
// would cause them. Time runs on a manual clock, one frame at a time. Each frame is the page drawn
// in the middle of the clip, with a file and the pointer drawn over it.

#include <PelorinApp/PAFonts.h>
#include <PelorinApp/PAFunctions.h>
#include <PelorinApp/PAHoverButton.h>
#include <PelorinApp/PAViewController.h>
#include <PelorinApp/PelorinConversationViewProtocol.h>
#include <PelorinApp/PelorinMainViewProtocol.h>
#include <PelorinPanel/PelorinConversationCellView.h>
#include <PelorinPanel/PelorinConversationViewController.h>
#include <PelorinPanel/PelorinLinkServices.h>
#include <PelorinPanel/PelorinMainViewController.h>
#include <PelorinSend/PAGeneralSendController.h>
#include <PelorinSend/PAUserSearchViewController.h>
#include <PelorinSend/PelorinAddressBookAccess.h>
#include <PelorinSend/PelorinSendButtonCell.h>
#include <PelorinSend/PelorinSendViewController.h>
#include <PelorinSend/PelorinTokenField.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinTransaction.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>
#include <platform/AnimationDriver.h>
#include <platform/ManualClock.h>
#include <platform/desktop/AddressBook.h>
#include <platform/desktop/MemoryClipboard.h>
#include <platform/desktop/RecordingWorkspace.h>
#include <vorn/records.h>
#include <vorn/testing.h>

#include <test_wait/WaitUntil.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr QSize kClipSize{400, 250};
constexpr int kFramesPerSecond = 15;
constexpr std::chrono::milliseconds kFrameTime{1000 / kFramesPerSecond};
// The largest the page is drawn; it sits in the middle of the clip's width, the files coming in
// from its left.
constexpr QSize kPageMaxSize{250, 234};
// The panel's size while the scenes play.
constexpr QSize kPanelSize{317, 330};
constexpr QColor kBackground{255, 255, 255};
constexpr QColor kPageBorder{237, 237, 237};
constexpr QSizeF kFileIconSize{34, 42};
constexpr char kPassword[] = "tutorial-pass";

// The framework's queue has run everything asked of it so far, and its notices were delivered.
void flushQueue() {
  std::atomic<bool> done{false};
  PelorinStateManager::sharedInstance()->_addOperation(
      [](PelorinStateManager&, PelorinOperation&) { return 1; },
      [&](const PelorinStateResult&) { done = true; });
  // The framework's queue answers on its own thread.
  static_cast<void>(test_wait::waitUntil([&] { return done.load(); }, 30s, "the framework's queue answers"));
  test_wait::runPostedEvents();
}

// The pointer, drawn as a plain arrow.
void drawPointer(QPainter& painter, QPointF tip, bool pressed) {
  QPainterPath arrow;
  arrow.moveTo(0, 0);
  arrow.lineTo(0, 17);
  arrow.lineTo(4.5, 13);
  arrow.lineTo(7.5, 20);
  arrow.lineTo(10.5, 18.5);
  arrow.lineTo(7.5, 12);
  arrow.lineTo(13, 12);
  arrow.closeSubpath();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(tip);
  if (pressed) painter.scale(0.9, 0.9);
  painter.setPen(QPen(Qt::white, 1.5));
  painter.setBrush(Qt::black);
  painter.drawPath(arrow);
  painter.restore();
}

// What one frame shows over the page: a file being carried, and the pointer.
struct Overlay {
  std::optional<QPointF> file;  // the file's centre
  QString file_name;
  QPointF pointer;
  bool pressed = false;
};

class Recorder {
 public:
  Recorder(const QString& folder, std::shared_ptr<platform::ManualClock> clock)
      : folder_(folder), clock_(std::move(clock)) {
    QDir().mkpath(folder_);
    file_icon_ = PAFunctions::imageNamed(QStringLiteral("send-icon-generic-file"), kFileIconSize, 1.0);
  }

  // Where a point of the page lies in the clip, with the page as it is drawn now.
  QPointF toClip(QWidget* page, QPoint in_page) const {
    const QRectF at = placement(page);
    return at.topLeft() + QPointF(in_page) * (at.width() / page->width());
  }
  QPointF centreOf(QWidget* page, QWidget* inner) const {
    return toClip(page, inner->mapTo(page, inner->rect().center()));
  }

  // Moves time on by one frame and records the page and the overlay.
  void frame(QWidget* page, const Overlay& overlay) {
    test_wait::runPostedEvents();
    clock_->advance(kFrameTime);
    test_wait::runPostedEvents();
    QImage image(kClipSize, QImage::Format_RGB32);
    image.fill(kBackground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF at = placement(page);
    painter.drawPixmap(at, page->grab(), QRectF(0, 0, page->width(), page->height()));
    painter.setPen(kPageBorder);
    painter.drawRect(at.adjusted(-1, -1, 0, 0));
    if (overlay.file) {
      const QPointF top_left = *overlay.file - QPointF(kFileIconSize.width() / 2, kFileIconSize.height() / 2);
      painter.drawImage(top_left, file_icon_);
      QFont font = PAFonts::font(QStringLiteral("Source Sans Pro"), 11);
      painter.setFont(font);
      painter.setPen(QColor(68, 68, 68));
      painter.drawText(QRectF(top_left.x() - 30, top_left.y() + kFileIconSize.height() + 2,
                              kFileIconSize.width() + 60, 16),
                       Qt::AlignHCenter | Qt::AlignTop, overlay.file_name);
    }
    drawPointer(painter, overlay.pointer, overlay.pressed);
    painter.end();
    const QString path = folder_ + QStringLiteral("/frame-%1.ppm").arg(count_++, 3, 10, QLatin1Char('0'));
    if (!image.save(path, "PPM")) std::fprintf(stderr, "scenes: cannot write %s\n", qPrintable(path));
  }

  // Frames with the pointer (and the file, when carried) moving from `from` to `to`, eased.
  void move(QWidget* page, QPointF from, QPointF to, int frames, const QString& file_name = {}) {
    for (int i = 1; i <= frames; ++i) {
      const double t = static_cast<double>(i) / frames;
      const double eased = t * t * (3 - 2 * t);
      const QPointF at = from + (to - from) * eased;
      Overlay overlay;
      overlay.pointer = at;
      if (!file_name.isEmpty()) {
        overlay.file = at + QPointF(-4, -6);
        overlay.file_name = file_name;
      }
      frame(page, overlay);
    }
  }
  void hold(QWidget* page, QPointF pointer, int frames, bool pressed = false) {
    for (int i = 0; i < frames; ++i) frame(page, Overlay{std::nullopt, {}, pointer, pressed});
  }

 private:
  // Every page is drawn at one scale, the panel's full size fitting the clip, from one top-left
  // corner: a page that changes its height grows downwards, as the panel does.
  static QRectF placement(QWidget* page) {
    const double scale = std::min(static_cast<double>(kPageMaxSize.width()) / kPanelSize.width(),
                                  static_cast<double>(kPageMaxSize.height()) / kPanelSize.height());
    const QPointF origin(std::floor((kClipSize.width() - kPanelSize.width() * scale) / 2),
                         (kClipSize.height() - kPanelSize.height() * scale) / 2);
    return QRectF(origin, QSizeF(page->size()) * scale);
  }

  QString folder_;
  std::shared_ptr<platform::ManualClock> clock_;
  QImage file_icon_;
  int count_ = 0;
};

// The application controller's side of the pages, reduced to what the scenes need.
struct Pages : PelorinMainViewProtocol, PelorinConversationViewProtocol, PAGeneralSendControllerProtocol {
  void userGotClicked(std::shared_ptr<PelorinUser>) override {}
  void sendGotClicked(PAViewController*) override {}
  void makeLinkGotClicked(PAViewController*) override {}
  void copyLinkToClipboard(std::shared_ptr<PelorinLinkTransaction>) override {}
  void settings(PAViewController*) override {}
  void reportAProblem(PAViewController*) override {}
  void logout(PAViewController*) override {}
  void quit(PAViewController*) override {}
  void conversationView(PAViewController*, std::shared_ptr<PelorinUser>) override {}
  void conversationViewWantsBack(PAViewController*) override {}
  void sendController(PAGeneralSendControllerInterface*, PAViewController* page) override { composer = page; }
  void sendControllerWantsClose(PAGeneralSendControllerInterface*) override {}
  void sendControllerWantsBack(PAGeneralSendControllerInterface*) override {}
  QPointF sendControllerWantsMidpoint(PAGeneralSendControllerInterface*) override { return {200, 20}; }

  PAViewController* composer = nullptr;
};

// The signed-in account and the people of the scenes, on the embedded core.
class World {
 public:
  explicit World(const QString& root) : root_(root) {}

  bool start() {
    PelorinStateManager::startStateWithDownloadDir(root_ + QStringLiteral("/home/Downloads"));
    core_ = PelorinStateManager::sharedInstance()->state();
    if (!core_) return false;
    self_ = addUser("Ann Lee", "ann");
    ben_ = addUser("Ben Carter", "ben");
    cleo_ = addUser("Cleo Diaz", "cleo");
    dev_ = addUser("Dev Patel", "dev");
    for (uint32_t other : {ben_, cleo_, dev_}) vorn::testing::add_contact(core_, self_, other);
    std::atomic<int> status{0};
    PelorinStateManager::sharedInstance()->login(
        QStringLiteral("ann@example.org"), QString::fromLatin1(kPassword),
        [&](const PelorinStateResult& result) { status = result.status(); });
    if (!test_wait::waitUntil([&] { return status.load() != 0; }, 30s, "the sign-in answers") ||
        status.load() != 1)
      return false;
    flushQueue();
    return true;
  }

  // The core's next poll: what was raised reaches the framework's managers.
  void poll(platform::ManualClock& clock) {
    test_wait::runPostedEvents();
    clock.advance(1s);
    flushQueue();
  }

  // A report of a transfer, as the stand-in gives it at its next poll.
  void transfer(uint32_t id, uint32_t from, uint32_t to, int32_t status, const char* file, int64_t size,
                const QString& to_device = {}) {
    surface::vorn::PeerTransaction report;
    report.id = id;
    report.status = status;
    report.sender_id = from;
    report.recipient_id = to;
    if (from == self_)
      report.sender_device_id = PelorinStateManager::sharedInstance()->self_device_id().toStdString();
    report.recipient_device_id = to_device.toStdString();
    report.mtime = 1'765'000'000 + id;
    report.files = {file};
    report.total_size = size;
    report.meta_id = "tutorial-" + std::to_string(id);
    vorn::testing::raise_peer_transaction(core_, report);
  }

  std::shared_ptr<PelorinUser> user(uint32_t id) const {
    return PelorinUserManager::sharedInstance()->userWithId(id);
  }

  uint32_t self_ = 0, ben_ = 0, cleo_ = 0, dev_ = 0;

 private:
  uint32_t addUser(const char* fullname, const char* name) {
    vorn::testing::NewUser user;
    user.fullname = fullname;
    user.email = std::string(name) + "@example.org";
    user.password = kPassword;
    return vorn::testing::add_user(core_, user);
  }

  QString root_;
  vorn_State* core_ = nullptr;
};

void sendKey(QWidget* target, const QString& text, int key = 0) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(target, &press);
  QCoreApplication::sendEvent(target, &release);
}

void sendMouse(QWidget* target, QEvent::Type type) {
  const QPointF at = QRectF(target->rect()).center();
  QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &event);
}

// The page shown as the panel shows it.
template <typename Page>
void showPage(Page& page) {
  page.show();
  page.viewActive();
  test_wait::runPostedEvents();
}

PelorinConversationServices conversationServices(platform::Workspace* workspace, const QString& downloads,
                                                 std::function<void(uint32_t)> accepted) {
  PelorinConversationServices services;
  services.workspace = workspace;
  services.download_folder = [downloads] { return downloads; };
  services.ensure_download_destination = [] { return true; };
  services.accept = [accepted](const std::shared_ptr<PelorinPeerTransaction>& transfer) {
    accepted(transfer->id_());
    return true;
  };
  const auto nothing = [](const std::shared_ptr<PelorinPeerTransaction>&) {};
  services.reject = services.pause = services.resume = services.cancel = nothing;
  return services;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  // Everything the framework keeps lies in a folder of its own, removed at the end.
  QTemporaryDir sandbox;
  if (!sandbox.isValid()) return 1;
  const QString root = sandbox.path();
  for (const char* sub : {"home/Downloads", "cache", "data", "config", "service"})
    QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
  setenv("HOME", qPrintable(root + "/home"), 1);
  setenv("XDG_CACHE_HOME", qPrintable(root + "/cache"), 1);
  setenv("XDG_DATA_HOME", qPrintable(root + "/data"), 1);
  setenv("XDG_CONFIG_HOME", qPrintable(root + "/config"), 1);
  setenv("PELORIN_SERVICE_DIR", qPrintable(root + "/service"), 1);
  setenv("TZ", "UTC", 1);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  QApplication app(argc, argv);
  PAFonts::loadApplicationFonts();
  platform::AnimationDriver::ensureInstalled();
  auto clock = std::make_shared<platform::ManualClock>();
  platform::ScopedClock scoped_clock(clock);
  if (auto* driver = platform::AnimationDriver::installed()) driver->followClock();
  // The recipient field reads no address book here, and asks nothing.
  auto access = std::make_shared<PelorinAddressBookAccess>(
      std::make_shared<platform::InMemoryAddressBook>(std::vector<platform::AddressBookPerson>{}));
  access->setAsker([](std::function<void(PelorinAddressBookConsent)>) {});
  PelorinAddressBookAccess::setSharedInstance(access);

  World world(root);
  if (!world.start()) {
    std::fprintf(stderr, "scenes: the framework did not sign in on the embedded core\n");
    return 1;
  }
  // Earlier exchanges, so that the people list has its rows.
  world.transfer(1, world.ben_, world.self_, PelorinTransactionStatusFinished, "Menu.pdf", 180'000);
  world.transfer(2, world.self_, world.cleo_, PelorinTransactionStatusFinished, "Slides.key", 2'400'000);
  world.transfer(3, world.dev_, world.self_, PelorinTransactionStatusFinished, "Song.mp3", 5'200'000);
  world.transfer(4, world.self_, world.self_, PelorinTransactionStatusFinished, "Notes.pdf", 310'000,
                 QStringLiteral("phone"));
  world.poll(*clock);

  const QString out = QString::fromLocal8Bit(argv[1]);
  Pages pages;
  platform::RecordingWorkspace workspace;
  platform::MemoryClipboard clipboard;
  PelorinLinkServices link_services;
  link_services.workspace = &workspace;
  link_services.clipboard = &clipboard;
  link_services.web_login_token = [](PelorinLinkServices::TokenCompletion) {};
  const QPointF outside(40, 200);
  const QString downloads = root + QStringLiteral("/home/Downloads");

  // Sending to an e-mail address: files dropped open the composer; the address typed; Send.
  {
    Recorder clip(out + QStringLiteral("/send-email"), clock);
    PelorinMainViewController people(&pages, true, link_services);
    people.resize(kPanelSize);
    showPage(people);
    clip.move(&people, outside, clip.toClip(&people, QPoint(150, 160)), 14, QStringLiteral("Holiday.zip"));
    PAGeneralSendController::Services services = PAGeneralSendController::Services::defaults();
    services.send_files = [](const QStringList&, const QList<PelorinRecipient>&, const QString&) {
      return QList<uint32_t>{};
    };
    PAGeneralSendController flow(&pages, services);
    flow.openWithFiles({downloads + QStringLiteral("/Holiday.zip")}, nullptr);
    test_wait::runPostedEvents();
    auto* composer = dynamic_cast<PelorinSendViewController*>(pages.composer);
    if (!composer) {
      std::fprintf(stderr, "scenes: no composer\n");
      return 1;
    }
    composer->resize(kPanelSize);
    composer->show();
    test_wait::runPostedEvents();
    QWidget* field = composer->search_controller()->search_field();
    field->setFocus();
    const QPointF in_field = clip.centreOf(composer, field);
    clip.hold(composer, in_field, 4);
    for (QChar c : QStringLiteral("eve@example.org")) {
      sendKey(field, QString(c));
      clip.hold(composer, in_field, 2);
    }
    sendKey(field, QStringLiteral("\r"), Qt::Key_Return);
    clip.hold(composer, in_field, 4);
    QWidget* send = composer->send_button();
    const QPointF on_send = clip.centreOf(composer, send);
    clip.move(composer, in_field, on_send, 10);
    sendMouse(send, QEvent::MouseButtonPress);
    clip.hold(composer, on_send, 4, true);
    clip.hold(composer, on_send, 8);
    pages.composer = nullptr;
  }

  // Sending to a person: the file dropped on the person; the transfer runs in the conversation.
  {
    Recorder clip(out + QStringLiteral("/send-contact"), clock);
    PelorinMainViewController people(&pages, true, link_services);
    people.resize(kPanelSize);
    showPage(people);
    const QPointF on_ben = clip.toClip(&people, QPoint(160, 172));
    clip.move(&people, outside, on_ben, 16, QStringLiteral("Photos.zip"));
    clip.hold(&people, on_ben, 3);
    world.transfer(10, world.self_, world.ben_, PelorinTransactionStatusWaitingAccept, "Photos.zip",
                   24'000'000);
    world.poll(*clock);
    PelorinConversationViewController conversation(
        &pages, world.user(world.ben_), conversationServices(&workspace, downloads, [](uint32_t) {}));
    conversation.resize(kPanelSize);
    showPage(conversation);
    // At rest on the conversation, between its two transfers.
    const QPointF rest = clip.toClip(&conversation, QPoint(200, 140));
    clip.hold(&conversation, rest, 12);
    world.transfer(10, world.self_, world.ben_, PelorinTransactionStatusTransferring, "Photos.zip",
                   24'000'000);
    world.poll(*clock);
    clip.hold(&conversation, rest, 8);
    world.transfer(10, world.self_, world.ben_, PelorinTransactionStatusFinished, "Photos.zip", 24'000'000);
    world.poll(*clock);
    clip.hold(&conversation, rest, 30);
  }

  // Receiving: Accept on the transfer that arrived, and it runs.
  {
    Recorder clip(out + QStringLiteral("/accept"), clock);
    world.transfer(20, world.dev_, world.self_, PelorinTransactionStatusWaitingAccept, "Demo.mov",
                   48'000'000);
    world.poll(*clock);
    uint32_t accepted = 0;
    PelorinConversationViewController conversation(
        &pages, world.user(world.dev_),
        conversationServices(&workspace, downloads, [&](uint32_t id) { accepted = id; }));
    conversation.resize(kPanelSize);
    showPage(conversation);
    PelorinConversationCellView* cell = nullptr;
    for (int row = 0; row < 8 && !cell; ++row) {
      auto* candidate = conversation.cellForRow(row);
      if (candidate && candidate->top_button()->isVisible() &&
          candidate->top_button()->toolTip() == QStringLiteral("Accept"))
        cell = candidate;
    }
    if (!cell) {
      std::fprintf(stderr, "scenes: no transfer to accept\n");
      return 1;
    }
    QWidget* accept = cell->top_button();
    const QPointF start = clip.toClip(&conversation, QPoint(120, 60));
    clip.hold(&conversation, start, 6);
    const QPointF on_accept = clip.centreOf(&conversation, accept);
    clip.move(&conversation, start, on_accept, 12);
    sendMouse(accept, QEvent::MouseButtonPress);
    clip.hold(&conversation, on_accept, 3, true);
    sendMouse(accept, QEvent::MouseButtonRelease);
    if (accepted == 20) {
      world.transfer(20, world.dev_, world.self_, PelorinTransactionStatusTransferring, "Demo.mov",
                     48'000'000);
      world.poll(*clock);
    }
    clip.hold(&conversation, on_accept, 10);
    world.transfer(20, world.dev_, world.self_, PelorinTransactionStatusFinished, "Demo.mov", 48'000'000);
    world.poll(*clock);
    clip.hold(&conversation, on_accept, 30);
  }

  // Between one's own devices: the file goes to one's phone, in the conversation with oneself.
  {
    Recorder clip(out + QStringLiteral("/send-device"), clock);
    PelorinConversationViewController conversation(
        &pages, world.user(world.self_), conversationServices(&workspace, downloads, [](uint32_t) {}));
    conversation.resize(kPanelSize);
    showPage(conversation);
    // Dropped on the conversation, on the transfer to the phone from before, so the pointer rests
    // on the page while the new transfer appears below it.
    const QPointF drop = clip.toClip(&conversation, QPoint(160, 90));
    clip.move(&conversation, outside, drop, 16, QStringLiteral("Trip.mp4"));
    world.transfer(30, world.self_, world.self_, PelorinTransactionStatusTransferring, "Trip.mp4", 96'000'000,
                   QStringLiteral("phone"));
    world.poll(*clock);
    clip.hold(&conversation, drop, 14);
    world.transfer(30, world.self_, world.self_, PelorinTransactionStatusFinished, "Trip.mp4", 96'000'000,
                   QStringLiteral("phone"));
    world.poll(*clock);
    clip.hold(&conversation, drop, 30);
  }

  PelorinStateManager::stopState();
  test_wait::runPostedEvents();
  return 0;
}
