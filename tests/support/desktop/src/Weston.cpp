#include <test_desktop/Weston.h>

#include <test_wait/WaitUntil.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <sys/stat.h>

#include <algorithm>
#include <vector>

using namespace std::chrono_literals;

namespace test_desktop {

bool Weston::start(QString const& folder, Options const& weston, QString* error) {
  runtime_ = folder + QStringLiteral("/weston-run");
  log_ = folder + QStringLiteral("/weston.log");
  if (!QDir().mkpath(runtime_) || ::chmod(runtime_.toLocal8Bit().constData(), 0700) != 0) {
    *error = QStringLiteral("cannot make %1").arg(runtime_);
    return false;
  }
  // No animations: a window that opens, closes or is hidden shows at once as it is, on the
  // screen and in its screenshots. No input method: weston's own, an on-screen keyboard, would
  // cover the lower half of the screen whenever a text field has the focus, as no desktop with a
  // keyboard does.
  const QString config = folder + QStringLiteral("/weston.ini");
  QFile ini(config);
  if (!ini.open(QIODevice::WriteOnly) ||
      ini.write("[shell]\nanimation=none\nclose-animation=none\nstartup-animation=none\n"
                "focus-animation=none\n[input-method]\npath=\n") < 0) {
    *error = QStringLiteral("cannot write %1").arg(config);
    return false;
  }
  ini.close();
  ChildProcess::Options options;
  const bool on_x = !weston.x_display.isEmpty();
  options.argv = {"weston", on_x ? "--backend=x11-backend.so" : "--backend=headless-backend.so",
                  "--use-pixman", "--socket=wayland-pelorin", "--shell=desktop-shell.so", "--idle-time=0",
                  "--config=" + config.toStdString(),
                  // the screenshooter is allowed only with --debug
                  "--debug", "--width=" + std::to_string(kScreenWidth),
                  "--height=" + std::to_string(kScreenHeight)};
  if (weston.xwayland) options.argv.push_back("--xwayland");
  options.log_path = log_.toStdString();
  options.environment = {"XDG_RUNTIME_DIR=" + runtime_.toStdString()};
  if (on_x) options.environment.push_back("DISPLAY=" + weston.x_display.toStdString());
  std::string failure;
  process_ = ChildProcess::start(options, &failure);
  if (!process_) {
    *error = QString::fromStdString(failure);
    return false;
  }
  const auto ready = [&] { return QFile::exists(socket()) && (!weston.xwayland || !xDisplay().isEmpty()); };
  if (!test_wait::waitUntil([&] { return ready() || !process_->running(); }, 20s, "weston serves") ||
      !ready()) {
    *error = QStringLiteral("weston did not start:\n") + log();
    return false;
  }
  return true;
}

QString Weston::socket() const { return runtime_ + QStringLiteral("/wayland-pelorin"); }

QString Weston::xDisplay() const {
  const auto match = QRegularExpression(QStringLiteral("xserver listening on display (:\\d+)")).match(log());
  return match.hasMatch() ? match.captured(1) : QString();
}

QString Weston::log() const {
  QFile file(log_);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QImage Weston::screenshot(QString const& folder) {
  QDir(folder).mkpath(QStringLiteral("."));
  const auto result =
      run({"sh", "-c", "cd \"$0\" && exec weston-screenshooter", folder.toStdString()}, 20s, {},
          {"XDG_RUNTIME_DIR=" + runtime_.toStdString(), "WAYLAND_DISPLAY=wayland-pelorin"});
  // The screenshooter names its file after the second it was taken.
  const QStringList shots =
      QDir(folder).entryList({QStringLiteral("wayland-screenshot-*.png")}, QDir::Files, QDir::Time);
  if (result.exit_code != 0 || shots.isEmpty()) return {};
  const QString path = folder + QLatin1Char('/') + shots.first();
  QImage shot(path);
  // Two shots within one second share a name: each is read, then removed.
  QFile::remove(path);
  return shot;
}

namespace {

Weston* test_weston = nullptr;

}  // namespace

Weston* testWeston() { return test_weston; }
void setTestWeston(Weston* weston) { test_weston = weston; }

namespace {

// A compared pixel of the window: only the opaque ones (a panel's rounded corners let the screen
// through).
struct Sample {
  int x;
  int y;
  QRgb colour;
};

bool sameColour(QRgb a, QRgb b) { return (a & 0xffffff) == (b & 0xffffff); }

}  // namespace

std::optional<QPoint> findOnScreen(QImage const& screen_image, QImage const& window_image) {
  if (screen_image.isNull() || window_image.isNull()) return std::nullopt;
  const QImage screen = screen_image.convertToFormat(QImage::Format_ARGB32);
  const QImage window = window_image.convertToFormat(QImage::Format_ARGB32);
  const int width = window.width();
  const int height = window.height();
  if (width > screen.width() || height > screen.height()) return std::nullopt;

  std::vector<Sample> opaque;
  for (int y = 0; y < height; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(window.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      if (qAlpha(line[x]) == 255) opaque.push_back({x, y, line[x]});
    }
  }
  if (opaque.empty()) return std::nullopt;
  // About 400 pixels spread over the window find the candidates fast; a candidate must then show
  // all its opaque pixels but one in 2,000 (a text caret that blinked in between).
  std::vector<Sample> samples;
  const size_t step = std::max<size_t>(1, opaque.size() / 400);
  for (size_t i = 0; i < opaque.size(); i += step) samples.push_back(opaque[i]);
  const size_t sample_misses = samples.size() / 50;
  const size_t misses = opaque.size() / 2000;
  const auto matches = [&](const std::vector<Sample>& pixels, int left, int top, size_t allowed) {
    size_t missed = 0;
    for (const Sample& pixel : pixels) {
      const auto* line = reinterpret_cast<const QRgb*>(screen.constScanLine(top + pixel.y));
      if (!sameColour(line[left + pixel.x], pixel.colour) && ++missed > allowed) return false;
    }
    return true;
  };
  for (int top = 0; top + height <= screen.height(); ++top) {
    for (int left = 0; left + width <= screen.width(); ++left) {
      if (matches(samples, left, top, sample_misses) && matches(opaque, left, top, misses))
        return QPoint(left, top);
    }
  }
  return std::nullopt;
}

}  // namespace test_desktop
