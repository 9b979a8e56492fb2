/*
 * Builds the general settings pane and carries each choice to where it is kept. Login start,
 * staying awake and update checks go through the delegate, address book choices through
 * PAAddressBookSettings, and sounds, download folder, device name and tutorial through the
 * services. loadData() fills the widgets from those sources, and the handlers write back when the
 * user acts. The two folder choosers are window modal and report through signals, so their results
 * arrive after the click handler has returned.
 */
#include "PelorinSettings/PelorinSettingsGeneralView.h"

#include "PelorinApp/PAAddressBookSettings.h"
#include "PelorinApp/PALocalized.h"
#include "PelorinApp/PelorinDesktopNotices.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QVBoxLayout>

namespace {

constexpr QSizeF kGeneralStartSize{480.0, 330.0};
constexpr int kSettingsGeneralMargin = 20;
// The servers keep device names short; longer text is cut while typing.
constexpr int kDeviceNameMaxLength = 255;
constexpr char kSettingsGeneralContext[] = "PelorinSettingsGeneralView";

QString trGeneral(const char* key) { return pa_localized(kSettingsGeneralContext, key); }

// Shows folders the user may not write to in grey and makes them unselectable, but keeps them
// open to browse: a writable folder often lies inside one ("/", "/home").
class WritableFolderProxy : public QSortFilterProxyModel {
 public:
  // The predicate is called for rows as the dialog asks for their flags and text colour, so it
  // runs often and on the GUI thread; a slow one makes the list sluggish.
  WritableFolderProxy(std::function<bool(const QString&)> writable, QObject* parent)
      : QSortFilterProxyModel(parent), writable_(std::move(writable)) {}

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags flags = QSortFilterProxyModel::flags(index);
    // Only the selectable bit is dropped. The enabled bit stays as it was, and that is what lets
    // the user still open the folder.
    if (!isWritable(index)) flags &= ~Qt::ItemIsSelectable;
    return flags;
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::ForegroundRole && !isWritable(index)) return QColor(Qt::gray);
    return QSortFilterProxyModel::data(index, role);
  }

 private:
  bool isWritable(const QModelIndex& index) const {
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    // Without a QFileSystemModel beneath there is no path to ask about, so nothing is greyed out.
    if (!files) return true;
    // The index belongs to the proxy and must be mapped first; the file model would not recognise
    // it.
    return writable_(files->filePath(mapToSource(index)));
  }

  std::function<bool(const QString&)> writable_;
};

}  // namespace

PelorinSettingsGeneralView::PelorinSettingsGeneralView(PelorinSettingsGeneralProtocol* delegate,
                                                       PelorinSettingsServices services, QWidget* parent)
    : PelorinSettingsViewController(parent), delegate_(delegate), services_(std::move(services)) {
  setObjectName(QStringLiteral("PelorinSettingsGeneralView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kSettingsGeneralMargin, kSettingsGeneralMargin, kSettingsGeneralMargin,
                             kSettingsGeneralMargin);

  launch_at_startup_ = new QCheckBox(trGeneral("Start Pelorin when I log in"), this);
  stay_awake_ = new QCheckBox(trGeneral("Keep the computer awake while transfers run"), this);
  enable_sounds_ = new QCheckBox(trGeneral("Play sounds"), this);
  layout->addWidget(launch_at_startup_);
  layout->addWidget(stay_awake_);
  layout->addWidget(enable_sounds_);
  layout->addWidget(new PelorinSettingsBlackView(this));

  auto* grid = new QGridLayout();
  grid->addWidget(new QLabel(trGeneral("Download folder:"), this), 0, 0);
  download_dir_ = new QLineEdit(this);
  download_dir_->setReadOnly(true);
  grid->addWidget(download_dir_, 0, 1);
  change_download_dir_button_ = new QPushButton(trGeneral("Change..."), this);
  grid->addWidget(change_download_dir_button_, 0, 2);
  grid->addWidget(new QLabel(trGeneral("Device name:"), this), 1, 0);
  device_name_field_ = new QLineEdit(this);
  device_name_field_->setMaxLength(kDeviceNameMaxLength);
  device_name_error_ = makeErrorText(this);
  auto* device_name = new QVBoxLayout();
  device_name->addWidget(device_name_field_);
  device_name->addWidget(device_name_error_);
  grid->addLayout(device_name, 1, 1, 1, 2);
  grid->addWidget(new QLabel(trGeneral("Address book:"), this), 2, 0);
  address_book_consent_ = new QComboBox(this);
  // In the order of PAAddressBookSettings::Consent.
  address_book_consent_->addItems({trGeneral("Ask me first"), trGeneral("Do not use it"),
                                   trGeneral("Suggest recipients"),
                                   trGeneral("Suggest recipients and upload contacts")});
  grid->addWidget(address_book_consent_, 2, 1, 1, 2);
  grid->addWidget(new QLabel(trGeneral("Contacts folder:"), this), 3, 0);
  address_book_folder_ = new QLineEdit(this);
  address_book_folder_->setReadOnly(true);
  address_book_folder_->setPlaceholderText(trGeneral("The desktop's contacts"));
  grid->addWidget(address_book_folder_, 3, 1);
  change_address_book_folder_button_ = new QPushButton(trGeneral("Change..."), this);
  grid->addWidget(change_address_book_folder_button_, 3, 2);
  // Chosen on the sign-in form (or by the environment); shown here, read only.
  grid->addWidget(new QLabel(trGeneral("Service:"), this), 4, 0);
  service_ = new QLineEdit(this);
  service_->setReadOnly(true);
  grid->addWidget(service_, 4, 1, 1, 2);
  // Kept as a member, unlike the other row labels, because loadData() hides it together with its
  // field.
  service_fingerprint_label_ = new QLabel(trGeneral("Trusted certificate:"), this);
  grid->addWidget(service_fingerprint_label_, 5, 0);
  service_fingerprint_ = new QLineEdit(this);
  service_fingerprint_->setReadOnly(true);
  grid->addWidget(service_fingerprint_, 5, 1, 1, 2);
  layout->addLayout(grid);
  layout->addWidget(new PelorinSettingsBlackView(this));

  auto* buttons = new QHBoxLayout();
  check_for_updates_button_ = new QPushButton(trGeneral("Check for Updates"), this);
  play_tutorial_button_ = new QPushButton(trGeneral("Play Tutorial"), this);
  buttons->addWidget(check_for_updates_button_);
  buttons->addStretch();
  buttons->addWidget(play_tutorial_button_);
  layout->addLayout(buttons);
  layout->addStretch();

  // clicked is sent for user actions and not by setChecked(), so loadData() can set the boxes
  // without writing the values straight back. With toggled, each load that changed a box would
  // call the delegate or the services.
  connect(launch_at_startup_, &QCheckBox::clicked, this, [this] { toggleLaunchAtStartup(); });
  connect(stay_awake_, &QCheckBox::clicked, this, [this] { toggleStayAwake(); });
  connect(enable_sounds_, &QCheckBox::clicked, this, [this] { toggleEnableSounds(); });
  connect(change_download_dir_button_, &QPushButton::clicked, this, [this] { changeDownloadDir(); });
  connect(check_for_updates_button_, &QPushButton::clicked, this, [this] { checkForUpdates(); });
  connect(play_tutorial_button_, &QPushButton::clicked, this, [this] { playTutorial(); });
  // Sent on Enter and again when the field loses focus, so the handler must cope with being called
  // for a name that is already stored.
  connect(device_name_field_, &QLineEdit::editingFinished, this, [this] { deviceNameEditingFinished(); });
  // activated, unlike currentIndexChanged, is not sent when loadData() sets the index, so showing
  // the stored consent does not store it again.
  connect(address_book_consent_, &QComboBox::activated, this,
          [this](int index) { addressBookConsentChosen(index); });
  connect(change_address_book_folder_button_, &QPushButton::clicked, this,
          [this] { changeAddressBookFolder(); });

  play_tutorial_button_->setVisible(static_cast<bool>(services_.makeOnboardingWindow));
  // Comes last because it writes to the widgets created above.
  loadData();
}

// The tutorial window holds this pane as its delegate and may still be open, so the link is cut
// before the pane goes away.
PelorinSettingsGeneralView::~PelorinSettingsGeneralView() {
  if (onboarding_controller_) onboarding_controller_->setDelegate(nullptr);
}

QSizeF PelorinSettingsGeneralView::startSize() const { return kGeneralStartSize; }

// Safe to repeat: it reads the stored values afresh and overwrites what the widgets show,
// including a device name still being typed. Without a delegate the two delegate settings keep
// their current member values.
void PelorinSettingsGeneralView::loadData() {
  if (delegate_) {
    auto_launch_ = delegate_->pelorinInLoginItems(this);
    auto_stay_awake_ = delegate_->stayAwake(this);
  }
  download_dir_str_ = services_.downloadDestination();
  sounds_enabled_ = services_.soundsEnabled();
  launch_at_startup_->setChecked(auto_launch_);
  stay_awake_->setChecked(auto_stay_awake_);
  enable_sounds_->setChecked(sounds_enabled_);
  download_dir_->setText(download_dir_str_);
  // Asked for before the name is read, so that the field is filled after the device update has
  // been requested.
  services_.updateDevices();
  device_name_field_->setText(services_.thisDeviceName());
  address_book_consent_->setCurrentIndex(static_cast<int>(PAAddressBookSettings::consent()));
  address_book_folder_->setText(PAAddressBookSettings::folder());
  // The service supplied by the caller goes first; PAServiceChoice::inUse() is the fallback when
  // no such function was given.
  const PAServiceChoice service =
      services_.serviceInUse ? services_.serviceInUse() : PAServiceChoice::inUse();
  service_->setText(service.displayName());
  // setText() leaves the cursor at the end, which would scroll a long name so that its beginning
  // is out of sight.
  service_->setCursorPosition(0);
  service_fingerprint_->setText(service.fingerprint);
  // Wider than the field: the whole of it in the tooltip.
  service_fingerprint_->setToolTip(service.fingerprint.isEmpty()
                                       ? QString()
                                       : trGeneral("SHA-256 fingerprint: %1").arg(service.fingerprint));
  service_fingerprint_->setCursorPosition(0);
  // No fingerprint means there is nothing to show, so label and field disappear together and leave
  // no empty row.
  service_fingerprint_label_->setVisible(!service.fingerprint.isEmpty());
  service_fingerprint_->setVisible(!service.fingerprint.isEmpty());
}

void PelorinSettingsGeneralView::toggleLaunchAtStartup() {
  auto_launch_ = launch_at_startup_->isChecked();
  if (delegate_) delegate_->setPelorinInLoginItems(this, auto_launch_);
}

void PelorinSettingsGeneralView::toggleStayAwake() {
  auto_stay_awake_ = stay_awake_->isChecked();
  if (delegate_) delegate_->setStayAwake(this, auto_stay_awake_);
}

void PelorinSettingsGeneralView::toggleEnableSounds() {
  sounds_enabled_ = enable_sounds_->isChecked();
  services_.setSoundsEnabled(sounds_enabled_);
}

// Opens the chooser and returns at once; the chosen path comes later through downloadDirChosen().
// While a chooser is open, another click does nothing.
void PelorinSettingsGeneralView::changeDownloadDir() {
  if (download_dir_dialog_) return;
  auto* dialog = new QFileDialog(window(), trGeneral("Choose the download folder"), download_dir_str_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The desktop's own chooser cannot grey out folders.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setWindowModality(Qt::WindowModal);
  // Has an effect only in Qt's own dialog, so it depends on the DontUseNativeDialog option set
  // above. The dialog is the parent of the proxy and deletes it on closing.
  dialog->setProxyModel(new WritableFolderProxy(services_.isWritableFolder, dialog));
  // Using this pane as the context ends the connection if the pane is destroyed first; the dialog
  // belongs to the window, not to the pane.
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) { downloadDirChosen(path); });
  download_dir_dialog_ = dialog;
  dialog->open();
}

void PelorinSettingsGeneralView::downloadDirChosen(const QString& path) {
  // The folder may have changed since the chooser showed it.
  if (path.isEmpty() || !services_.isWritableFolder(path)) return;
  download_dir_str_ = path;
  download_dir_->setText(path);
  services_.setDownloadDestination(path);
}

// Checks the range before the cast, so an index outside the known values, such as -1, is never
// stored.
void PelorinSettingsGeneralView::addressBookConsentChosen(int index) {
  using Consent = PAAddressBookSettings::Consent;
  if (index < static_cast<int>(Consent::undecided) || index > static_cast<int>(Consent::suggestionsAndUpload))
    return;
  const auto consent = static_cast<Consent>(index);
  // activated is also sent when the user picks the entry already shown; the comparison avoids
  // storing the same consent again.
  if (consent != PAAddressBookSettings::consent()) PAAddressBookSettings::setConsent(consent);
}

void PelorinSettingsGeneralView::changeAddressBookFolder() {
  if (address_book_folder_dialog_) return;
  auto* dialog =
      new QFileDialog(window(), trGeneral("Choose the contacts folder"), PAAddressBookSettings::folder());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setWindowModality(Qt::WindowModal);
  connect(dialog, &QFileDialog::fileSelected, this,
          [this](const QString& path) { addressBookFolderChosen(path); });
  address_book_folder_dialog_ = dialog;
  dialog->open();
}

// A path that is no longer a folder is dropped and the field keeps showing the previous one.
void PelorinSettingsGeneralView::addressBookFolderChosen(const QString& path) {
  // Only read, never written: any folder that is still there will do.
  if (path.isEmpty() || !QFileInfo(path).isDir()) return;
  address_book_folder_->setText(path);
  if (path != PAAddressBookSettings::folder()) PAAddressBookSettings::setFolder(path);
}

void PelorinSettingsGeneralView::checkForUpdates() {
  if (delegate_) delegate_->checkForUpdate(this);
}

void PelorinSettingsGeneralView::playTutorial() {
  if (!services_.makeOnboardingWindow) return;
  auto tutorial = services_.makeOnboardingWindow(this);
  // The previous window loses its delegate before the new one gets it. In this order the pane
  // stays connected even if the factory hands back the same window twice.
  if (onboarding_controller_) onboarding_controller_->setDelegate(nullptr);
  onboarding_controller_ = tutorial;
  if (!tutorial) return;
  tutorial->setDelegate(this);
  // The settings window is asked to close before the tutorial appears. After the signal only the
  // local pointer is used, so showing the window does not rely on members of this pane.
  emit wantsCloseSettingsWindow();
  tutorial->showWindow();
}

void PelorinSettingsGeneralView::deviceNameEditingFinished() {
  const QString name = device_name_field_->text();
  // An empty field is not sent, so the stored name cannot be cleared from here, and an unchanged
  // name causes no request.
  if (name.isEmpty() || name == services_.thisDeviceName()) return;
  // The answer may come after the pane is closed, hence the guarded pointer. On failure the typed
  // text stays in the field with the reason below it, so the user can correct it.
  services_.setThisDeviceName(name, [pane = QPointer<PelorinSettingsGeneralView>(this)](
                                        const PelorinStateResult& result) {
    if (!pane) return;
    if (result.success()) {
      pane->device_name_error_->hide();
      return;
    }
    pane->device_name_error_->setText(trGeneral("The service did not keep this name.") + QLatin1Char(' ') +
                                      PelorinDesktopNotices::actionFailureReason(result.status()));
    pane->device_name_error_->show();
  });
}

void PelorinSettingsGeneralView::onboardingWindowDidClose(PelorinOnboardingWindowInterface* window) {
  // Compares the window first: if a replaced tutorial reports its closing late, the newer one must
  // not be released.
  if (onboarding_controller_.get() == window) onboarding_controller_.reset();
}
