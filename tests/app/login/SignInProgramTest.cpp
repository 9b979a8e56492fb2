// Signing in with the real program on the harness's desktop, driven as a user drives it: a
// newcomer's start shows the sign-in form in the panel; one program registers an account typed
// into that form while a second one signs in by itself from the keyring, and SIGTERM ends both.
#include "ProgramPixels.h"

#include <test_desktop/DesktopHarness.h>
#include <test_desktop/RunningProgram.h>

#include <PelorinApp/PAAddressBookSettings.h>
#include <PelorinApp/PAUserPrefs.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <QFile>

using test_desktop::RunningProgram;

namespace {

using login_program::formShown;
using login_program::PanelForm;
using namespace std::chrono_literals;
using test_wait::waitUntil;

std::string text(const QString& value) { return value.toStdString(); }

using SignInProgram = login_program::ProgramOnDesktop;

TEST_F(SignInProgram, aNewcomersStartDocksAndShowsTheSignInFormInThePanel) {
  RunningProgram program(options());
  ASSERT_TRUE(program.start()) << text(program.lastError());
  ASSERT_TRUE(program.waitUntilDocked()) << text(program.lastError());
  const std::optional<PanelForm> form = formShown(program);
  EXPECT_TRUE(form) << "the panel never showed the form";
  if (form) {
    EXPECT_EQ(form->window.geometry.width(), 320);
  }
  EXPECT_TRUE(program.waitForLog(QStringLiteral("loadview with mode: 0"))) << "not the form in register mode";
  EXPECT_EQ(program.terminate(), 0);
  if (HasFailure()) dump(program, "program");
}

TEST_F(SignInProgram, oneRegistersOnTheFormWhileTheOtherSignsInFromTheKeyringAndSigtermEndsBoth) {
  RunningProgram ada(options(harness.home() + QStringLiteral("/ada")));
  RunningProgram::Options bea_options = options(harness.home() + QStringLiteral("/bea"));
  bea_options.service_folder = ada.serviceFolder();
  RunningProgram bea(bea_options);
  QString error;
  ASSERT_NE(RunningProgram::registerAccount(QStringLiteral(PELORIN_E2E_PEER_PATH), bea.serviceFolder(),
                                            QStringLiteral("bea@example.org"), QStringLiteral("bea-pass-1"),
                                            QStringLiteral("Bea"), QStringLiteral("Fox"), &error),
            0u)
      << text(error);
  ASSERT_TRUE(bea.storeAccount(QStringLiteral("bea@example.org"), QStringLiteral("bea-pass-1")));
  // Bea answered the address book's question in an earlier run: asked after her sign-in, it
  // would stand on the screen beside Ada's form.
  ASSERT_TRUE(bea.setPreference(PAPrefKeys::addressbook_consent.key(),
                                PAAddressBookSettings::consentText(PAAddressBookSettings::Consent::denied)));

  ASSERT_TRUE(bea.start()) << text(bea.lastError());
  ASSERT_TRUE(ada.start()) << text(ada.lastError());
  ASSERT_TRUE(bea.waitUntilDocked()) << text(bea.lastError());
  ASSERT_TRUE(ada.waitUntilDocked()) << text(ada.lastError());
  EXPECT_TRUE(bea.waitForLog(QStringLiteral(": completed login"))) << "Bea never signed in by herself";

  // Ada has nothing stored: her program opens the form. She clicks into each field and types her
  // name, her address and her password; Return signs her up.
  const std::optional<PanelForm> form = formShown(ada);
  ASSERT_TRUE(form) << "Ada's panel never showed the form";
  ASSERT_EQ(form->fields.size(), 3u) << "not the three fields of the register mode";
  const QStringList typed{QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.org"),
                          QStringLiteral("ada-pass-1")};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(ada.clickAt(form->fields[size_t(i)])) << text(ada.lastError());
    const auto result =
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), typed[i]});
    ASSERT_EQ(result.exit_code, 0) << result.err;
  }
  ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("Return")}).exit_code, 0);
  EXPECT_TRUE(ada.waitForLog(QStringLiteral(": Successfully registered as: ada@example.org")))
      << "the registration typed into the form never went through";
  // Her address is remembered for the next start; her password never lands in a file of hers.
  EXPECT_TRUE(waitUntil(
      [&] {
        QFile preferences(ada.preferencesPath());
        return preferences.open(QIODevice::ReadOnly) && preferences.readAll().contains("ada@example.org");
      },
      10s, "the address is stored"));
  EXPECT_FALSE(ada.log().contains(QStringLiteral("ada-pass-1")));
  EXPECT_FALSE(ada.output().contains(QStringLiteral("ada-pass-1")));

  EXPECT_EQ(ada.terminate(), 0);
  EXPECT_EQ(bea.terminate(), 0);
  if (HasFailure()) {
    dump(ada, "ada");
    dump(bea, "bea");
  }
}

// The middle of the service field in the form's white band: the second white run down the
// fields' column, inside the band (the first is the band above the field).
std::optional<QPoint> serviceField(const PanelForm& form) {
  constexpr int kColumn = 290;
  constexpr int kShortest = 20;
  int runs = 0;
  int run_start = -1;
  for (int row = 0; row < form.image.height(); ++row) {
    const bool white = login_program::near(form.image.pixelColor(kColumn, row), Qt::white, 0);
    if (white && run_start < 0) run_start = row;
    if (white || run_start < 0) continue;
    if (row - run_start >= kShortest && ++runs == 2)
      return form.window.geometry.topLeft() + QPoint(form.image.width() / 2, (run_start + row) / 2);
    run_start = -1;
  }
  return std::nullopt;
}

// A service chosen on the form takes effect at a new start: the program quits as it always does,
// then starts again in the same process, on the new service, with the form showing.
TEST_F(SignInProgram, choosingAnotherServiceOnTheFormStartsTheProgramAgainOnIt) {
  RunningProgram program(options());
  // A service chosen in an earlier run, which does not answer.
  ASSERT_TRUE(program.setPreference(QStringLiteral("service_url"), QStringLiteral("https://127.0.0.1:1")));
  ASSERT_TRUE(program.start()) << text(program.lastError());
  ASSERT_TRUE(program.waitUntilDocked()) << text(program.lastError());
  const std::optional<PanelForm> form = formShown(program);
  ASSERT_TRUE(form) << "the panel never showed the form";
  EXPECT_TRUE(program.waitForLog(QStringLiteral("service in use: https://127.0.0.1:1")));

  // The user empties the service field and presses Return: this computer.
  const std::optional<QPoint> field = serviceField(*form);
  ASSERT_TRUE(field) << "no service field on the form";
  ASSERT_TRUE(program.clickAt(*field)) << text(program.lastError());
  ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace"),
                     QStringLiteral("Return")})
                .exit_code,
            0);
  EXPECT_TRUE(program.waitForLog(QStringLiteral("service in use: This computer")))
      << "the program never started again on this computer";
  EXPECT_TRUE(program.running());
  ASSERT_TRUE(program.waitUntilDocked()) << text(program.lastError());
  EXPECT_TRUE(formShown(program)) << "the new start did not show the form";
  QFile preferences(program.preferencesPath());
  ASSERT_TRUE(preferences.open(QIODevice::ReadOnly));
  EXPECT_FALSE(preferences.readAll().contains("127.0.0.1"));
  EXPECT_EQ(program.terminate(), 0);
  if (HasFailure()) dump(program, "program");
}

}  // namespace
