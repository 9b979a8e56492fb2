/*
 * Drives the report dialog through its widgets and its slots, and checks what reaches the send
 * callback, what the delegate hears and what the dialog then displays. The dialog cases replace
 * the sending with a lambda that records the message and the file, so those reports stay in the
 * test. The last case leaves that argument out and reads the stored report back from the service.
 * Each case shows the dialog before using it, because a show clears the text and the file and lets
 * a report be sent again after an earlier send or cancel.
 */
#include "LoginTestSupport.h"

#include "PelorinLogin/PAReportProblemWindowController.h"

#include <ExtraFixture.h>

#include <vesk/log_capture.h>

#include <gtest/gtest.h>

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Counts how often the dialog reports its end. A send and a cancel both count, while a click that
// is ignored must not.
class DoneCounter : public PAReportProblemProtocol {
 public:
  void reportProblemControllerDone(PAReportProblemWindowControllerInterface*) override { ++done; }
  int done = 0;
};

struct Sent {
  QString message;
  QString file;
};

class ReportDialog : public ::testing::Test {
 protected:
  // Opening for writing empties any earlier file of that name, and resize() then sets the exact
  // byte count without writing content. The file is closed on return, so later size checks see its
  // final length.
  QString makeFile(const QString& name, qint64 size) {
    const QString path = dir_.path() + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.resize(size);
    return path;
  }

  QTemporaryDir dir_;
  DoneCounter delegate_;
  std::vector<Sent> sent_;
  // Declared last because it takes the address of delegate_ and its callback writes to sent_;
  // being destroyed first, it cannot reach either after they are gone.
  PAReportProblemWindowController dialog_{&delegate_, [this](const QString& message, const QString& file) {
                                            sent_.push_back({message, file});
                                          }};
};

TEST_F(ReportDialog, theMessageIsCutAt2000CharactersWithoutSplittingAPair) {
  dialog_.show();
  dialog_.user_message()->setPlainText(QString(2500, QLatin1Char('x')));
  EXPECT_EQ(dialog_.user_message()->toPlainText().size(), 2000);
  // An emoji (two UTF-16 units) across the limit is dropped whole.
  dialog_.user_message()->setPlainText(QString(1999, QLatin1Char('y')) +
                                       QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("zzz"));
  // The text is 1999 + 2 + 3 = 2004 units long. A plain cut at 2000 would keep the emoji's first
  // half as the last unit, so the cut moves back to 1999.
  const QString kept = dialog_.user_message()->toPlainText();
  EXPECT_EQ(kept.size(), 1999);
  EXPECT_FALSE(kept.back().isHighSurrogate());
  EXPECT_EQ(PAReportProblemWindowController::truncated(QStringLiteral("abc"), 2000), QStringLiteral("abc"));
}

TEST_F(ReportDialog, returnAndTabGoIntoTheText) {
  dialog_.show();
  dialog_.user_message()->setFocus();
  QTest::keyClicks(dialog_.user_message(), QStringLiteral("a"));
  QTest::keyClick(dialog_.user_message(), Qt::Key_Return);
  QTest::keyClick(dialog_.user_message(), Qt::Key_Tab);
  QTest::keyClicks(dialog_.user_message(), QStringLiteral("b"));
  EXPECT_EQ(dialog_.user_message()->toPlainText(), QStringLiteral("a\n\tb"));
  // Had Return pressed the Send button, a report would be recorded here.
  EXPECT_TRUE(sent_.empty());
}

TEST_F(ReportDialog, shortMessagesAreSentAsNoMessageAndLongerOnesAsTyped) {
  struct Case {
    QString typed;
    QString sent;
  };
  // The limit lies between two and three characters: "ab" is replaced by "No message", while "abc"
  // goes as typed.
  for (const Case& c : {Case{QString(), QStringLiteral("No message")},
                        Case{QStringLiteral("ab"), QStringLiteral("No message")},
                        Case{QStringLiteral("abc"), QStringLiteral("abc")}}) {
    // A report goes once per show, so without this the second and third rounds would send nothing.
    dialog_.show();
    dialog_.user_message()->setPlainText(c.typed);
    QTest::mouseClick(dialog_.send_button(), Qt::LeftButton);
    ASSERT_FALSE(sent_.empty());
    EXPECT_EQ(sent_.back().message, c.sent);
    EXPECT_TRUE(sent_.back().file.isEmpty());
  }
  EXPECT_EQ(delegate_.done, 3);
}

TEST_F(ReportDialog, theSizeLimitIsFiveMegabytesAndAShowStartsAfresh) {
  dialog_.show();
  // 5 * 1024 * 1024 = 5242880 bytes is still accepted; a single byte more is refused.
  const QString exact = makeFile(QStringLiteral("exact.log"), 5242880);
  const QString over = makeFile(QStringLiteral("over.log"), 5242881);
  dialog_.fileChosen(exact);
  EXPECT_EQ(dialog_.file_path(), exact);
  EXPECT_EQ(dialog_.file_message()->text(), QStringLiteral("exact.log"));
  dialog_.fileChosen(over);
  EXPECT_EQ(dialog_.file_path(), exact) << "a larger file is ignored";
  EXPECT_EQ(dialog_.file_message()->text(), QStringLiteral("exact.log"));

  dialog_.user_message()->setPlainText(QStringLiteral("old text"));
  // The dialog is already visible here, so the reset must come from the call to show() and not
  // from a change of visibility.
  dialog_.show();
  EXPECT_TRUE(dialog_.user_message()->toPlainText().isEmpty());
  EXPECT_TRUE(dialog_.file_path().isEmpty());
  EXPECT_EQ(dialog_.file_message()->text(), QStringLiteral("File must be less than 5 MB"));
}

TEST_F(ReportDialog, anAttachmentThatChangedAfterThePickIsLeftOutAndTheMessageStillGoes) {
  struct Case {
    const char* what;
    // Runs between the pick and the send, so the file passes the first check and must fail the one
    // made at sending.
    std::function<void(const QString&)> change;
  };
  const Case cases[] = {
      {"grew past the limit", [](const QString& path) { QFile(path).resize(5242881); }},
      {"vanished", [](const QString& path) { QFile::remove(path); }},
      {"became a pipe",
       [](const QString& path) {
         // mkfifo() fails when the path exists, so the regular file has to go first. Opening a
         // pipe that has no writer can block, which is why it must not be taken as an attachment.
         QFile::remove(path);
         ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    const QString path = makeFile(QStringLiteral("attach.txt"), 10);
    dialog_.show();
    dialog_.user_message()->setPlainText(QStringLiteral("it broke"));
    dialog_.fileChosen(path);
    ASSERT_EQ(dialog_.file_path(), path);
    c.change(path);
    dialog_.sendClicked();
    ASSERT_FALSE(sent_.empty()) << c.what;
    EXPECT_EQ(sent_.back().message, QStringLiteral("it broke")) << c.what;
    EXPECT_TRUE(sent_.back().file.isEmpty()) << c.what;
    QFile::remove(path);
  }
  EXPECT_TRUE(PAReportProblemWindowController::attachable(makeFile(QStringLiteral("fine"), 3), 5242880));
  // A folder exists and has a size, so testing for existence and size alone would let it through.
  EXPECT_FALSE(PAReportProblemWindowController::attachable(dir_.path(), 5242880)) << "a folder";
}

TEST_F(ReportDialog, oneSendQueuesOneReportAndNothingGoesAfterCancel) {
  dialog_.show();
  dialog_.user_message()->setPlainText(QStringLiteral("once"));
  dialog_.sendClicked();
  dialog_.sendClicked();
  EXPECT_EQ(sent_.size(), 1u);

  dialog_.show();
  dialog_.user_message()->setPlainText(QStringLiteral("never"));
  dialog_.cancelClicked();
  dialog_.sendClicked();
  EXPECT_EQ(sent_.size(), 1u);
  // One notice for the first send and one for the cancel; the two ignored sends add none.
  EXPECT_EQ(delegate_.done, 2);
}

TEST_F(ReportDialog, theChooserOpensWithoutBlockingAndItsChoiceIsKept) {
  dialog_.show();
  const QString path = makeFile(QStringLiteral("picked.txt"), 12);
  dialog_.addFileClicked();
  ASSERT_NE(dialog_.open_panel(), nullptr);
  EXPECT_TRUE(dialog_.open_panel()->isVisible());
  dialog_.open_panel()->selectFile(path);
  // accept() is a protected slot of QFileDialog, so it is invoked by name. On the same thread it
  // runs before the call returns, and the path can be checked at once.
  QMetaObject::invokeMethod(dialog_.open_panel(), "accept");
  EXPECT_EQ(dialog_.file_path(), path);
  EXPECT_EQ(dialog_.file_message()->text(), QStringLiteral("picked.txt"));
}

// The real report through the framework into the local service: the message and only the file's
// name, nothing in the log of what was written.
class ReportIntoService : public extra_test::ExtraFixture {};

TEST_F(ReportIntoService, theServiceHoldsTheMessageAndTheFileNameOnly) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/notes.txt");
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("private file body");
  }
  vesk::log::Capture capture;
  DoneCounter delegate;
  // Without the second argument the dialog uses its own way of sending, which the recording lambda
  // replaces in the other cases.
  PAReportProblemWindowController dialog(&delegate);
  dialog.show();
  dialog.user_message()->setPlainText(QStringLiteral("the upload hangs at 99 percent"));
  dialog.fileChosen(path);
  dialog.sendClicked();
  flushQueue();
  // group_concat joins the names of all files of the report, so equality with "notes.txt" shows
  // both that there is one file and that its folder was not sent.
  const auto rows = extra_test::serviceRows(
      "SELECT r.message, (SELECT group_concat(name) FROM report_files f WHERE f.report_id = r.id) FROM "
      "reports r "
      "WHERE r.message LIKE 'the upload hangs%'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "notes.txt");
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.text.find("upload hangs"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("private file body"), std::string::npos) << line.text;
  }
}

}  // namespace
