/*
 * Checks the calls that hand reports, metrics and settings to the service, and the helpers that
 * make file names fit for the disk. The Reports tests call the interface as a signed-out or
 * signed-in client and then count rows straight in the service's database, so a refused call shows
 * up as a row that is not there. The Names tests need no client: they feed the naming helpers
 * tables of inputs and compare the results exactly.
 */
#include "Fixture.h"

#include "Files.h"

#include <unistd.h>

using namespace vorn_test;

namespace {

class Reports : public ServiceTest {
 protected:
  // Answers the first column of the first row, or -1 when the query gives no row, so a query that
  // finds nothing is not taken for a count of 0.
  int64_t count(vorn::detail::StatementText sql) {
    auto connection = store();
    vorn::detail::Statement query(*connection, sql);
    return query.step() ? query.i64(0) : -1;
  }
};

TEST_F(Reports, crashLogsAreReadBeforeTheCallReturns) {
  Client& ann = client("ann");
  TempDir logs;
  write_file(logs.path / "last_crash.crash", "crash report");
  write_file(logs.path / "last_state.log", "state log");
  // The missing crash file fails the whole call even though the state log exists, and no report is
  // stored for it: the total at the end counts only the calls that succeeded.
  EXPECT_EQ(vorn_send_last_crash_logs(ann.state(), "ann@example.com", (logs.path / "missing").string(),
                                      (logs.path / "last_state.log").string(), "", false),
            vorn::status::file_error);
  ASSERT_EQ(
      vorn_send_last_crash_logs(ann.state(), "ann@example.com", (logs.path / "last_crash.crash").string(),
                                (logs.path / "last_state.log").string(), "", false),
      1);
  // With the file gone, the content found below can only be what the call itself read.
  fs::remove_all(logs.path / "last_crash.crash");
  {
    auto connection = store();
    vorn::detail::Statement files(*connection, "SELECT COUNT(*) FROM report_files WHERE content = ?");
    std::string const content = "crash report";
    // Bound as a blob because SQLite does not treat a text value as equal to a blob with the same
    // bytes.
    ASSERT_TRUE(files.bind_blob(1, content.data(), content.size()).step());
    EXPECT_EQ(files.i64(0), 1);
  }
  EXPECT_EQ(vorn_send_user_report(ann.state(), "unknown", std::string(100000, 'x'), {}),
            vorn::status::too_large);
  ASSERT_EQ(vorn_send_user_report(ann.state(), "unknown", "it broke", {}), 1);
  ASSERT_EQ(
      vorn_send_user_report(ann.state(), "unknown", "see log", {(logs.path / "last_state.log").string()}), 1);
  // One crash report and two user reports; the missing file and the oversized message added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reports"), 3);
}

TEST_F(Reports, metricsAreRecordedAndOddValuesRefused) {
  Client& ann = client("ann");
  EXPECT_EQ(vorn_send_generic_metric(ann.state(), "", "m", {}), vorn::status::invalid_argument);
  ASSERT_EQ(vorn_send_generic_metric(ann.state(), "send", "panel", {{"count", "3"}, {"quote", "\"x\""}}), 1);
  // The cast forces a number into the enum that the call has to refuse, as a caller in another
  // language could pass it.
  EXPECT_EQ(vorn_invitation_message_sent_metric(ann.state(), true, "CODE",
                                                static_cast<vorn_InviteMessageMethod>(7), "", false),
            vorn::status::invalid_argument);
  ASSERT_EQ(
      vorn_invitation_message_sent_metric(ann.state(), true, "CODE", vorn_InviteMessageMethod::sms, "", true),
      1);
  ASSERT_EQ(vorn_send_to_self_limit_metric(ann.state(), 5), 1);
  ASSERT_EQ(vorn_file_transfer_limit_metric(ann.state(), 100, 200), 1);
  // The four accepted calls leave a row each, the two refused ones none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM metrics"), 4);
  // Either order of the keys is accepted, since the test does not fix it. The quotes inside the
  // value must come out escaped.
  EXPECT_EQ(count("SELECT COUNT(*) FROM metrics WHERE data = '{\"count\":\"3\",\"quote\":\"\\\"x\\\"\"}' "
                  "OR data = '{\"quote\":\"\\\"x\\\"\",\"count\":\"3\"}'"),
            1);
}

TEST_F(Reports, settingsHandedToTheCore) {
  Client& ann = client("ann");
  EXPECT_EQ(vorn_set_proxy(ann.state(), vorn_ProxyType::socks, "", 1080, "", ""),
            vorn::status::invalid_argument);
  EXPECT_EQ(vorn_set_proxy(ann.state(), static_cast<vorn_ProxyType>(9), "proxy", 1080, "", ""),
            vorn::status::invalid_argument);
  ASSERT_EQ(vorn_set_proxy(ann.state(), vorn_ProxyType::http, "proxy", 3128, "user", "pw"), 1);
  ASSERT_EQ(vorn_unset_proxy(ann.state(), vorn_ProxyType::http), 1);
  // The second removal finds nothing, which shows that the first one took the proxy away.
  EXPECT_EQ(vorn_unset_proxy(ann.state(), vorn_ProxyType::http), vorn::status::not_found);

  EXPECT_EQ(vorn_set_output_dir(ann.state(), "relative/path", false), vorn::status::invalid_argument);
  // An absolute path passes the first check and is then refused because the folder does not exist;
  // the call does not create it.
  EXPECT_EQ(vorn_set_output_dir(ann.state(), (root() / "missing").string(), false), vorn::status::file_error);
  fs::create_directories(root() / "elsewhere");
  ASSERT_EQ(vorn_set_output_dir(ann.state(), (root() / "elsewhere").string(), true), 1);

  EXPECT_TRUE(vorn_fetch_features(ann.state()).empty());
  vorn::testing::set_feature(ann.state(), "upload_screenshots", "on");
  EXPECT_EQ(vorn_fetch_features(ann.state()),
            (std::vector<std::pair<std::string, std::string>>{{"upload_screenshots", "on"}}));
  EXPECT_EQ(vorn_add_fingerprint(ann.state(), ""), vorn::status::invalid_argument);
  EXPECT_EQ(vorn_add_fingerprint(ann.state(), "abc123"), 1);
}

TEST_F(Reports, receivedGoesToTheFolderSetLast) {
  Client *ann, *bob;
  std::tie(ann, bob) = two_users();
  fs::create_directories(root() / "elsewhere");
  ASSERT_EQ(vorn_set_output_dir(bob->state(), (root() / "elsewhere").string(), false), 1);
  TempDir source;
  write_file(source.path / "x.txt", "x");
  uint32_t id = vorn_send_files(ann->state(), bob->id(), {(source.path / "x.txt").string()}, "");
  ASSERT_TRUE(bob->poll_until([&] { return bob->last_peer(id).has_value(); }, {ann}));
  ASSERT_EQ(vorn_accept_transaction(bob->state(), id), 1);
  // Waits for the file itself, as its place is what the test is about. Ann is polled along with
  // Bob because her side has to supply the data.
  ASSERT_TRUE(bob->poll_until([&] { return fs::exists(root() / "elsewhere" / "x.txt"); }, {ann}));
}

struct SanitizeCase {
  std::string in;
  std::string out;
};

TEST(Names, becomeOneSafeComponent) {
  std::vector<SanitizeCase> cases = {
      {"plain.txt", "plain.txt"},
      {"a/b", "a_b"},
      {"..", "__"},
      {".", "_"},
      {"", "unnamed"},
      {"/etc/passwd", "_etc_passwd"},
      {"  spaced  ", "spaced"},
      {"tab\there", "tab_here"},
      {".hidden", ".hidden"},
      {"back\\slash", "back_slash"},
  };
  for (auto const& c : cases) EXPECT_EQ(vorn::detail::sanitize_component(c.in), c.out) << c.in;
  std::string const long_name(300, 'x');
  EXPECT_LE(vorn::detail::sanitize_component(long_name).size(), 255u);
  // The number goes before a file's extension, but after the whole name of a folder or of a name
  // whose only dot is the first character.
  EXPECT_EQ(vorn::detail::numbered_name("photo.jpg", false, 2), "photo (2).jpg");
  EXPECT_EQ(vorn::detail::numbered_name("folder.d", true, 1), "folder.d (1)");
  EXPECT_EQ(vorn::detail::numbered_name(".bashrc", false, 1), ".bashrc (1)");
}

struct LongNameCase {
  char const* what;
  std::string in;
  std::string out;
};

// A name over the limit is cut in its stem at a character boundary and keeps its extension.
TEST(Names, longNamesKeepTheirExtensionAndWholeCharacters) {
  std::string const e_acute = "\xc3\xa9";  // two bytes
  std::string e_stem;
  for (int i = 0; i < 110; ++i) e_stem += e_acute;  // 220 bytes
  // The limit is 200 bytes in all. With ".txt" kept, 196 remain for the stem: the 210 bytes of the
  // first case become 196 + 4. Where the ending alone exceeds the limit, the name is cut like one
  // without an extension.
  std::vector<LongNameCase> const cases = {
      {"ascii", std::string(202, 's') + "_end.txt", std::string(196, 's') + ".txt"},
      {"two-byte characters", e_stem + ".txt", e_stem.substr(0, 196) + ".txt"},
      // The stem's 196 bytes end inside a two-byte character: the cut goes one byte back.
      {"a character across the cut", "x" + e_stem + ".txt", "x" + e_stem.substr(0, 194) + ".txt"},
      {"no extension", std::string(230, 'n'), std::string(200, 'n')},
      {"an ending too long for an extension", "a." + std::string(250, 'b'), "a." + std::string(198, 'b')},
      {"a leading dot only", "." + std::string(230, 'h'), "." + std::string(199, 'h')},
      {"at the limit", std::string(196, 'k') + ".txt", std::string(196, 'k') + ".txt"},
  };
  for (auto const& c : cases) {
    std::string const out = vorn::detail::sanitize_component(c.in);
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_LE(out.size(), 200u) << c.what;
  }
}

TEST(Names, renameNeverReplaces) {
  TempDir dir;
  write_file(dir.path / "a.txt", "old");
  write_file(dir.path / "incoming", "new");
  // The path answered is where the file really went, which differs from the name asked for when
  // that name is taken.
  auto placed = vorn::detail::rename_without_replacing((dir.path / "incoming").string(), dir.path.string(),
                                                       "a.txt", false);
  EXPECT_EQ(placed, (dir.path / "a (1).txt").string());
  EXPECT_EQ(read_file(dir.path / "a.txt"), "old");
  EXPECT_EQ(read_file(dir.path / "a (1).txt"), "new");
}

}  // namespace
