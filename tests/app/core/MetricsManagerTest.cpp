/*
 * Checks that a numeric metric code has become the right pair of texts by the time it leaves the
 * manager. The fixture installs a sink that appends what it receives to `reports`, a test calls
 * `sendMetric`, and the assertions read that vector. The sink is set through a static call, not on
 * an object the fixture owns, so it has to be installed before a test and cleared after it. The
 * tests cover the code table with its edges, the additional data, and a sink that sends a metric
 * itself.
 */
#include "PelorinApp/PelorinMetricsManager.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Report {
  QString event;
  QString method;
  QVariantMap data;
};

// Records what reaches the framework, and restores the framework's sink afterwards.
class MetricsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PelorinMetricsManager::setSink(
        [this](const QString& event, const QString& method, const QVariantMap& data) {
          reports.push_back({event, method, data});
        });
  }
  // The sink captures `this`, so it has to go before the fixture is destroyed; a later report
  // would otherwise write into a dead vector.
  void TearDown() override { PelorinMetricsManager::setSink({}); }

  std::vector<Report> reports;
};

// The event alone does not identify a code: 3 and 12 both report "send" and differ only in the
// method, so a row holds both texts.
struct CodeCase {
  int32_t code;
  const char* event;
  const char* method;
};

// The whole table, 0 to 43, and the unknown codes around it.
constexpr CodeCase kCodes[] = {
    {0, "open pelorin", "status bar icon"},
    {1, "add files", "status icon drop"},
    {2, "add files", "send view"},
    {3, "send", "main view"},
    {4, "people", "main view"},
    {5, "links", "main view"},
    {6, "copy link", "main view"},
    {7, "open link", "main view"},
    {8, "delete link", "main view"},
    {9, "accept", "conversation view"},
    {10, "reject", "conversation view"},
    {11, "cancel", "conversation view"},
    {12, "send", "conversation view"},
    {13, "desktop notification", "click"},
    {14, "accept", "desktop notification"},
    {15, "cancel", "send view"},
    {16, "create transaction", "send view"},
    {17, "create link", "send view"},
    {18, "search input", "send view"},
    {19, "quick select", "send view"},
    {20, "addressbook", "accessible"},
    {21, "addressbook", "inaccessible"},
    {22, "upload screenshot", "automatic"},
    {23, "upload screenshots", "no"},
    {24, "upload screenshots", "yes"},
    {25, "create link", "favourites"},
    {26, "create transaction", "favourites"},
    {27, "create link", "status icon drop"},
    {28, "send", "contextual"},
    {29, "create link", "contextual"},
    {30, "open preferences", "click"},
    {31, "toggle register", "login view"},
    {32, "toggle login", "login view"},
    {33, "quota ghost popup", "cancel"},
    {34, "quota ghost popup", "upgrade"},
    {35, "quota link popup", "cancel"},
    {36, "quota link popup", "invite"},
    {37, "quota link popup", "upgrade"},
    {38, "quota self popup", "cancel"},
    {39, "quota self popup", "invite"},
    {40, "quota self popup", "upgrade"},
    {41, "quota transfer popup", "cancel"},
    {42, "quota transfer popup", "invite"},
    {43, "quota transfer popup", "upgrade"},
    {44, "unknown", "unknown"},
    {-1, "unknown", "unknown"},
    {INT32_MAX, "unknown", "unknown"},
    {INT32_MIN, "unknown", "unknown"},
};

TEST_F(MetricsManagerTest, everyCodeReachesTheFrameworkWithItsTexts) {
  for (const CodeCase& c : kCodes) {
    // Cleared for each row, so the count of 1 below belongs to this code alone.
    reports.clear();
    PelorinMetricsManager::sendMetric(c.code);
    // Fatal, because the next lines index `reports[0]`; the streamed code names the failing row.
    ASSERT_EQ(reports.size(), 1u) << c.code;
    EXPECT_EQ(reports[0].event, QString::fromUtf8(c.event)) << c.code;
    EXPECT_EQ(reports[0].method, QString::fromUtf8(c.method)) << c.code;
    EXPECT_TRUE(reports[0].data.isEmpty()) << c.code;
  }
}

TEST_F(MetricsManagerTest, additionalDataReachesTheFrameworkUnchanged) {
  PelorinMetricsManager::sendMetric(PelorinMetricAddressBookAccessible, {{"people_with_email", 12}});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].event, "addressbook");
  EXPECT_EQ(reports[0].method, "accessible");
  EXPECT_EQ(reports[0].data, (QVariantMap{{"people_with_email", 12}}));
}

TEST_F(MetricsManagerTest, aSinkMayReportAgainWithoutDeadlock) {
  PelorinMetricsManager::setSink(
      [this](const QString& event, const QString& method, const QVariantMap& data) {
        reports.push_back({event, method, data});
        // The size test ends the recursion: the first report makes the size 1 and sends a second,
        // which makes it 2 and sends nothing more.
        if (reports.size() == 1) PelorinMetricsManager::sendMetric(PelorinMetricSendViewCancel);
      });
  PelorinMetricsManager::sendMetric(PelorinMetricConversationCancel);
  // The outer report comes first because the sink stores it before sending the nested one.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].method, "conversation view");
  EXPECT_EQ(reports[1].method, "send view");
}

}  // namespace
