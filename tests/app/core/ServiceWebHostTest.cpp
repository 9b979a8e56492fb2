/*
 * Checks which addresses are accepted as the web host and how page addresses are built on it. The
 * host is set through static calls and outlives a test, so the fixture clears it afterwards by
 * setting an empty URL. While no host is set, a page address comes out empty.
 */
#include "PelorinApp/PAServiceWebHost.h"

#include <gtest/gtest.h>

namespace {

class ServiceWebHostTest : public ::testing::Test {
 protected:
  void TearDown() override { PAServiceWebHost::setHost(QUrl()); }
};

TEST_F(ServiceWebHostTest, onlyAnHttpsOriginIsAccepted) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://www.example.com", true},
      {"https://www.example.com/", true},
      {"https://www.example.com:8443", true},
      {"http://www.example.com", false},
      {"file:///etc/passwd", false},
      {"https://user:pw@www.example.com", false},
      {"https://www.example.com/account", false},
      {"https://www.example.com?x=1", false},
      {"https://www.example.com#top", false},
      {"https://", false},
  };
  for (const Case& c : cases) {
    // Set again for each case, so that a refused URL is seen to leave this host in place, whatever
    // the case before it stored.
    ASSERT_TRUE(PAServiceWebHost::setHost(QUrl("https://keep.example.org")));
    EXPECT_EQ(PAServiceWebHost::setHost(QUrl(QString::fromUtf8(c.url))), c.accepted) << c.url;
    if (!c.accepted) {
      EXPECT_EQ(PAServiceWebHost::host(), QUrl("https://keep.example.org")) << c.url;
    }
  }
}

TEST_F(ServiceWebHostTest, pagesAreBuiltOnTheHostOnly) {
  // The trailing slash must not appear twice once a page beginning with a slash is added.
  ASSERT_TRUE(PAServiceWebHost::setHost(QUrl("https://www.example.com/")));
  EXPECT_EQ(PAServiceWebHost::pageUrl("/account?utm_source=app&utm_medium=mac&utm_campaign=quota").toString(),
            "https://www.example.com/account?utm_source=app&utm_medium=mac&utm_campaign=quota");
  // A page text cannot move to another host.
  EXPECT_TRUE(PAServiceWebHost::pageUrl("@evil.example.net/x").isEmpty());
  EXPECT_TRUE(PAServiceWebHost::pageUrl("//evil.example.net/x").host() != "evil.example.net");

  ASSERT_TRUE(PAServiceWebHost::setHost(QUrl()));
  EXPECT_TRUE(PAServiceWebHost::pageUrl("/account").isEmpty());
}

}  // namespace
