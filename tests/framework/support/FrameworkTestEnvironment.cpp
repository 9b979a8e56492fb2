#include "FrameworkTestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace framework_test {
namespace {

// Every test program runs in a sandbox of its own: home, caches, downloads and the core's service
// folder all lie in a temporary folder, and texts are formatted for English in UTC.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir_->isValid());
    const QString root = dir_->path();
    for (const char* sub : {"home", "cache", "data", "config", "home/Downloads", "service"}) {
      QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    }
    setenv("HOME", qPrintable(root + "/home"), 1);
    setenv("XDG_CACHE_HOME", qPrintable(root + "/cache"), 1);
    setenv("XDG_DATA_HOME", qPrintable(root + "/data"), 1);
    setenv("XDG_CONFIG_HOME", qPrintable(root + "/config"), 1);
    setenv("PELORIN_SERVICE_DIR", qPrintable(root + "/service"), 1);
    setenv("TZ", "UTC", 1);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }

  void TearDown() override { dir_.reset(); }

  std::unique_ptr<QTemporaryDir> dir_;
};

Environment* g_environment = static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment));

}  // namespace

QString sandbox() { return g_environment->dir_->path(); }

}  // namespace framework_test
