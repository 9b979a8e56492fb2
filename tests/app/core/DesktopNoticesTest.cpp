/*
 * Checks the title, text, sound, buttons and user information of desktop notices, calling the
 * functions that build them directly, with no notification centre or clock. Small helpers turn a
 * status and a role into transfer facts, and a table pairs those facts with the notice expected,
 * or with none. A second table pins how file names are shortened inside the texts. The remaining
 * tests cover notices about links, the account, contacts and updates, most of them compared as
 * whole values so that an unexpected field fails too.
 */
#include <PelorinApp/PelorinDesktopNotices.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>

namespace {

using Sound = PelorinDesktopNotice::Sound;
namespace N = PelorinDesktopNotices;

// Who is who in a transfer, from the signed-in user's side.
enum class Role { Sender, SenderHere, Recipient, RecipientHere, Others, SelfToHere };

// Builds the facts of transfer 42 from Ann Lee to Bob Roe as the signed-in user would see them.
// The two roles ending in Here set their device flag and then fall through to the plain role, so
// they differ from it only in what concerns this device. Others sets no flag and no
// other_user_fullname, which stands for a transfer the user has no part in.
PelorinPeerTransactionFacts transfer(PelorinTransactionStatus status, Role role) {
  PelorinPeerTransactionFacts t;
  t.id_ = 42;
  t.meta_id = QStringLiteral("m42");
  t.status = status;
  t.sender_fullname = QStringLiteral("Ann Lee");
  t.recipient_fullname = QStringLiteral("Bob Roe");
  t.files = {QStringLiteral("holiday_pictures_2014.zip")};
  switch (role) {
    case Role::SenderHere:
      t.from_device = true;
      [[fallthrough]];
    case Role::Sender:
      t.sender_is_self = true;
      t.other_user_fullname = t.recipient_fullname;
      break;
    case Role::RecipientHere:
      t.to_device = true;
      // Being the receiving device is not enough: a finished transfer with the same role is not
      // receivable, so only the waiting one can ask for accept buttons.
      t.receivable = status == PelorinTransactionStatusWaitingAccept;
      [[fallthrough]];
    case Role::Recipient:
      t.recipient_is_self = true;
      t.other_user_fullname = t.sender_fullname;
      break;
    case Role::SelfToHere:  // sent from another of the user's devices to this one
      // Both sides are the user, so other_user_fullname stays unset. Receivable is set whatever
      // the status, and the table still expects no notice while such a transfer waits: the flag
      // alone must not bring one.
      t.sender_is_self = t.recipient_is_self = t.to_device = true;
      t.receivable = true;
      t.recipient_device = QStringLiteral("this-device");
      break;
    case Role::Others:
      break;
  }
  return t;
}

// A failed transfer with the reason the core gave.
PelorinPeerTransactionFacts failedFor(Role role, int32_t status_info, const QString& missing_file = {}) {
  auto t = transfer(PelorinTransactionStatusFailed, role);
  // The code selects the sentence shown to the sender. A code without a sentence of its own gets
  // the general one, as the failed_otherCode row shows.
  t.status_info = status_info;
  t.missing_file = missing_file;
  return t;
}

// The optional has three cases: nullopt leaves the canceler unknown, true makes it the user, false
// makes it somebody else. That third person has a name of their own, so a text with "Cy Dee" can
// only come from canceler_fullname and not from the sender's or recipient's name.
PelorinPeerTransactionFacts canceledBy(Role role, std::optional<bool> canceler_is_self) {
  auto t = transfer(PelorinTransactionStatusCanceled, role);
  if (canceler_is_self) {
    t.has_canceler = true;
    t.canceler_is_self = *canceler_is_self;
    t.canceler_fullname = *canceler_is_self ? QStringLiteral("Me") : QStringLiteral("Cy Dee");
  }
  return t;
}

// One row of the table. Rows that leave out the last two fields expect a silent notice without
// buttons. When title is null the other expectations are not looked at.
struct StatusCase {
  const char* name;
  PelorinPeerTransactionFacts transaction;
  const char* title;  // nullptr: no notice
  QString text;
  Sound sound = Sound::None;
  bool buttons = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StatusCase. Failures then print the row's name instead of the raw bytes of the struct.
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class StatusNotices : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusNotices, sayWhatTheTableSays) {
  const StatusCase& c = GetParam();
  const auto notice = N::statusNotice(c.transaction);
  // Rows without a notice end here, before the optional is dereferenced and before the null title
  // is turned into a string.
  if (!c.title) {
    EXPECT_FALSE(notice.has_value());
    return;
  }
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->title, QString::fromUtf8(c.title));
  EXPECT_EQ(notice->text, c.text);
  EXPECT_EQ(notice->sound, c.sound);
  EXPECT_EQ(notice->accept_buttons, c.buttons);
  // The whole map is compared, so a further key would fail as well. The 42 is the id given by
  // transfer(), and the pid ties the notice to this run of the program.
  EXPECT_EQ(notice->user_info,
            (QVariantMap{{QStringLiteral("transaction_id"), 42u}, {QStringLiteral("pid"), int(getpid())}}));
}

// The label expected for the file that transfer() puts in: the first 15 characters of the base
// name, three dots, then the extension without its own dot. It must change together with that file
// name.
const QString kLabel = QStringLiteral("holiday_picture...zip");

// Rows sharing a status but not a role show that the role decides too. Status 7 gives "Delivered!"
// on the sending device, "Received!" on the user's other devices and on the receiving one, and
// nothing for a transfer between other people. Status 10 tells the sender of the refusal and the
// recipient nothing. A failure gives its reason to the sender only; the recipient's notice has a
// title and an empty text, even when the missing file is known. The row names become test names,
// so they must be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusNotices,
    ::testing::Values(
        StatusCase{"waiting_sentHere", transfer(2, Role::SenderHere), "Now Sending!",
                   QStringLiteral("Your transfer is in progress!"), Sound::Incoming},
        StatusCase{"waiting_receivableHere", transfer(2, Role::RecipientHere), "Incoming!",
                   QStringLiteral("Ann Lee wants to send ") + kLabel + QStringLiteral(" to you"),
                   Sound::Incoming, true},
        StatusCase{"waiting_fromOwnDeviceToHere", transfer(2, Role::SelfToHere), nullptr, {}},
        StatusCase{"waiting_sentElsewhere", transfer(2, Role::Sender), nullptr, {}},
        StatusCase{"buffered", transfer(6, Role::Sender), "Sent!",
                   QString::fromUtf8("We’ll let you know when your file has been delivered."),
                   Sound::Finished},
        StatusCase{"finished_sentHere", transfer(7, Role::SenderHere), "Delivered!",
                   QString::fromUtf8("Voilà, your file has been delivered to Bob Roe"), Sound::Finished},
        StatusCase{"finished_sentElsewhere", transfer(7, Role::Sender), "Received!",
                   QString::fromUtf8("Voilà, your file is available. Open it now!"), Sound::Finished},
        StatusCase{"finished_received", transfer(7, Role::RecipientHere), "Received!",
                   QString::fromUtf8("Voilà, your file is available. Open it now!"), Sound::Finished},
        StatusCase{"failed_sender", transfer(8, Role::Sender), "Transfer stopped!",
                   QStringLiteral("Something went wrong. Keep calm and try again.")},
        StatusCase{"failed_recipient", transfer(8, Role::Recipient), "Transfer stopped!", QString()},
        StatusCase{"failed_noOtherDevice", failedFor(Role::SenderHere, PelorinStatusInfoNoOtherDevice),
                   "Transfer stopped!",
                   QStringLiteral("There is no other device on your account to send to.")},
        StatusCase{
            "failed_fileGone",
            failedFor(Role::SenderHere, PelorinStatusInfoSourceMissing, QStringLiteral("album/one.jpg")),
            "Transfer stopped!",
            QStringLiteral("album/one.jpg was moved or deleted before it could be sent.")},
        StatusCase{
            "failed_fileGone_toMe",
            failedFor(Role::Recipient, PelorinStatusInfoSourceMissing, QStringLiteral("album/one.jpg")),
            "Transfer stopped!", QString()},
        StatusCase{"failed_otherCode", failedFor(Role::Sender, PelorinStatusInfoGhostDownloadLimited),
                   "Transfer stopped!", QStringLiteral("Something went wrong. Keep calm and try again.")},
        StatusCase{"canceled_nobodyKnown", canceledBy(Role::Sender, std::nullopt), "Canceled",
                   QStringLiteral("Your transfer has been canceled")},
        StatusCase{"canceled_byMe", canceledBy(Role::Sender, true), "Canceled",
                   QStringLiteral("You canceled the transfer")},
        StatusCase{"canceled_byRecipientOfMine", canceledBy(Role::Sender, false), "Declined",
                   QStringLiteral("Unfortunately Cy Dee declined your file")},
        StatusCase{"canceled_bySenderToMe", canceledBy(Role::Recipient, false), "Canceled",
                   QStringLiteral("Cy Dee canceled the transfer")},
        StatusCase{"rejected_mine", transfer(10, Role::Sender), "Declined!",
                   QStringLiteral("Unfortunately Bob Roe declined your transfer")},
        StatusCase{"rejected_toMe", transfer(10, Role::Recipient), nullptr, {}},
        StatusCase{"ghost_sentHere", transfer(14, Role::SenderHere), "Ready!",
                   QString::fromUtf8("Voilà, your file is ready for Bob Roe to download")},
        StatusCase{"ghost_sentElsewhere", transfer(14, Role::Sender), nullptr, {}},
        StatusCase{"transferring", transfer(5, Role::SenderHere), nullptr, {}},
        StatusCase{"paused", transfer(12, Role::SenderHere), nullptr, {}},
        StatusCase{"unknownStatus", transfer(99, Role::SenderHere), nullptr, {}},
        StatusCase{"betweenOtherUsers", transfer(7, Role::Others), nullptr, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
  const char* name;
  const char* expected;
};

class FileNames : public ::testing::TestWithParam<NameCase> {};

// The label takes a list of files, and only a list of one gets as far as shortening the name.
TEST_P(FileNames, areShortenedByTheBaseAndKeepTheExtension) {
  EXPECT_EQ(N::fileLabel({QString::fromUtf8(GetParam().name)}), QString::fromUtf8(GetParam().expected));
}

// Both lengths count. "sixteen_chars_ab.txt" has 20 characters and a base of 16, so the base is
// cut to 15. "base_of_fifteen.longextension" has 29 but a base of exactly 15, so there is nothing
// to cut. The last dot starts the extension: "archive.tar.gz.with.long.name" keeps
// "archive.tar.gz." and gains three dots, which makes four in a row. The tests are named by index
// because file names contain dots, which GoogleTest does not allow in test names.
INSTANTIATE_TEST_SUITE_P(
    Table, FileNames,
    ::testing::Values(NameCase{"holiday_pictures_2014.zip", "holiday_picture...zip"},
                      NameCase{"eighteen_chars.txt", "eighteen_chars.txt"},  // under 19: whole
                      NameCase{"sixteen_chars_ab.txt", "sixteen_chars_a...txt"},
                      NameCase{"base_of_fifteen.longextension", "base_of_fifteen.longextension"},
                      // A leading dot starts no extension.
                      NameCase{".a_hidden_file_with_no_ext", ".a_hidden_file_..."},
                      NameCase{"no_extension_but_long", "no_extension_bu..."},
                      NameCase{"archive.tar.gz.with.long.name", "archive.tar.gz....name"},
                      // Cut inside "é" written as e + combining accent: the accent stays with its letter.
                      NameCase{"aaaaaaaaaaaaaae\u0301tail.pdf", "aaaaaaaaaaaaaae\u0301...pdf"},
                      // Cut inside a surrogate pair: the pair stays whole.
                      NameCase{"aaaaaaaaaaaaaa\U0001F600tail.pdf", "aaaaaaaaaaaaaa\U0001F600...pdf"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(FileLabel, namesTheFileCountForSeveralFilesAndNothingForNone) {
  // With more than one file the names play no part, only their number.
  EXPECT_EQ(N::fileLabel({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}),
            QStringLiteral("3 files"));
  EXPECT_EQ(N::fileLabel({}), QString());
}

TEST(OtherNotices, carryTheirTextsAndUserInformation) {
  // Notices about neither a transfer nor a link carry the pid alone. The failed link and the
  // changed plan below carry not even that.
  const QVariantMap pid_only{{QStringLiteral("pid"), int(getpid())}};
  auto t = transfer(7, Role::SenderHere);
  const auto accepted = N::acceptedNotice(t);
  EXPECT_EQ(accepted.title, QStringLiteral("Accepted!"));
  EXPECT_EQ(accepted.text, QStringLiteral("Bob Roe accepted your transfer"));
  EXPECT_EQ(accepted.user_info.value(QStringLiteral("transaction_id")).toUInt(), 42u);

  // Filled by position: the two neighbouring bools would swap meaning without a compiler error if
  // the struct's fields were reordered.
  PelorinLinkTransactionFacts link{
      7,     QStringLiteral("l7"),        PelorinTransactionStatusTransferring, {}, true,
      false, QStringLiteral("report.pdf")};
  const auto copied = N::linkNotice(link);
  EXPECT_EQ(copied.title, QStringLiteral("Link copied!"));
  EXPECT_EQ(copied.text, QStringLiteral("A link to the file has been copied to your clipboard"));
  EXPECT_EQ(copied.sound, Sound::Incoming);
  EXPECT_EQ(copied.user_info,
            (QVariantMap{{QStringLiteral("link_id"), 7u}, {QStringLiteral("pid"), int(getpid())}}));
  // The same object is changed step by step, so the flag stays set for the checks that follow. The
  // copied-link notice further down still names report.pdf, screenshot or not.
  link.screenshot = true;
  EXPECT_EQ(N::linkNotice(link).text,
            QStringLiteral("A link to the screenshot has been copied to your clipboard"));
  // A small upload is done before its first report: its notice is the same.
  link.status = PelorinTransactionStatusFinished;
  EXPECT_EQ(N::linkNotice(link).title, QStringLiteral("Link copied!"));

  EXPECT_EQ(N::linkCopiedNotice(link).text, QStringLiteral("Copied link for report.pdf to the clipboard"));
  EXPECT_EQ(N::linkCopiedNotice(link).title, QStringLiteral("Got Link!"));

  const auto failed = N::linkFailedNotice();
  EXPECT_EQ(failed, (PelorinDesktopNotice{QStringLiteral("Link Failed!"),
                                          QStringLiteral("Oh no! Contact support if this persists"),
                                          Sound::None,
                                          {},
                                          false}));
  EXPECT_EQ(
      N::applicationUpdatedNotice(QStringLiteral("2.1")),
      (PelorinDesktopNotice{QStringLiteral("Pelorin Updated!"),
                            QStringLiteral("Pelorin updated to version 2.1"), Sound::None, pid_only, false}));
  EXPECT_EQ(
      N::contactJoinedNotice(QStringLiteral("Dee Fox"), QStringLiteral("dee@example.com")),
      (PelorinDesktopNotice{QStringLiteral("Dee Fox joined!"),
                            QStringLiteral("Your contact Dee Fox (dee@example.com) just joined Pelorin!"),
                            Sound::None, pid_only, false}));
  EXPECT_EQ(N::planChangedNotice(QStringLiteral("Plus Plan")),
            (PelorinDesktopNotice{QStringLiteral("Account plan changed!"),
                                  QStringLiteral("You've changed to the Plus Plan"),
                                  Sound::None,
                                  {},
                                  false}));
}

}  // namespace
