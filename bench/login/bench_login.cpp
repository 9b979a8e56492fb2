// The sign-in form and the web sign-in helper against baselines in the same run, offscreen.
//
// First paint: construct, lay out and render the sign-in form into an image, against a plain
// widget built in code with the same children (text fields, buttons, labels) at the same places.
// Web sign-in: the program's resident size (VmRSS) before a Facebook sign-in through the helper
// and after the helper has ended, against a fake authorization page on loopback that redirects at
// once (the silent road); the time from showWindow to the token is reported beside it.

#include "PelorinLogin/PelorinFacebookWindowController.h"
#include "PelorinLogin/PelorinLoginServices.h"
#include "PelorinLogin/PelorinLoginViewController.h"
#include "PelorinLogin/PelorinWebLogin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <bench_support/BenchSupport.h>
#include <bench_support/Goals.h>
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace {

using bench_support::drainMain;
using bench_support::rssKiB;

class NoLoginDelegate : public PelorinLoginViewControllerProtocol {
 public:
  void loginViewDoneLogin(PAViewController*) override {}
  void loginViewDoneRegister(PAViewController*) override {}
  void loginViewWantsClose(PAViewController*) override {}
  void loginViewWantsCloseAndQuit(PAViewController*) override {}
  void loginViewWantsReportProblem(PAViewController*) override {}
  void loginViewWantsCheckForUpdate(PAViewController*) override {}
};

void BM_LoginFormFirstPaint(benchmark::State& state) {
  NoLoginDelegate delegate;
  for (auto _ : state) {
    PelorinLoginViewController form(&delegate, PelorinLoginViewModeRegister);
    form.adjustSize();
    QImage image(form.size(), QImage::Format_ARGB32_Premultiplied);
    form.render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_LoginFormFirstPaint)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The same children as the form, plain Qt widgets at the same places.
void BM_PlainFormFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    QWidget form;
    form.resize(320, 480);
    for (int y : {182, 227, 270}) (new QLineEdit(&form))->setGeometry(20, y, 280, 35);
    for (int y : {341, 387}) (new QPushButton(QStringLiteral("SIGN UP"), &form))->setGeometry(20, y, 280, 38);
    for (int x : {82, 162}) (new QPushButton(QStringLiteral("LOGIN"), &form))->setGeometry(x, 136, 80, 24);
    for (int x : {10, 294}) (new QPushButton(QStringLiteral("?"), &form))->setGeometry(x, 8, 60, 18);
    (new QPushButton(QStringLiteral("Forgot password?"), &form))->setGeometry(190, 311, 110, 18);
    (new QPushButton(QStringLiteral("Problem?"), &form))->setGeometry(220, 456, 80, 18);
    (new QLabel(QStringLiteral("error"), &form))->setGeometry(20, 309, 170, 30);
    (new QLabel(QStringLiteral("v0.9.44"), &form))->setGeometry(20, 458, 140, 14);
    (new QWidget(&form))->setGeometry(30, 350, 20, 20);
    QImage image(form.size(), QImage::Format_ARGB32_Premultiplied);
    form.render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_PlainFormFirstPaint)->Unit(benchmark::kMillisecond)->Repetitions(5);

// A page that sends every dialog request straight to the redirect with a token.
class SilentPage {
 public:
  SilentPage() {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
          if (!socket->peek(8192).contains("\r\n\r\n")) return;
          socket->readAll();
          socket->write(
              "HTTP/1.1 302 Found\r\nLocation: /connect/login_success.html#access_token=t&expires_in=5\r\n"
              "Content-Length: 0\r\nConnection: close\r\n\r\n");
          socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QUrl origin() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort())); }

 private:
  QTcpServer server_;
};

class TokenCatcher : public PelorinFacebookWindowProtocol {
 public:
  void facebookWindow(PelorinFacebookWindowControllerInterface*, const PelorinFacebookError&) override {
    done = true;
  }
  void facebookWindow(PelorinFacebookWindowControllerInterface*, const QString&) override {
    done = true;
    got_token = true;
  }
  bool done = false;
  bool got_token = false;
};

bool turnUntil(const std::function<bool()>& done, int limit_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

void BM_WebLoginParentMemory(benchmark::State& state) {
  // The engine's sandbox cannot run as root; only this measurement switches it off for its helper.
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  SilentPage page;
  PelorinLoginSites::setFacebookHost(page.origin());
  for (auto _ : state) {
    const double before = rssKiB();
    TokenCatcher catcher;
    QElapsedTimer timer;
    qint64 pid = 0;
    {
      auto process = std::make_unique<WebLoginProcess>(QStringLiteral(PELORIN_WEB_LOGIN_HELPER));
      WebLoginProcess* raw = process.get();
      PelorinFacebookWindowController window(&catcher, std::move(process));
      timer.start();
      window.showWindow();
      pid = raw->processId();
      if (!turnUntil([&] { return catcher.done; }, 120000) || !catcher.got_token) {
        state.SkipWithError("the helper gave no token");
        return;
      }
    }
    const double latency_ms = static_cast<double>(timer.elapsed());
    // The helper ends by itself once its input closes.
    turnUntil([pid] { return pid == 0 || ::kill(static_cast<pid_t>(pid), 0) != 0; }, 10000);
    const double after = rssKiB();
    state.counters["token_ms"] = latency_ms;
    state.counters["parent_growth_kib"] = after - before;
  }
}
BENCHMARK(BM_WebLoginParentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  using Time = bench_support::RecordedRuns::Time;
  const auto runs = bench_support::runRecorded();
  for (auto [time, what] : {std::pair{Time::Wall, "sign-in form first paint, wall"},
                            std::pair{Time::Cpu, "sign-in form first paint, CPU"}}) {
    runs.ratioAtMost(what, "BM_LoginFormFirstPaint", "BM_PlainFormFirstPaint", 1.5, "the plain form", time);
    runs.msAtMost(what, "BM_LoginFormFirstPaint", 16, time);
  }
  runs.counterAtMost("program's growth after a web sign-in, the helper ended", "BM_WebLoginParentMemory",
                     "parent_growth_kib", 1, " MiB", 1024);
  benchmark::Shutdown();
  return 0;
}
