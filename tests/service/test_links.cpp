// Links on the web: a device in network mode makes links through the real pelorin-service, and
// anyone with the address opens the link's page and downloads its files over TLS, without a
// session. Downloads resume with ranges, folders come as tar archives, finished downloads count
// as clicks, and deleted or unfinished links serve nothing.

#include <test_service/ServiceProcess.h>
#include "Client.h"
#include "HeadlessChromium.h"

#include "../core/Fixture.h"

#include <test_postgres/Cluster.h>
#include <test_wait/WaitUntil.h>
#include <traxa/Transaction.h>
#include <vorn/testing.h>
#include <vorn/vorn.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <thread>

extern char** environ;

namespace service_test {
namespace {

using test_service::ServiceProcess;

using vorn_test::pattern;
using vorn_test::read_file;
using vorn_test::write_file;
using Status = pelorin::kestrums::Transaction::Status;
namespace fs = std::filesystem;
namespace http = boost::beast::http;

class LinkTest : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> arguments{"--database",    test_postgres::Cluster::shared().create_database(),
                                       "--data-folder", (_root.path / "service").string(),
                                       "--listen",      "127.0.0.1:0"};
    for (std::string const& more : more_arguments()) arguments.push_back(more);
    _service = std::make_unique<ServiceProcess>(arguments);
    ASSERT_TRUE(_service->listening()) << _service->errors();
    _origin = "https://127.0.0.1:" + std::to_string(_service->port());
    ::setenv("PELORIN_SERVICE_URL", _origin.c_str(), 1);
    ::setenv("PELORIN_SERVICE_FINGERPRINT", _service->fingerprint().c_str(), 1);
    _ann = std::make_unique<vorn_test::Client>(_root.path, "ann");
    ASSERT_EQ(_ann->register_account("Ann Archer", "ann@example.com"), 1);
  }

  void TearDown() override {
    _ann.reset();
    ::unsetenv("PELORIN_SERVICE_URL");
    ::unsetenv("PELORIN_SERVICE_FINGERPRINT");
    if (HasFailure()) std::cerr << "the service's log:\n" << _service->errors();
    _service->signal(SIGTERM);
    _service->wait();
  }

  // More of the service's settings.
  virtual std::vector<std::string> more_arguments() const { return {}; }

  vorn_test::Client& ann() { return *_ann; }

  uint32_t make_link(std::vector<fs::path> const& files) {
    std::vector<std::string> paths;
    for (auto const& file : files) paths.push_back(file.string());
    return vorn_create_link_transaction(_ann->state(), paths, "", false);
  }

  // Polls the owner until the link's record says it is finished; its last record.
  surface::vorn::LinkTransaction finished(uint32_t id) {
    // Many polls: the data moves on the state's own thread meanwhile, slowly under a sanitizer.
    EXPECT_TRUE(_ann->poll_until(
        [&] { return _ann->last_link(id) && _ann->last_link(id)->status == Status::finished; }, {}, 100000))
        << "the link did not finish";
    return _ann->last_link(id).value_or(surface::vorn::LinkTransaction{});
  }

  // The click count the owner hears once it is at least `least`.
  uint32_t clicks_once_at_least(uint32_t id, uint32_t least) {
    EXPECT_TRUE(_ann->poll_until([&] {
      return _ann->last_link(id) && _ann->last_link(id)->click_count >= least;
    })) << "the clicks did not reach "
        << least;
    return _ann->last_link(id) ? _ann->last_link(id)->click_count : 0;
  }

  // The path of a link's address on the service ("/l/<id>"), checked to be of its form.
  std::string page_of(surface::vorn::LinkTransaction const& record) {
    std::string const link = record.link.value_or("");
    EXPECT_TRUE(std::regex_match(link, std::regex(_origin + "/l/[0-9a-f]{32}"))) << link;
    return link.substr(std::min(link.size(), _origin.size()));
  }

  vorn_test::TempDir _root;
  std::unique_ptr<ServiceProcess> _service;
  std::string _origin;
  std::unique_ptr<vorn_test::Client> _ann;
};

// A browser's connection to the service: requests without a session or a device, one after the
// other on one connection, so that each is done with before the next is read.
class Browser {
 public:
  explicit Browser(unsigned short port) { EXPECT_FALSE(_client.connect(port)); }

  Response get(std::string const& target, std::string const& headers = {}) {
    Response response;
    EXPECT_FALSE(_client.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n"));
    EXPECT_FALSE(_client.receive(response)) << "GET " << target;
    return response;
  }

  Response head(std::string const& target) {
    Response response;
    EXPECT_FALSE(_client.send("HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_FALSE(_client.receive_head(response)) << "HEAD " << target;
    return response;
  }

 private:
  Client _client;
};

// The download addresses a page offers, relative to the link's path ("<id>/f/0"), in order.
std::vector<std::string> downloads_on(std::string const& page) {
  std::vector<std::string> found;
  std::regex const href("<a class=\"download\" href=\"([0-9a-f]{32}/[fa]/[0-9]+)\"");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), href); it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1]);
  return found;
}

// The address of a download offered on the page at `page` ("/l/<id>").
std::string download_target(std::string const& page, std::string const& relative) {
  return page.substr(0, page.rfind('/') + 1) + relative;
}

void expect_page_headers(Response const& response) {
  EXPECT_EQ(response[http::field::cache_control], "no-store");
  EXPECT_EQ(response["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(response["Referrer-Policy"], "no-referrer");
  std::string const policy(response["Content-Security-Policy"]);
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("script-src"), std::string::npos) << policy;
}

int run_program(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(LinkTest, aFileAndAFolderLinkArePagesWhoseDownloadsArriveByteIdenticalAndCountWhenFinished) {
  fs::path const outbox = ann().persistent() / "outbox";
  std::string const report = pattern(3 * 100000 + 12345, 5);  // more than one piece of a streamed body
  write_file(outbox / "report.bin", report);
  std::string const long_name = std::string(150, 'n') + ".txt";  // past the tar header's 100 bytes
  write_file(outbox / "photos" / "a.jpg", pattern(70000, 6));
  write_file(outbox / "photos" / "inner" / "b.txt", "bee");
  write_file(outbox / "photos" / "inner" / long_name, "long");
  write_file(outbox / "photos" / "empty.txt", "");
  fs::create_directories(outbox / "photos" / "nothing");
  uint32_t const file_link = make_link({outbox / "report.bin"});
  uint32_t const folder_link = make_link({outbox / "photos"});
  ASSERT_NE(file_link, 0u);
  ASSERT_NE(folder_link, 0u);

  // Every record of a link carries its web address, from the first on.
  surface::vorn::LinkTransaction first_record;
  ASSERT_EQ(vorn_link_transaction_by_id(ann().state(), file_link, first_record), 1);
  surface::vorn::LinkTransaction const file_record = finished(file_link);
  surface::vorn::LinkTransaction const folder_record = finished(folder_link);
  std::string const page = page_of(file_record);
  std::string const folder_page = page_of(folder_record);
  EXPECT_EQ(first_record.link, file_record.link);
  EXPECT_NE(file_record.link, folder_record.link);
  std::vector<surface::vorn::LinkTransaction> listed;
  ASSERT_EQ(vorn_link_transactions(ann().state(), listed), 1);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].link, file_record.link);
  EXPECT_EQ(listed[1].link, folder_record.link);

  Browser browser(_service->port());
  Response shown = browser.get(page);
  EXPECT_EQ(shown.result_int(), 200u);
  expect_page_headers(shown);
  EXPECT_EQ(shown[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(shown.body().find("report.bin"), std::string::npos);
  EXPECT_NE(shown.body().find("312.3 kB"), std::string::npos);
  EXPECT_EQ(shown.body().find("<script"), std::string::npos);
  std::vector<std::string> const offered = downloads_on(shown.body());
  ASSERT_EQ(offered.size(), 1u) << shown.body();
  std::string const file = download_target(page, offered[0]);

  Response whole = browser.get(file);
  EXPECT_EQ(whole.result_int(), 200u);
  EXPECT_EQ(whole.body(), report);
  EXPECT_EQ(whole["Content-Disposition"], "attachment; filename=\"report.bin\"; filename*=UTF-8''report.bin");
  EXPECT_EQ(whole[http::field::content_type], "application/octet-stream");
  EXPECT_EQ(whole["Accept-Ranges"], "bytes");
  expect_page_headers(whole);
  // The page was seen twice by now, the file downloaded once.
  browser.get(page);
  EXPECT_EQ(clicks_once_at_least(file_link, 1), 1u);

  // A download cut after 100 bytes resumes from there; neither the part, a look at the tail, a
  // HEAD nor a range past the end counts; the resumed download that finishes does.
  Response part = browser.get(file, "Range: bytes=0-99\r\n");
  EXPECT_EQ(part.result_int(), 206u);
  EXPECT_EQ(part["Content-Range"], "bytes 0-99/312345");
  EXPECT_EQ(part.body(), report.substr(0, 100));
  Response tail = browser.get(file, "Range: bytes=-10\r\n");
  EXPECT_EQ(tail.result_int(), 206u);
  EXPECT_EQ(tail.body(), report.substr(report.size() - 10));
  Response header = browser.head(file);
  EXPECT_EQ(header.result_int(), 200u);
  EXPECT_EQ(header[http::field::content_length], std::to_string(report.size()));
  EXPECT_TRUE(header.body().empty());
  Response beyond = browser.get(file, "Range: bytes=312345-\r\n");
  EXPECT_EQ(beyond.result_int(), 416u);
  EXPECT_EQ(beyond["Content-Range"], "bytes */312345");
  Response rest =
      browser.get(file, "Range: bytes=100-\r\nIf-Range: " + std::string(whole[http::field::etag]) + "\r\n");
  EXPECT_EQ(rest.result_int(), 206u);
  EXPECT_EQ(rest["Content-Range"], "bytes 100-312344/312345");
  EXPECT_EQ(part.body() + rest.body(), report);
  EXPECT_EQ(clicks_once_at_least(file_link, 2), 2u);
  // A resume against another version of the file gets the whole file.
  Response other = browser.get(file, "Range: bytes=100-\r\nIf-Range: \"another\"\r\n");
  EXPECT_EQ(other.result_int(), 200u);
  EXPECT_EQ(other.body(), report);

  // The folder: one archive, which unpacks to the folder as it was sent.
  Response folder_shown = browser.get(folder_page);
  EXPECT_NE(folder_shown.body().find("photos/"), std::string::npos);
  EXPECT_NE(folder_shown.body().find("4 files, 70.0 kB"), std::string::npos) << folder_shown.body();
  std::vector<std::string> const archives = downloads_on(folder_shown.body());
  ASSERT_EQ(archives.size(), 1u) << folder_shown.body();
  Response archive = browser.get(download_target(folder_page, archives[0]));
  EXPECT_EQ(archive.result_int(), 200u);
  EXPECT_EQ(archive[http::field::content_type], "application/x-tar");
  EXPECT_EQ(archive["Content-Disposition"],
            "attachment; filename=\"photos.tar\"; filename*=UTF-8''photos.tar");
  vorn_test::TempDir unpacked;
  write_file(unpacked.path / "photos.tar", archive.body());
  ASSERT_EQ(
      run_program({"tar", "-xf", (unpacked.path / "photos.tar").string(), "-C", unpacked.path.string()}), 0);
  EXPECT_EQ(read_file(unpacked.path / "photos" / "a.jpg"), read_file(outbox / "photos" / "a.jpg"));
  EXPECT_EQ(read_file(unpacked.path / "photos" / "inner" / "b.txt"), "bee");
  EXPECT_EQ(read_file(unpacked.path / "photos" / "inner" / long_name), "long");
  EXPECT_TRUE(fs::is_regular_file(unpacked.path / "photos" / "empty.txt"));
  EXPECT_TRUE(fs::is_directory(unpacked.path / "photos" / "nothing"));
  EXPECT_EQ(clicks_once_at_least(folder_link, 1), 1u);
  EXPECT_EQ(clicks_once_at_least(file_link, 3), 3u);
}

TEST_F(LinkTest, aLinkStillUploadingServesNothingAndADeletedOneIsGoneAtOnce) {
  // The name needs escaping in the page and in the download's file name.
  std::string const name = "<b>&\"x'.txt";
  std::string const content = pattern(4 * 65536, 9);
  write_file(ann().persistent() / name, content);
  vorn::testing::set_transfer_pace(ann().state(), 65536, 1);
  uint32_t const id = make_link({ann().persistent() / name});
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(ann().poll_until(
      [&] { return ann().last_link(id) && ann().last_link(id)->status == Status::transferring; }));
  std::string const page = page_of(*ann().last_link(id));
  std::string const file = page + "/f/0";

  Browser browser(_service->port());
  Response uploading = browser.get(page);
  EXPECT_EQ(uploading.result_int(), 200u);
  expect_page_headers(uploading);
  EXPECT_NE(uploading.body().find("Still uploading"), std::string::npos) << uploading.body();
  EXPECT_TRUE(downloads_on(uploading.body()).empty()) << uploading.body();
  Response early = browser.get(file);
  EXPECT_EQ(early.result_int(), 409u);
  EXPECT_EQ(early.body().find(content.substr(0, 64)), std::string::npos);

  finished(id);
  Response ready = browser.get(page);
  EXPECT_NE(ready.body().find("&lt;b&gt;&amp;&quot;x&#39;.txt"), std::string::npos) << ready.body();
  EXPECT_EQ(ready.body().find(name), std::string::npos);
  EXPECT_EQ(downloads_on(ready.body()).size(), 1u);
  Response download = browser.get(file);
  EXPECT_EQ(download.body(), content);
  EXPECT_EQ(download["Content-Disposition"],
            "attachment; filename=\"<b>&_x'.txt\"; filename*=UTF-8''%3Cb%3E&%22x%27.txt");

  ASSERT_EQ(vorn_delete_transaction(ann().state(), id), 1);
  for (std::string const& target : {page, file, page + "/a/0"}) {
    Response gone = browser.get(target);
    EXPECT_EQ(gone.result_int(), 404u) << target;
    expect_page_headers(gone);
  }
  // Addresses that are not a link's: a short id, an upper-case one, another kind of download.
  std::string const id_text = page.substr(3);
  for (std::string const& target : {std::string("/l/") + id_text.substr(0, 16), "/l/" + std::string(32, 'A'),
                                    page + "/x/0", page + "/f/"})
    EXPECT_EQ(browser.get(target).result_int(), 404u) << target;
}

TEST_F(LinkTest, aPayloadFoundShortIsNeverServedAsWholeNorCounted) {
  fs::path const outbox = ann().persistent() / "outbox";
  write_file(outbox / "one.bin", pattern(100000, 12));
  write_file(outbox / "folder" / "a.bin", pattern(300000, 13));
  write_file(outbox / "folder" / "z.bin", pattern(300000, 14));
  uint32_t const file_link = make_link({outbox / "one.bin"});
  uint32_t const folder_link = make_link({outbox / "folder"});
  surface::vorn::LinkTransaction const file_record = finished(file_link);
  surface::vorn::LinkTransaction const folder_record = finished(folder_link);
  // The service's copies lose their ends (a disk fault, a hand in the data folder).
  fs::path const blobs = _root.path / "service" / "blobs";
  fs::resize_file(blobs / file_record.meta_id / "one.bin", 50000);
  fs::resize_file(blobs / folder_record.meta_id / "folder" / "z.bin", 1000);

  Browser browser(_service->port());
  Response refused = browser.get(page_of(file_record) + "/f/0");
  EXPECT_EQ(refused.result_int(), 500u);
  EXPECT_EQ(refused.body().find(pattern(100000, 12).substr(0, 64)), std::string::npos);
  // The archive's length was announced before the file was found short: it is cut there.
  Client cut;
  ASSERT_FALSE(cut.connect(_service->port()));
  ASSERT_FALSE(cut.send("GET " + page_of(folder_record) + "/a/0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  Response partial;
  // The body ends before its announced length: the client sees it cut.
  EXPECT_TRUE(cut.receive(partial));
  // A whole download of the other link afterwards is heard, and the cut ones never were.
  write_file(outbox / "fine.txt", "fine");
  uint32_t const fine_link = make_link({outbox / "fine.txt"});
  EXPECT_EQ(browser.get(page_of(finished(fine_link)) + "/f/0").body(), "fine");
  EXPECT_EQ(clicks_once_at_least(fine_link, 1), 1u);
  EXPECT_EQ(ann().last_link(file_link)->click_count, 0u);
  EXPECT_EQ(ann().last_link(folder_link)->click_count, 0u);
}

class ShortDeadlineLinkTest : public LinkTest {
 protected:
  std::vector<std::string> more_arguments() const override { return {"--request-deadline", "1"}; }
};

TEST_F(ShortDeadlineLinkTest, aBrowserThatStopsReadingADownloadIsDroppedAtTheDeadlineWhileOthersAreServed) {
  // Far more than the loopback's socket buffers hold: the service's writes must wait for the reader.
  std::size_t const size = 32 << 20;
  write_file(ann().persistent() / "big.bin", pattern(size, 15));
  uint32_t const id = make_link({ann().persistent() / "big.bin"});
  std::string const page = page_of(finished(id));
  std::string const file = page + "/f/0";

  Client stalled;
  ASSERT_FALSE(stalled.connect(_service->port()));
  ASSERT_FALSE(stalled.send("GET " + file + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  Browser other(_service->port());
  EXPECT_EQ(other.get(page).result_int(), 200u);
  EXPECT_TRUE(test_wait::waitUntil(
      [&] { return _service->errors().find("an answer not taken within the deadline") != std::string::npos; },
      std::chrono::seconds(30), "the stalled download is dropped",
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }));
  // Its end is still there for a browser that reads; that one download is the link's only click.
  Browser reader(_service->port());
  Response end = reader.get(file, "Range: bytes=" + std::to_string(size - 10) + "-\r\n");
  EXPECT_EQ(end.result_int(), 206u);
  EXPECT_EQ(end.body(), pattern(size, 15).substr(size - 10));
  EXPECT_EQ(clicks_once_at_least(id, 1), 1u);
}

TEST_F(LinkTest, headlessChromiumOpensALinksPageAndDownloadsTheFileByteIdentical) {
  if (std::string const why = HeadlessChromium::unavailable(); !why.empty()) GTEST_SKIP() << why;
  std::string const content = pattern(200000, 11);
  write_file(ann().persistent() / "photo 1.jpg", content);
  uint32_t const id = make_link({ann().persistent() / "photo 1.jpg"});
  ASSERT_NE(id, 0u);
  surface::vorn::LinkTransaction const record = finished(id);
  page_of(record);  // of the service's form
  std::string const url = record.link.value_or("");

  // Chromium trusts the service's own certificate, and no other it does not know.
  std::string const spki = spki_sha256_of(_root.path / "service" / "tls" / "certificate.pem");
  ASSERT_FALSE(spki.empty());
  fs::path const saved_to = _root.path / "browser-downloads";
  try {
    HeadlessChromium chromium(_root.path / "browser-profile", saved_to, spki);
    try {
      std::string const shown = chromium.open(url);
      EXPECT_NE(shown.find("photo 1.jpg"), std::string::npos) << shown;
      fs::path const saved = chromium.click_and_download("a.download");
      EXPECT_EQ(saved, saved_to / "photo 1.jpg");
      EXPECT_EQ(read_file(saved), content);
    } catch (std::exception const& error) {
      ADD_FAILURE() << error.what() << "\nChromium's log:\n" << chromium.log();
    }
  } catch (std::exception const& error) {
    FAIL() << error.what();
  }
  EXPECT_EQ(clicks_once_at_least(id, 1), 1u);
}

}  // namespace
}  // namespace service_test
