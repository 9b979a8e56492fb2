/*
 * Covers the note field in two layers. The static text functions, which cut to the limit, find
 * what was inserted and read paths out of text, are checked with plain strings. The fixture then
 * drives the real field with keys, insertions, drops and focus events, and reads the note, the
 * counter label and the calls a recording composer received. Together they follow pasted or
 * dropped paths out of the text and on to the composer.
 */
#include "SendFlowSupport.h"

#include <PelorinSend/PelorinSendNoteViewController.h>

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each call appends one list to files, so its size is the number of notifications and not the
// number of paths.
struct RecordingComposer : PelorinSendNoteViewProtocol {
  int lose_focus = 0;
  int got_focus = 0;
  QList<QStringList> files;
  void noteViewWantsLoseFocus(PelorinSendNoteViewController*) override { ++lose_focus; }
  void noteViewGotFocus(PelorinSendNoteViewController*) override { ++got_focus; }
  void noteView(PelorinSendNoteViewController*, const QStringList& dropped) override {
    files.append(dropped);
  }
};

// The limit of 100 counts UTF-16 units. With 99 letters and the emoji the text has 101 units, and
// a cut at 100 would leave half a pair, so the whole emoji goes and 99 units remain.
TEST(NoteText, cutsAtTheLimitWithoutSplittingASurrogatePair) {
  EXPECT_EQ(PelorinSendNoteViewController::cutToLimit(QString(150, 'a')), QString(100, 'a'));
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
  const QString text = QString(99, 'a') + emoji;
  EXPECT_EQ(PelorinSendNoteViewController::cutToLimit(text), QString(99, 'a'));
  EXPECT_EQ(PelorinSendNoteViewController::cutToLimit(QStringLiteral("short")), QStringLiteral("short"));
}

// For "hello world" the shared start is "hello " and the shared end "world", which leaves "big ".
// The two must not overlap: in "same" the start already takes all four characters, and counting
// them again from the end would give a negative length.
TEST(NoteText, theInsertionIsWhatLiesBetweenTheSharedStartAndEnd) {
  struct Case {
    QString before, after, inserted;
  } cases[] = {
      {"", "/tmp/a.txt", "/tmp/a.txt"},
      {"a", "a/tmp/a.txt", "/tmp/a.txt"},  // the old text occurs inside the new one
      {"hello world", "hello big world", "big "},
      {"abc", "ab", ""},
      {"same", "same", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PelorinSendNoteViewController::insertedText(c.before, c.after), c.inserted)
        << qPrintable(c.after);
}

// The first line decides for the whole text, so an existing path on the second line does not count
// after "see you". Plain paths and file URIs may be mixed, folders are taken like files, and both
// line endings and blank lines are accepted.
TEST(NoteText, pastedLinesBecomeFilesOnlyWhenTheFirstNamesAnExistingPath) {
  QTemporaryDir dir;
  const QString file = send_test::writeFile(QDir(dir.path()), "one.txt", 3);
  const QString folder = dir.filePath("folder");
  QDir().mkpath(folder);
  const QString uri = QUrl::fromLocalFile(folder).toString();
  EXPECT_EQ(PelorinSendNoteViewController::filesInText(file + "\r\n" + uri + "\n\n"),
            QStringList({file, folder}));
  // Lines that name nothing are left out; relative paths name nothing.
  EXPECT_EQ(PelorinSendNoteViewController::filesInText(file + "\nnot a path\nrelative.txt"),
            QStringList({file}));
  EXPECT_TRUE(PelorinSendNoteViewController::filesInText("see you\n" + file).isEmpty());
  EXPECT_TRUE(PelorinSendNoteViewController::filesInText(dir.filePath("missing")).isEmpty());
}

class NoteTest : public ::testing::Test {
 protected:
  NoteTest() {
    note_.resize(300, 30);
    note_.show();
  }
  RecordingComposer composer_;
  // Declared after composer_, whose address it is given, so the composer outlives it.
  PelorinSendNoteViewController note_{&composer_};
};

TEST_F(NoteTest, theCounterTurnsRedAtTheLimitAndFurtherCharactersAreCut) {
  note_.note_field()->setFocus();
  QTest::keyClicks(note_.note_field(), QString(99, 'a'));
  EXPECT_EQ(note_.characters_label()->text(), "1");
  // After 99 letters one place is left: "b" takes it and "c" is cut.
  QTest::keyClicks(note_.note_field(), "bc");
  EXPECT_EQ(note_.note(), QString(99, 'a') + "b");
  EXPECT_EQ(note_.characters_label()->text(), "0");
  EXPECT_EQ(note_.characters_label()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
}

TEST_F(NoteTest, pastingLongTextKeepsTheFirstHundredCharacters) {
  // The text arrives in one insertion and not key by key, so the limit has to hold for a single
  // large change too.
  note_.note_field()->insert(QString(150, 'z'));
  EXPECT_EQ(note_.note(), QString(100, 'z'));
  EXPECT_TRUE(composer_.files.isEmpty());
}

TEST_F(NoteTest, aPastedPathLeavesTheNoteAndJoinsTheFiles) {
  QTemporaryDir dir;
  const QString file = send_test::writeFile(QDir(dir.path()), "a.txt", 1);
  // The earlier "a" makes the field's whole text no path at all. Only the inserted part may be
  // tested as a path, and only that part is taken out again.
  note_.note_field()->insert("a");
  note_.note_field()->insert(file);
  EXPECT_EQ(note_.note(), "a");
  ASSERT_EQ(composer_.files.size(), 1);
  EXPECT_EQ(composer_.files[0], QStringList({file}));
}

TEST_F(NoteTest, aDropOfLocalFilesGoesToTheFilesNotTheText) {
  QTemporaryDir dir;
  const QString file = send_test::writeFile(QDir(dir.path()), "b.bin", 1);
  auto data = send_test::fileDrag({file});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(note_.note_field(), &enter);
  // Stops here if the enter event is refused, since the checks after the drop would then mean
  // little.
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(note_.note_field(), &drop);
  EXPECT_TRUE(note_.note().isEmpty());
  ASSERT_EQ(composer_.files.size(), 1);
  EXPECT_EQ(composer_.files[0], QStringList({file}));
}

TEST_F(NoteTest, returnDoesNothingAndTabAsksToLeave) {
  note_.note_field()->setFocus();
  QTest::keyClicks(note_.note_field(), "hi");
  QTest::keyClick(note_.note_field(), Qt::Key_Return);
  EXPECT_EQ(note_.note(), "hi");
  QTest::keyClick(note_.note_field(), Qt::Key_Tab);
  // Qt reports Shift+Tab as Key_Backtab, so it needs its own key here. Both directions lead to the
  // same request, hence two calls in all.
  QTest::keyClick(note_.note_field(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(composer_.lose_focus, 2);
}

TEST_F(NoteTest, theCounterShowsWhileTheFieldHasFocus) {
  EXPECT_FALSE(note_.characters_label()->isVisible());
  // The focus events are sent by hand, so the result does not hang on the window system making the
  // window active.
  QFocusEvent in(QEvent::FocusIn);
  QCoreApplication::sendEvent(note_.note_field(), &in);
  EXPECT_TRUE(note_.characters_label()->isVisible());
  EXPECT_EQ(composer_.got_focus, 1);
  QFocusEvent out(QEvent::FocusOut);
  QCoreApplication::sendEvent(note_.note_field(), &out);
  EXPECT_FALSE(note_.characters_label()->isVisible());
}

}  // namespace
