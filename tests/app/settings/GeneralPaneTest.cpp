/*
 * Drives the general settings pane without showing it, and checks what reaches a fake session, a
 * preference store and the notification centre. Data flows two ways: loadData copies session,
 * delegate and preference values into the controls, while clicks, emitted signals and direct slot
 * calls carry a user's change back. The tests set the fake's fields, act, then compare the lists
 * of calls it recorded. Store, session and pane are built anew for each fixture test, so lists and
 * counters carry over only between the steps of one test.
 */
#include "PelorinSettings/PelorinSettingsGeneralView.h"

#include "SettingsFakes.h"

#include <PelorinApp/PAAddressBookSettings.h>
#include <PelorinApp/PAUserPrefs.h>
#include <platform/NotificationCenter.h>

#include <QAbstractProxyModel>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using settings_test::FakeSession;

namespace {

// The two getters answer differently, so a pane that filled its check boxes from the wrong getter
// would fail the loadData test. The setters drop their value, so a click is not remembered here.
class FixedDelegate : public PelorinSettingsGeneralProtocol {
 public:
  bool pelorinInLoginItems(PelorinSettingsGeneralView*) override { return false; }
  void setPelorinInLoginItems(PelorinSettingsGeneralView*, bool) override {}
  bool stayAwake(PelorinSettingsGeneralView*) override { return true; }
  void setStayAwake(PelorinSettingsGeneralView*, bool) override {}
  void checkForUpdate(PelorinSettingsGeneralView*) override {}
};

// A preference store of the test's own, and the address-book change notices posted meanwhile.
struct PrefsScope {
  // The body runs after the members are built, so dir already exists when the path is made from
  // it. The directory is new, so every key starts out unset.
  PrefsScope() { PAUserPrefs::setSharedInstance(std::make_shared<PAUserPrefs>(dir.filePath("prefs.plist"))); }
  // The shared store is let go before the members are destroyed, while its directory still exists.
  ~PrefsScope() { PAUserPrefs::setSharedInstance(nullptr); }
  QVariant value(const PAPrefKey& key) const { return PAUserPrefs::sharedInstance()->prefsForKey(key); }

  QTemporaryDir dir;
  // A running total that is not reset between steps. It stands before the observer so that it is
  // set to zero before a notice can arrive, and outlives the observer.
  int changes = 0;
  platform::NotificationObserver observer = platform::NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(kPAAddressBookSettingsChangedNotification),
      [this](const platform::Notification&) { ++changes; });
};

// Member order matters here. The store is replaced before the pane is built and put away after the
// pane is gone, and session, tutorial and delegate exist before the pane receives them or their
// addresses.
class GeneralPaneTest : public ::testing::Test {
 protected:
  PrefsScope prefs;
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
  std::shared_ptr<settings_test::FakeTutorial> tutorial;
  FixedDelegate delegate;
  PelorinSettingsGeneralView pane{&delegate, settings_test::servicesFor(session, &tutorial)};
};

TEST_F(GeneralPaneTest, loadDataFillsTheControlsAndReloadsTheDevicesBeforeReadingTheName) {
  // Drops calls recorded while the fixture was built, so the list below holds only those of
  // loadData.
  session->calls.clear();
  session->download_destination = QStringLiteral("/srv/in");
  session->sounds = false;
  session->device_name = QStringLiteral("desk");
  pane.loadData();
  EXPECT_EQ(session->calls, (QStringList{QStringLiteral("updateDevices"), QStringLiteral("thisDeviceName")}));
  EXPECT_FALSE(pane.launch_at_startup()->isChecked());
  EXPECT_TRUE(pane.stay_awake()->isChecked());
  EXPECT_FALSE(pane.enable_sounds()->isChecked());
  EXPECT_EQ(pane.download_dir()->text(), QStringLiteral("/srv/in"));
  EXPECT_EQ(pane.device_name_field()->text(), QStringLiteral("desk"));
  EXPECT_EQ(pane.startSize(), QSizeF(480.0, 330.0));
}

TEST_F(GeneralPaneTest, theServiceInUseShowsWithTheFingerprintItsCertificateIsPinnedTo) {
  // 31 groups of "AB:" and a final "CD" give 32 byte pairs and 95 characters, the form of a
  // 32-byte digest written in hex with colons.
  const QString fingerprint = QStringLiteral("AB:").repeated(31) + QStringLiteral("CD");
  struct Case {
    const char* name;
    PAServiceChoice service;
    QString shown;
  };
  const Case cases[] = {
      {"this computer", {}, QStringLiteral("This computer")},
      {"a service the authorities vouch for",
       {QUrl(QStringLiteral("https://pelorin.example.org:8443")), QString()},
       QStringLiteral("https://pelorin.example.org:8443")},
      {"a pinned service",
       {QUrl(QStringLiteral("https://10.0.0.2:8443")), fingerprint},
       QStringLiteral("https://10.0.0.2:8443")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session->service = c.service;
    pane.loadData();
    EXPECT_EQ(pane.service()->text(), c.shown);
    EXPECT_TRUE(pane.service()->isReadOnly());
    // isHidden is asked because the pane is never shown: isVisible would be false for each child,
    // whether or not the pane had hidden it.
    EXPECT_EQ(pane.service_fingerprint()->isHidden(), c.service.fingerprint.isEmpty());
    EXPECT_EQ(pane.service_fingerprint()->text(), c.service.fingerprint);
  }
}

TEST_F(GeneralPaneTest, theSoundsSwitchGoesStraightToItsManagerOncePerClick) {
  pane.enable_sounds()->click();
  pane.enable_sounds()->click();
  // The switch starts on, so the first click sends false and the second true. A handler that fired
  // twice for one click would make the list longer.
  EXPECT_EQ(session->sounds_set, (QList<bool>{false, true}));
  EXPECT_TRUE(pane.sounds_enabled());
}

TEST_F(GeneralPaneTest, onlyANewNonEmptyDeviceNameIsSent) {
  struct Case {
    const char* typed;
    bool renamed;
  };
  for (const Case& c : {Case{"", false}, Case{"Ann's laptop", false}, Case{"Work laptop", true}}) {
    session->renames.clear();
    session->device_name = QStringLiteral("Ann's laptop");
    pane.device_name_field()->setText(QString::fromUtf8(c.typed));
    pane.deviceNameEditingFinished();
    EXPECT_EQ(session->renames.size(), c.renamed ? 1 : 0) << c.typed;
  }
  // A cleared field shows the kept name again the next time the pane is shown.
  pane.device_name_field()->clear();
  pane.deviceNameEditingFinished();
  pane.loadData();
  // The session still has the name sent by the loop's last case, since the empty text was not sent
  // as a rename.
  EXPECT_EQ(pane.device_name_field()->text(), QStringLiteral("Work laptop"));
}

// A name the service refuses is said under the field, with what to do; the next name it takes
// clears the line.
TEST_F(GeneralPaneTest, aRefusedDeviceNameIsSaidUnderTheField) {
  // The cases share one pane and their order counts: the success comes after two failures, so it
  // shows that an error line already on view is taken away. The three names differ, so each one is
  // sent.
  struct Case {
    const char* typed;
    int32_t status;
    const char* said;  // empty: the line is hidden
  };
  for (const Case& c :
       {Case{"Desk", -14, "The service cannot be reached. Try again once Pelorin is back online."},
        Case{"Desk 2", -101, "You are signed out. Sign in, then try again."}, Case{"Desk 3", 1, ""}}) {
    session->rename_completions.clear();
    pane.device_name_field()->setText(QString::fromUtf8(c.typed));
    pane.deviceNameEditingFinished();
    ASSERT_EQ(session->rename_completions.size(), 1u) << c.typed;
    ASSERT_TRUE(session->rename_completions[0]) << c.typed;
    // The fake keeps the completion instead of answering, which lets the test choose the status
    // and the moment of the reply.
    session->rename_completions[0](PelorinStateResult(c.status));
    const QString said = QString::fromUtf8(c.said);
    EXPECT_EQ(pane.device_name_error()->isHidden(), said.isEmpty()) << c.typed;
    if (!said.isEmpty()) {
      EXPECT_TRUE(pane.device_name_error()->text().contains(said))
          << pane.device_name_error()->text().toStdString();
    }
  }
}

TEST_F(GeneralPaneTest, theFolderChooserGreysOutFoldersThatCannotBeWrittenAndChecksTheChoiceAgain) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString locked = root.filePath(QStringLiteral("locked"));
  const QString open = root.filePath(QStringLiteral("open"));
  ASSERT_TRUE(QDir().mkpath(locked + QStringLiteral("/inside")));
  ASSERT_TRUE(QDir().mkpath(open));
  // Whether a folder can be written is answered by this list and not by file permissions, so the
  // result does not depend on the user who runs the test. "locked" is missing from it, but its
  // subfolder is listed.
  session->writable_folders = {open, locked + QStringLiteral("/inside")};
  session->download_destination = root.path();
  pane.loadData();

  pane.changeDownloadDir();
  QFileDialog* dialog = pane.download_dir_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isModal() || dialog->windowModality() == Qt::WindowModal);
  auto* proxy = dialog->proxyModel();
  ASSERT_NE(proxy, nullptr);
  auto* files = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
  ASSERT_NE(files, nullptr);
  // The file system model finds a row by its path, and mapFromSource turns that into the proxy's
  // row. The flags must be asked of the proxy, because that is the model the dialog shows.
  const QModelIndex locked_index = proxy->mapFromSource(files->index(locked));
  const QModelIndex open_index = proxy->mapFromSource(files->index(open));
  EXPECT_FALSE(proxy->flags(locked_index) & Qt::ItemIsSelectable);
  // Without the enabled flag the user could not go through "locked" to reach the writable
  // "inside".
  EXPECT_TRUE(proxy->flags(locked_index) & Qt::ItemIsEnabled) << "still open to browse";
  EXPECT_TRUE(proxy->flags(open_index) & Qt::ItemIsSelectable);

  // A folder that turned read-only after it was shown is not taken.
  emit dialog->fileSelected(locked);
  EXPECT_TRUE(session->chosen_destinations.isEmpty());
  EXPECT_EQ(pane.download_dir()->text(), root.path());

  emit dialog->fileSelected(open);
  EXPECT_EQ(session->chosen_destinations, QStringList{open});
  EXPECT_EQ(pane.download_dir()->text(), open);
  EXPECT_EQ(pane.download_dir_str(), open);
  dialog->reject();
}

TEST_F(GeneralPaneTest, theAddressBookAnswerIsStoredAndAnnouncedOnlyWhenItChanges) {
  EXPECT_EQ(pane.address_book_consent()->currentIndex(), 0) << "not asked yet";
  EXPECT_EQ(pane.address_book_consent()->count(), 4);
  // Index 0 removes the preference, 1 stores "denied", 2 "suggest" and 3 "upload". The changes
  // column is a running total: choosing 2 twice leaves it at 1, then 3, 1 and 0 raise it to 4.
  // Index 7 is outside the four entries and must leave both store and total alone.
  struct Case {
    int index;
    QVariant stored;
    int changes;
  };
  for (const Case& c : {Case{2, QStringLiteral("suggest"), 1}, Case{2, QStringLiteral("suggest"), 1},
                        Case{3, QStringLiteral("upload"), 2}, Case{1, QStringLiteral("denied"), 3},
                        Case{0, QVariant(), 4}, Case{7, QVariant(), 4}}) {
    pane.address_book_consent()->setCurrentIndex(c.index);
    // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the signal
    // is sent by hand.
    emit pane.address_book_consent()->activated(c.index);
    EXPECT_EQ(prefs.value(PAPrefKeys::addressbook_consent), c.stored) << c.index;
    EXPECT_EQ(prefs.changes, c.changes) << c.index;
  }
  // An answer given elsewhere (the question at sign-in) shows the next time the pane is shown.
  PAUserPrefs::sharedInstance()->setPref(QStringLiteral("upload"), PAPrefKeys::addressbook_consent);
  pane.loadData();
  EXPECT_EQ(pane.address_book_consent()->currentIndex(), 3);
  EXPECT_EQ(PAAddressBookSettings::consent(), PAAddressBookSettings::Consent::suggestionsAndUpload);
}

TEST_F(GeneralPaneTest, theContactsFolderChooserStoresAnExistingFolderAndAnnouncesIt) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString cards = root.filePath(QStringLiteral("cards"));
  ASSERT_TRUE(QDir().mkpath(cards));
  EXPECT_TRUE(pane.address_book_folder()->text().isEmpty());
  EXPECT_FALSE(pane.address_book_folder()->placeholderText().isEmpty()) << "says the desktop's is used";

  pane.change_address_book_folder_button()->click();
  QFileDialog* dialog = pane.address_book_folder_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  pane.changeAddressBookFolder();
  EXPECT_EQ(pane.address_book_folder_dialog(), dialog) << "one chooser at a time";

  // A folder removed after it was shown is not taken.
  emit dialog->fileSelected(root.filePath(QStringLiteral("gone")));
  // An invalid QVariant means the key was not written at all, which is different from an empty
  // path.
  EXPECT_FALSE(prefs.value(PAPrefKeys::addressbook_folder).isValid());
  EXPECT_EQ(prefs.changes, 0);

  emit dialog->fileSelected(cards);
  EXPECT_EQ(prefs.value(PAPrefKeys::addressbook_folder).toString(), cards);
  EXPECT_EQ(pane.address_book_folder()->text(), cards);
  EXPECT_EQ(prefs.changes, 1);
  emit dialog->fileSelected(cards);
  EXPECT_EQ(prefs.changes, 1) << "the same folder again changes nothing";
  dialog->reject();

  // Emptying the field first proves that loadData fills it from the store, and that the path is
  // not just left over from the choice above.
  pane.address_book_folder()->clear();
  pane.loadData();
  EXPECT_EQ(pane.address_book_folder()->text(), cards);
}

TEST_F(GeneralPaneTest, everyControlFitsThePaneHeight) {
  // The limit is the 330 from startSize. A control added to the pane may need that height raised
  // as well.
  EXPECT_LE(pane.minimumSizeHint().height(), static_cast<int>(pane.startSize().height()));
}

TEST_F(GeneralPaneTest, theTutorialIsKeptUntilItReportsItsClosing) {
  int closes_asked = 0;
  QObject::connect(&pane, &PelorinSettingsGeneralView::wantsCloseSettingsWindow, [&] { ++closes_asked; });
  pane.playTutorial();
  ASSERT_TRUE(tutorial);
  // This second reference keeps the first tutorial alive after the pane has let go of it, so its
  // delegate and its late close can still be tested.
  auto first = tutorial;
  EXPECT_EQ(closes_asked, 1);
  EXPECT_EQ(pane.onboarding_controller(), first);

  pane.playTutorial();  // a second one replaces the first
  EXPECT_EQ(pane.onboarding_controller(), tutorial);
  // With its delegate cleared, the replaced tutorial cannot report to the pane. Otherwise its
  // close would make the pane drop the second one.
  EXPECT_EQ(first->delegate(), nullptr);
  first->close();  // the replaced one's notice changes nothing
  EXPECT_EQ(pane.onboarding_controller(), tutorial);

  tutorial->close();
  EXPECT_EQ(pane.onboarding_controller(), nullptr);
}

// Builds its own pane because the maker has to be removed from the services before the pane
// receives them. Calling playTutorial directly, past the hidden button, must also do nothing.
TEST(GeneralPaneWithoutTutorialTest, offersNoTutorialWhenTheProgramHasNone) {
  auto session = std::make_shared<FakeSession>();
  auto services = settings_test::servicesFor(session);
  services.makeOnboardingWindow = nullptr;
  FixedDelegate delegate;
  PelorinSettingsGeneralView pane(&delegate, services);
  EXPECT_TRUE(pane.play_tutorial_button()->isHidden());
  pane.playTutorial();
  EXPECT_EQ(pane.onboarding_controller(), nullptr);
}

}  // namespace
