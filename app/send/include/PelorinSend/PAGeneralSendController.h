#pragma once

#include "PelorinSend/PAFavouritesSendViewController.h"
#include "PelorinSend/PelorinSendViewController.h"

#include <PelorinApp/PAGeneralSendControllerInterface.h>
#include <platform/desktop/FileChooser.h>

#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class PAUserSearchViewController;
class PelorinUser;

// The send coordinator: one send flow of the panel. It keeps the flow's files (each path once, in
// the order first seen), makes and shows the composer with its recipient area, runs the open
// dialog, shows the favourites overlay while files are dragged over the drop target, and hands
// sends and links to the framework. The application controller makes one per flow. Main thread,
// but for the overlay's drops, which its drop handler serves on a background thread without the
// coordinator.
class PAGeneralSendController : public PAGeneralSendControllerInterface,
                                public PelorinSendViewProtocol,
                                public PAFavouritesSendViewProtocol {
 public:
  static constexpr std::chrono::milliseconds kFavouritesDelay{400};

  // What the coordinator needs from outside: the framework's send and link calls (any thread),
  // the open dialog, the recipient area's maker and the composer's services.
  struct Services {
    std::function<QList<uint32_t>(const QStringList&, const QList<PelorinRecipient>&, const QString&)>
        send_files;
    std::function<std::optional<uint32_t>(const QStringList&, const QString&)> create_link;
    // A refused favourites drop (nothing was sent): tells the user (on the main thread).
    std::function<void(const QString& name)> drop_refused;
    std::shared_ptr<platform::FileChooser> file_chooser;
    std::function<std::unique_ptr<PAUserSearchViewController>()> make_search;
    std::function<PelorinSendViewController::Services()> composer_services;
    static Services defaults();
  };

  // The delegate (the application controller) is not owned and outlives the coordinator.
  explicit PAGeneralSendController(PAGeneralSendControllerProtocol* delegate,
                                   Services services = Services::defaults());
  ~PAGeneralSendController() override;

  // PAGeneralSendControllerInterface
  void openWithFiles(const QStringList& paths, std::shared_ptr<PelorinUser> user) override;
  void openWithNoFileForLink(bool for_link) override;
  void filesOverStatusBarIcon() override;
  bool favouritesOpen() const override;

  void cancelOpenFavourites();
  void showFavourites();
  void openFileDialogForView(PelorinSendViewController* composer);

  // The flow's files; nothing once the composer was cancelled or closed.
  const std::optional<QStringList>& files() const { return files_; }
  PelorinSendViewController* send_controller() const { return send_controller_.get(); }
  PAUserSearchViewController* user_search_controller() const { return user_search_controller_; }
  PAFavouritesSendViewController* favourites_send_controller() const { return favourites_.get(); }
  QString description() const;

  // The paths as the coordinator keeps dropped ones: absolute and cleaned.
  static QStringList normalised(const QStringList& paths);

  // PelorinSendViewProtocol
  QStringList sendViewWantsFileList(PelorinSendViewController* composer) override;
  void sendView(PelorinSendViewController* composer, int64_t index) override;
  void sendViewWantsOpenFileDialogBox(PelorinSendViewController* composer) override;
  void sendView(PelorinSendViewController* composer, const QStringList& files) override;
  QList<uint32_t> sendView(PelorinSendViewController* composer, const QStringList& files,
                           const QList<PelorinRecipient>& recipients, const QString& message) override;
  std::optional<uint32_t> sendView(PelorinSendViewController* composer, const QStringList& files,
                                   const QString& message) override;
  void sendViewWantsCancel(PelorinSendViewController* composer) override;
  void sendViewWantsClose(PelorinSendViewController* composer) override;

  // PAFavouritesSendViewProtocol
  QPointF favouritesViewWantsMidpoint(PAFavouritesSendViewController* overlay) override;
  void favouritesViewWantsClose(PAFavouritesSendViewController* overlay) override;

 private:
  class DropHandler;

  void addFiles(const QStringList& paths);
  void makeComposer(bool for_link);

  PAGeneralSendControllerProtocol* delegate_;
  Services services_;
  std::optional<QStringList> files_ = QStringList();
  // The panel shows the composer without owning it.
  std::unique_ptr<PelorinSendViewController> send_controller_;
  // The composer's recipient area (the composer owns it).
  PAUserSearchViewController* user_search_controller_ = nullptr;
  std::shared_ptr<DropHandler> drop_handler_;
  std::unique_ptr<PAFavouritesSendViewController> favourites_;
};
