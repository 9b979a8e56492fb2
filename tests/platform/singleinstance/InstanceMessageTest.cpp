/*
 * Checks how requests to a running copy are judged, encoded and read from a command line. Each
 * test starts from the fixture's real file, folder and symbolic link, since the rules for paths
 * depend on what is on disk. One table of messages goes through validate() and then through
 * encode() and decode(), which must agree. The command-line tests resolve relative names against
 * the fixture's folder and compare whole request lists, so a missing, extra or reordered request
 * fails.
 */
#include <platform/desktop/InstanceMessage.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using platform::InstanceMessage;
namespace messages = platform::InstanceMessages;

namespace {

// GoogleTest makes a new fixture for each test, so each has its own folder, which QTemporaryDir
// removes afterwards. The symbolic link points at an existing file: when it is refused, the reason
// is the link itself and not a missing target.
class InstanceMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    file_ = dir_.filePath(QStringLiteral("report.pdf"));
    QFile f(file_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    folder_ = dir_.filePath(QStringLiteral("photos"));
    ASSERT_TRUE(QDir().mkpath(folder_));
    link_ = dir_.filePath(QStringLiteral("secret-link"));
    ASSERT_TRUE(QFile::link(file_, link_));
  }

  QTemporaryDir dir_;
  QString file_, folder_, link_;
};

TEST_F(InstanceMessageTest, onlyWellFormedRequestsOfTheFiveKindsPass) {
  struct Case {
    const char* name;
    InstanceMessage message;
    bool valid;
  };
  const Case cases[] = {
      {"quit", {"quit", {}}, true},
      {"quit with an argument", {"quit", {"now"}}, false},
      {"show", {"show", {}}, true},
      {"show with an argument", {"show", {"people"}}, false},
      {"link of the program", {"url", {"pelorin://send/user/abc"}}, true},
      {"scheme in capitals", {"url", {"PELORIN://open"}}, true},
      {"web link", {"url", {"https://example.org/"}}, false},
      {"file link", {"url", {"file:///etc/passwd"}}, false},
      {"two links", {"url", {"pelorin://open", "pelorin://open"}}, false},
      {"send a file and a folder", {"send", {file_, folder_}}, true},
      {"link a file", {"link", {file_}}, true},
      {"send nothing", {"send", {}}, false},
      {"relative path", {"send", {"report.pdf"}}, false},
      {"missing file", {"link", {dir_.filePath("gone.txt")}}, false},
      {"symbolic link", {"link", {link_}}, false},
      {"device", {"send", {"/dev/null"}}, false},
      // Up to the NUL the path names the file; the whole text is what would be passed on.
      {"NUL after an existing file", {"send", {file_ + QChar(0) + QStringLiteral("/../other")}}, false},
      {"NUL after an existing folder", {"link", {folder_ + QChar(0)}}, false},
      {"unknown verb", {"open", {file_}}, false},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so a message left by an earlier case cannot pass for this one's.
    QString error;
    const auto checked = messages::validate(c.message, &error);
    EXPECT_EQ(checked.has_value(), c.valid) << c.name << ": " << qPrintable(error);
    if (!c.valid) {
      EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    // What is sent is what arrives, and the receiver checks it again.
    EXPECT_EQ(messages::decode(messages::encode(c.message)).has_value(), c.valid) << c.name;
  }
}

TEST_F(InstanceMessageTest, malformedJsonIsRefused) {
  // In turn: no text at all, an array instead of an object, a verb that is a number, an argument
  // that is a number, arguments that are not a list, and an object cut off before its brace.
  for (const char* json : {"", "[]", "{\"verb\": 3}", "{\"verb\": \"send\", \"args\": [1]}",
                           "{\"verb\": \"quit\", \"args\": \"x\"}", "{\"verb\": \"quit\""}) {
    QString error;
    EXPECT_FALSE(messages::decode(QByteArray(json), &error).has_value()) << json;
    EXPECT_FALSE(error.isEmpty()) << json;
  }
  // Leaving out "args" is no error: it reads as an empty list.
  EXPECT_EQ(messages::decode("{\"verb\": \"quit\"}"), (InstanceMessage{"quit", {}}));
}

TEST_F(InstanceMessageTest, theCommandLineGivesTheRequestsInOrderWithAbsolutePaths) {
  // "code abc" yields no request. "--send" takes both names up to the next option, and
  // "report.pdf" becomes the absolute path in file_. "-platform xcb" is passed over as well, so
  // twelve arguments give four requests.
  const QStringList arguments = {"pelorin", "code", "abc",    "--send",         "report.pdf", "photos",
                                 "--link",  file_,  "--quit", "pelorin://open", "-platform",  "xcb"};
  const auto result = platform::parseCommandLine(arguments, dir_.path());
  EXPECT_TRUE(result.errors.isEmpty()) << qPrintable(result.errors.join("; "));
  const QList<InstanceMessage> expected = {
      {"send", {file_, folder_}}, {"link", {file_}}, {"quit", {}}, {"url", {"pelorin://open"}}};
  EXPECT_EQ(result.requests, expected);
}

// The desktop's menu starts the program without arguments: that asks for the panel, unless the
// start is the autostart entry's at log-in.
TEST_F(InstanceMessageTest, aStartThatAsksNothingElseShowsThePanelUnlessInTheBackground) {
  struct Case {
    const char* name;
    QStringList arguments;
    QList<InstanceMessage> requests;
  };
  const Case cases[] = {
      {"no argument", {"pelorin"}, {{"show", {}}}},
      {"only the fingerprint and Qt's options",
       {"pelorin", "code", "abc", "-platform", "xcb"},
       {{"show", {}}}},
      {"the desktop action", {"pelorin", "--show"}, {{"show", {}}}},
      {"at log-in", {"pelorin", "--background"}, {}},
      {"a link", {"pelorin", "pelorin://open"}, {{"url", {"pelorin://open"}}}},
      {"a quit", {"pelorin", "--quit"}, {{"quit", {}}}},
  };
  for (const Case& c : cases) {
    const auto result = platform::parseCommandLine(c.arguments, dir_.path());
    EXPECT_TRUE(result.errors.isEmpty()) << c.name;
    EXPECT_EQ(result.requests, c.requests) << c.name;
  }
  // A request that cannot be made is said, not turned into showing the panel.
  EXPECT_TRUE(platform::parseCommandLine({"pelorin", "--send"}, dir_.path()).requests.isEmpty());
}

TEST_F(InstanceMessageTest, aCommandLineRequestThatCannotBeMadeIsReported) {
  // The name is looked up in dir_, where nothing called gone.txt exists. The error has to repeat
  // the name as it was typed.
  const auto missing = platform::parseCommandLine({"pelorin", "--link", "gone.txt"}, dir_.path());
  EXPECT_TRUE(missing.requests.isEmpty());
  ASSERT_EQ(missing.errors.size(), 1);
  EXPECT_TRUE(missing.errors.first().contains("gone.txt"));
  const auto empty = platform::parseCommandLine({"pelorin", "--send"}, dir_.path());
  EXPECT_TRUE(empty.requests.isEmpty());
  EXPECT_EQ(empty.errors.size(), 1);
  // The value after "code" is the fingerprint, not a request: the start asks only for the panel.
  EXPECT_EQ(platform::parseCommandLine({"pelorin", "code", "--send"}, dir_.path()).requests,
            (QList<InstanceMessage>{{"show", {}}}));
}

}  // namespace
