/*
 * Coordinates sending files, either to people or as a link, between the composer, the drop overlay
 * and a delegate that puts them on screen. The pending files live in files_, which the composer
 * reads and edits through the callbacks here; cancelling or closing unsets the list. A drag over
 * the status bar icon starts looking up people and shows the overlay after a delay, while opening
 * the composer with files cancels that. Both routes end in the functions held in Services: the
 * composer calls them through this class, and the overlay's drops through DropHandler on a
 * background thread.
 */
#include "PelorinSend/PAGeneralSendController.h"

#include "PelorinSend/PAUserSearchViewController.h"

#include <PelorinApp/PALocalized.h>
#include <PelorinApp/PelorinDesktopNotifier.h>
#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinUser.h>
#include <platform/MainThread.h>
#include <vesk/log.h>

#include <QDir>
#include <QFileInfo>

namespace {

const char* const kLog = "OSX.GeneralSendController";

}  // namespace

// Serves the overlay's drops on a background thread: only the framework's calls it was given and
// the overlay's guarded pointer, never the coordinator.
class PAGeneralSendController::DropHandler : public PAFavouritesDropHandler {
 public:
  // Copies the functions instead of keeping a reference to Services, because a queued drop can
  // keep this handler alive after the coordinator has gone.
  explicit DropHandler(const Services& services)
      : send_files_(services.send_files),
        create_link_(services.create_link),
        drop_refused_(services.drop_refused) {}

  void favouritesView(QPointer<PAFavouritesSendViewController>, std::shared_ptr<PelorinUser> user,
                      QStringList files) override {
    if (files.isEmpty() || !user || !send_files_) return;
    const QList<uint32_t> ids = send_files_(files, {PelorinRecipient(user)}, QStringLiteral(""));
    // One non-zero id is enough to count as sent: {0, 7} is a send, while {0, 0} or an empty list
    // is a refusal.
    const bool sent = std::any_of(ids.begin(), ids.end(), [](uint32_t id) { return id != 0; });
    // A refused drop played the same animation as a send: the user is told.
    if (!sent && drop_refused_)
      platform::postToMain([refused = drop_refused_, name = user->fullname()] { refused(name); });
  }

  // The overlay belongs to the main thread, so its pointer is both tested and used there. The hide
  // is posted before the link is made, so it does not wait for that, and it happens even when
  // there are no files to serve.
  void favouritesView(QPointer<PAFavouritesSendViewController> overlay, QStringList files) override {
    platform::postToMain([overlay] {
      if (overlay) overlay->hideFavourites();
    });
    if (files.isEmpty() || !create_link_) return;
    // The returned id is not needed here: the default create_link has already passed it to the
    // notifier.
    create_link_(files, QStringLiteral(""));
  }

 private:
  std::function<QList<uint32_t>(const QStringList&, const QList<PelorinRecipient>&, const QString&)>
      send_files_;
  std::function<std::optional<uint32_t>(const QStringList&, const QString&)> create_link_;
  std::function<void(const QString&)> drop_refused_;
};

// send_files and create_link are called on the main thread for the composer and on a pool thread
// for drops, so a replacement must work from both.
PAGeneralSendController::Services PAGeneralSendController::Services::defaults() {
  Services services;
  services.send_files = [](const QStringList& files, const QList<PelorinRecipient>& recipients,
                           const QString& note) {
    return PelorinPeerTransactionManager::sharedInstance()->sendFiles(files, recipients, note);
  };
  services.create_link = [](const QStringList& files, const QString& note) {
    const std::optional<uint32_t> link =
        PelorinLinkTransactionManager::sharedInstance()->createLinkWithFiles(files, note);
    // Told only when a link was really made; an empty result is handed back without a notice.
    if (link) PelorinDesktopNotifier::sharedInstance()->linkMadeOfFiles(*link, files);
    return link;
  };
  // DropHandler posts this to the main thread. The notification centre is fetched at the first
  // refusal and kept for later ones, and without one the refusal goes unannounced.
  services.drop_refused = [](const QString& name) {
    static const std::shared_ptr<platform::DesktopNotificationCenter> center =
        PelorinDesktopNotifier::defaultServices().notification_center;
    if (center)
      center->deliver(
          {QStringLiteral("Pelorin"), pa_format(pa_localized("Could not send to %@"), {name}), {}, {}, {}});
  };
  services.file_chooser = platform::makeDesktopFileChooser();
  services.make_search = [] { return std::make_unique<PAUserSearchViewController>(); };
  services.composer_services = &PelorinSendViewController::Services::defaults;
  return services;
}

// The handler copies from the member services_, since the parameter has been moved from by then;
// services_ therefore has to be initialised before drop_handler_.
PAGeneralSendController::PAGeneralSendController(PAGeneralSendControllerProtocol* delegate, Services services)
    : delegate_(delegate),
      services_(std::move(services)),
      drop_handler_(std::make_shared<DropHandler>(services_)) {}

// The delayed show captures a bare this and must be cancelled first. The overlay loses its
// delegate before it is destroyed, so it cannot call back into a coordinator that is half gone.
PAGeneralSendController::~PAGeneralSendController() {
  platform::cancelDelayedCalls(this);
  if (favourites_) {
    favourites_->hideFavourites();
    favourites_->setDelegate(nullptr);
  }
  favourites_.reset();
  send_controller_.reset();
}

QString PAGeneralSendController::description() const {
  return QStringLiteral("<PAGeneralSendController: 0x%1>").arg(reinterpret_cast<quintptr>(this), 0, 16);
}

// Makes paths absolute and tidy so that addFiles, which compares plain strings, recognises the
// same file written in two ways. In the directory /home/u, "docs/../a.txt" becomes
// "/home/u/a.txt". Symbolic links are not resolved, so a link and its target stay two entries.
QStringList PAGeneralSendController::normalised(const QStringList& paths) {
  QStringList result;
  for (const QString& path : paths) {
    if (path.isEmpty()) continue;
    result.append(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
  }
  return result;
}

// An unset list means the composer was cancelled or closed, and paths arriving then are ignored.
// Otherwise new paths go to the end and exact repeats are skipped, so the order of adding is kept.
void PAGeneralSendController::addFiles(const QStringList& paths) {
  if (!files_) return;
  for (const QString& path : paths) {
    if (!files_->contains(path)) files_->append(path);
  }
}

void PAGeneralSendController::makeComposer(bool for_link) {
  auto search =
      services_.make_search ? services_.make_search() : std::make_unique<PAUserSearchViewController>();
  // Taken before ownership moves into the composer, which from then on decides how long the search
  // controller lives.
  user_search_controller_ = search.get();
  send_controller_ = std::make_unique<PelorinSendViewController>(
      this, std::move(search), for_link,
      services_.composer_services ? services_.composer_services()
                                  : PelorinSendViewController::Services::defaults());
}

// An open composer is kept and only told that the files changed; the user is added only when a new
// composer is made.
void PAGeneralSendController::openWithFiles(const QStringList& paths, std::shared_ptr<PelorinUser> user) {
  if (user)
    VESK_TRACE(kLog, "%s: open send view for user: %s", qPrintable(description()),
               qPrintable(user->fullname()));
  else
    VESK_TRACE(kLog, "%s: open send view for no user", qPrintable(description()));
  // Without this, an overlay still waiting out its delay would come up over the composer.
  cancelOpenFavourites();
  if (favourites_ && favourites_->open()) favourites_->hideFavourites();
  addFiles(paths);
  if (send_controller_) {
    send_controller_->filesUpdated();
    return;
  }
  makeComposer(false);
  if (delegate_) delegate_->sendController(this, send_controller_.get());
  if (user && user_search_controller_) user_search_controller_->addUser(user);
}

// Unlike openWithFiles, this makes a new composer each time, replacing and destroying one that is
// there.
void PAGeneralSendController::openWithNoFileForLink(bool for_link) {
  if (favourites_) favourites_->hideFavourites();
  makeComposer(for_link);
  if (delegate_) delegate_->sendController(this, send_controller_.get());
}

// Called as a drag passes over the icon. An open overlay just gets its full time again; otherwise
// the delay starts over, so the overlay appears kFavouritesDelay after the last call. Repeated
// calls do not repeat the people lookup, which preparePeople starts only once.
void PAGeneralSendController::filesOverStatusBarIcon() {
  if (favourites_ && favourites_->open()) {
    favourites_->resetTimeout();
    return;
  }
  platform::cancelDelayedCalls(this);
  // The people are worked out off the main thread while the delay runs.
  if (!favourites_) favourites_ = std::make_unique<PAFavouritesSendViewController>(this, drop_handler_);
  favourites_->preparePeople();
  platform::postToMainAfter(
      kFavouritesDelay, [this] { showFavourites(); }, this);
}

bool PAGeneralSendController::favouritesOpen() const { return favourites_ && favourites_->open(); }

void PAGeneralSendController::cancelOpenFavourites() { platform::cancelDelayedCalls(this); }

void PAGeneralSendController::showFavourites() {
  VESK_TRACE(kLog, "%s: show favourites", qPrintable(description()));
  if (favourites_)
    favourites_->hideFavourites();
  else
    favourites_ = std::make_unique<PAFavouritesSendViewController>(this, drop_handler_);
  favourites_->showFavourites();
}

// Requests from a composer that is no longer the current one are ignored.
void PAGeneralSendController::openFileDialogForView(PelorinSendViewController* composer) {
  if (!composer || composer != send_controller_.get()) return;
  VESK_TRACE(kLog, "%s: open file diaglog for: %s", qPrintable(description()),
             qPrintable(QStringLiteral("<PelorinSendViewController: 0x%1>")
                            .arg(reinterpret_cast<quintptr>(composer), 0, 16)));
  // The composer is told even when no dialog can open, so it gets an answer to each request.
  if (!services_.file_chooser) {
    composer->filesUpdated();
    return;
  }
  QPointer<PelorinSendViewController> guarded(composer);
  services_.file_chooser->open(composer->window(), [this, guarded](bool accepted, const QStringList& paths) {
    // The dialog may be answered after its composer was closed or replaced, and its files must not
    // land in another composer's list.
    if (!guarded || guarded != send_controller_.get()) return;
    if (accepted) addFiles(normalised(paths));
    guarded->filesUpdated();
  });
}

// The composer sees an unset list as an empty one and need not know the difference.
QStringList PAGeneralSendController::sendViewWantsFileList(PelorinSendViewController*) {
  return files_.value_or(QStringList());
}

void PAGeneralSendController::sendView(PelorinSendViewController*, int64_t index) {
  // The list may be gone (cancelled) or shorter than the view thinks.
  if (!files_ || index < 0 || index >= files_->size()) return;
  files_->removeAt(static_cast<qsizetype>(index));
}

void PAGeneralSendController::sendViewWantsOpenFileDialogBox(PelorinSendViewController* composer) {
  openFileDialogForView(composer);
}

void PAGeneralSendController::sendView(PelorinSendViewController* composer, const QStringList& files) {
  addFiles(normalised(files));
  if (composer) composer->filesUpdated();
}

// The delegate is asked to close first, so closing does not wait for the send call to return.
QList<uint32_t> PAGeneralSendController::sendView(PelorinSendViewController*, const QStringList& files,
                                                  const QList<PelorinRecipient>& recipients,
                                                  const QString& message) {
  if (delegate_) delegate_->sendControllerWantsClose(this);
  return services_.send_files ? services_.send_files(files, recipients, message) : QList<uint32_t>();
}

std::optional<uint32_t> PAGeneralSendController::sendView(PelorinSendViewController*,
                                                          const QStringList& files, const QString& message) {
  if (delegate_) delegate_->sendControllerWantsClose(this);
  return services_.create_link ? services_.create_link(files, message) : std::nullopt;
}

// Unsets the list instead of emptying it, so late additions or removals from the composer are
// ignored. Cancelling asks the delegate to go back, closing asks it to close; the list is treated
// alike.
void PAGeneralSendController::sendViewWantsCancel(PelorinSendViewController*) {
  files_.reset();
  if (delegate_) delegate_->sendControllerWantsBack(this);
}

void PAGeneralSendController::sendViewWantsClose(PelorinSendViewController*) {
  files_.reset();
  if (delegate_) delegate_->sendControllerWantsClose(this);
}

QPointF PAGeneralSendController::favouritesViewWantsMidpoint(PAFavouritesSendViewController*) {
  return delegate_ ? delegate_->sendControllerWantsMidpoint(this) : QPointF();
}

// The overlay asks for this when its countdown runs out, as it does not hide by itself.
void PAGeneralSendController::favouritesViewWantsClose(PAFavouritesSendViewController*) {
  if (favourites_) favourites_->hideFavourites();
}
