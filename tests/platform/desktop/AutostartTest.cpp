/*
 * Tests XdgAutostart against a folder inside a temporary directory. Entries come from add() or,
 * byte for byte, from the fixture's writeEntry; the results are checked through contains(),
 * remove() and a listing of the folder. A written command line is judged twice: an external
 * validator checks the entry, and readExec with execArguments turns its Exec line back into the
 * arguments that went in. The fixture does not create the folder itself, so the tests also cover a
 * folder that is not there yet.
 */
#include "platform/desktop/XdgAutostart.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Returns the first Exec value still escaped and quoted, whatever group it stands in. An
// unreadable file and a file without such a line both give an empty string.
QString readExec(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5));
  }
  return {};
}

// Reads an Exec value back into its arguments the way a desktop does: first the string escapes,
// then the quoting, then the field codes ("%%" only here).
QStringList execArguments(const QString& value) {
  // The two passes must stay apart: four backslashes in the file become two here and one after the
  // quoting pass below.
  QString unescaped;
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] == u'\\' && i + 1 < value.size()) {
      const QChar next = value[++i];
      unescaped += next == u'n'   ? QChar(u'\n')
                   : next == u't' ? QChar(u'\t')
                   : next == u'r' ? QChar(u'\r')
                                  : next;
    } else {
      unescaped += value[i];
    }
  }
  QStringList arguments;
  QString current;
  bool quoted = false;
  for (qsizetype i = 0; i < unescaped.size(); ++i) {
    const QChar c = unescaped[i];
    // Tested before the quote character, so that an escaped quote inside quotes is kept as text
    // and does not end them. Outside quotes a backslash is an ordinary character.
    if (quoted && c == u'\\' && i + 1 < unescaped.size()) {
      current += unescaped[++i];
    } else if (c == u'"') {
      quoted = !quoted;
    } else if (!quoted && c == u' ') {
      // Each unquoted space ends an argument, so two in a row would give an empty one and the
      // comparison would fail.
      arguments << current;
      current.clear();
    } else if (c == u'%' && i + 1 < unescaped.size() && unescaped[i + 1] == u'%') {
      // Applies inside quotes too: "100%% %%u" reads back as "100% %u". A single percent sign
      // stays as it is.
      current += c;
      ++i;
    } else {
      current += c;
    }
  }
  // No space follows the last argument, so it is added here; an empty value therefore gives one
  // empty argument.
  arguments << current;
  return arguments;
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves only this helper, not the test that called it.
  void writeEntry(const QString& name, const QByteArray& body) {
    ASSERT_TRUE(QDir().mkpath(folder_));
    QFile file(folder_ + u'/' + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
  }

  // Includes hidden files, so a leftover temporary file with a leading dot would show up. A
  // missing folder lists as empty.
  QStringList entries() const { return QDir(folder_).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

  // Members are initialized in this order: folder_ needs dir_, and autostart_ needs folder_.
  QTemporaryDir dir_;
  QString folder_ = dir_.filePath(QStringLiteral("config/autostart"));
  XdgAutostart autostart_{folder_};
};

// Paths that a plain Exec= line would turn into another command or into field codes.
TEST_F(XdgAutostartTest, entryIsValidAndRunsExactlyTheProgramWhateverItsPath) {
  const QString programs[] = {
      QStringLiteral("/usr/bin/pelorin"),
      QStringLiteral("/opt/My Apps/pelorin"),
      QStringLiteral("/home/a/\"quoted\" $HOME `id` back\\slash/pelorin"),
      QStringLiteral("/home/a/100% %u %F/pelorin"),
      QStringLiteral("/home/a/semi;colon&amp|pipe<>~'*?#()/pelorin"),
      QStringLiteral("/home/a/Zoë's files/pelorin"),
  };
  const QString validator = QString::fromUtf8(DESKTOP_FILE_VALIDATE);
  for (const QString& program : programs) {
    QString error;
    const QStringList command{program, QStringLiteral("--background")};
    // Each round uses the same name, so add() has to replace the entry of the round before; the
    // listing at the end expects one file.
    ASSERT_TRUE(autostart_.add(QStringLiteral("Pelorin"), command, &error)) << error.toStdString();
    const QString entry = folder_ + QStringLiteral("/Pelorin.desktop");

    QProcess validate;
    validate.start(validator, {entry});
    ASSERT_TRUE(validate.waitForFinished(30000)) << "desktop-file-validate did not run";
    EXPECT_EQ(validate.exitCode(), 0) << program.toStdString() << "\n"
                                      << validate.readAllStandardOutput().toStdString();
    EXPECT_EQ(execArguments(readExec(entry)), command) << readExec(entry).toStdString();
  }
  EXPECT_EQ(entries(), QStringList{QStringLiteral("Pelorin.desktop")}) << "no temporary file is left";
}

TEST_F(XdgAutostartTest, anEnabledEntryWhoseNameBeginsWithThePrefixCounts) {
  EXPECT_FALSE(autostart_.contains(QStringLiteral("Pelorin"))) << "no folder yet";
  // Three near misses: the prefix is not at the start, the suffix is wrong, and the entry is
  // hidden. In the last, Hidden=false belongs to an action group and must not override the main
  // group.
  writeEntry(QStringLiteral("OtherPelorin.desktop"), "[Desktop Entry]\nType=Application\nExec=x\n");
  writeEntry(QStringLiteral("Pelorin.txt"), "[Desktop Entry]\nType=Application\nExec=x\n");
  writeEntry(QStringLiteral("Pelorin.desktop"),
             "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n[Desktop Action a]\nHidden=false\n");
  EXPECT_FALSE(autostart_.contains(QStringLiteral("Pelorin")));

  // One enabled match is enough, even though the hidden Pelorin.desktop is still there.
  writeEntry(QStringLiteral("Pelorin Beta.desktop"),
             "[Desktop Entry]\nType=Application\nExec=x\nHidden=false\n");
  EXPECT_TRUE(autostart_.contains(QStringLiteral("Pelorin")));
}

TEST_F(XdgAutostartTest, removeDeletesEveryEntryWithThePrefixAndNothingElse) {
  ASSERT_TRUE(autostart_.add(QStringLiteral("Pelorin"), {QStringLiteral("/usr/bin/pelorin")}));
  writeEntry(QStringLiteral("Pelorin Beta.desktop"), "[Desktop Entry]\nType=Application\nExec=x\n");
  // A hidden entry does not count for contains(), but remove() must delete it as well.
  writeEntry(QStringLiteral("PelorinOld.desktop"),
             "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n");
  writeEntry(QStringLiteral("other.desktop"), "[Desktop Entry]\nType=Application\nExec=x\n");

  EXPECT_TRUE(autostart_.remove(QStringLiteral("Pelorin")));
  EXPECT_EQ(entries(), QStringList{QStringLiteral("other.desktop")});
  EXPECT_FALSE(autostart_.contains(QStringLiteral("Pelorin")));
}

TEST_F(XdgAutostartTest, refusesANameThatIsNotOneFileName) {
  for (const QString& name :
       {QString(), QStringLiteral("../Pelorin"), QStringLiteral("a/b"), QStringLiteral(".Pelorin")}) {
    // Fresh in each round, so a message from an earlier name cannot satisfy the check below.
    QString error;
    EXPECT_FALSE(autostart_.add(name, {QStringLiteral("/usr/bin/pelorin")}, &error)) << name.toStdString();
    EXPECT_FALSE(error.isEmpty());
  }
  EXPECT_TRUE(entries().isEmpty());
}

}  // namespace
}  // namespace platform
