// The program: one copy per user, a tray icon and a panel, no main window. A second start hands
// its requests (a link of the program's scheme, --send FILES, --link FILES, --show, --quit) to the
// running copy and ends; a start without one, as from the desktop's menu, asks for the panel.

#include "PelorinPageFactory.h"

#include "PelorinApp/PAAppDelegate.h"
#include "PelorinApp/PACursorBlink.h"
#include "PelorinApp/PAMainController.h"
#include "PelorinApp/PAServiceChoice.h"
#include "PelorinApp/PAUpdateAnswer.h"
#include "PelorinApp/PAVersion.h"
#include "PelorinApp/PelorinStatusIconRenderer.h"
#include "PelorinSend/PelorinSearchController.h"

#include <Vorn/PelorinReachability.h>
#include <Vorn/PelorinStateWrapper.h>

#include <platform/MainThread.h>
#include <platform/desktop/NullUpdater.h>
#include <platform/desktop/QuitSignals.h>
#include <platform/desktop/SingleInstanceChannel.h>

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QSessionManager>
#include <QThreadPool>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kDesktopFileName[] = "org.pelorin.Pelorin";

void say(const QString& text) { std::fprintf(stderr, "pelorin: %s\n", qPrintable(text)); }

QStringList argumentsOf(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

// A second start: hands every request to the running copy.
int handOver(platform::SingleInstanceChannel& channel, const platform::CommandLineRequests& command_line,
             int argc, char** argv) {
  QCoreApplication application(argc, argv);
  int status = command_line.errors.isEmpty() ? 0 : 1;
  for (const platform::InstanceMessage& request : command_line.requests) {
    QString error;
    if (!channel.send(request, &error)) {
      say(error);
      status = 1;
    }
  }
  return status;
}

// Hands one request to the delegate, as the desktop would have delivered it.
void deliver(PAAppDelegate& delegate, const platform::InstanceMessage& request) {
  using namespace platform::InstanceMessages;
  if (request.verb == QLatin1String(kUrl)) {
    delegate.getURL(request.args.first());
  } else if (request.verb == QLatin1String(kSend)) {
    delegate.contextMenuSendFile(request.args);
  } else if (request.verb == QLatin1String(kLink)) {
    delegate.contextMenuCreateLink(request.args);
  } else if (request.verb == QLatin1String(kShow)) {
    delegate.showPanel();
  } else if (request.verb == QLatin1String(kQuit)) {
    delegate.handleQuitEvent();
  }
}

// The environment as the program found it, before it added its own variables.
std::vector<std::string> environmentOf(char** environment) {
  std::vector<std::string> copy;
  for (char** entry = environment; entry && *entry; ++entry) copy.emplace_back(*entry);
  return copy;
}

// Starts the program again in this process, with its arguments and the environment it was started
// with, so the new start reads the service chosen since: the panel shows (a start in the
// background would hide the sign-in form on the new service). Answers only when that failed.
void startAgain(char** argv, const std::vector<std::string>& environment) {
  std::vector<std::string> arguments;
  for (char** argument = argv; *argument; ++argument) {
    if (argument != argv && std::string(*argument) == "--background") continue;
    arguments.emplace_back(*argument);
  }
  std::vector<char*> argument_pointers;
  for (std::string& argument : arguments) argument_pointers.push_back(argument.data());
  argument_pointers.push_back(nullptr);
  std::vector<std::string> variables = environment;
  std::vector<char*> variable_pointers;
  for (std::string& variable : variables) variable_pointers.push_back(variable.data());
  variable_pointers.push_back(nullptr);
  ::execve("/proc/self/exe", argument_pointers.data(), variable_pointers.data());
  std::perror("pelorin: could not start again");
}

// The start's steps that wait until the icon shows: the system's network information (tens of
// milliseconds of libraries and bus calls) and accessibility (the accessibility bus, over the
// session bus).
void startAfterTheIcon() {
  PelorinReachability::loadSystemNetworkInformation();
#if QT_CONFIG(accessibility)
  QAccessible::setRootObject(qApp);
#endif
}

// Once the icon has docked or the wait for a tray is over: where to find the program and how to
// end it, for whoever started it from a terminal.
void sayWhereItIs(const PelorinStatusBarIcon& icon) {
  const QString place = icon.docked()
                            ? QStringLiteral("its icon is in the system tray; a click on it opens the panel")
                            : QStringLiteral(
                                  "no system tray shows its icon, so the panel opens as a window "
                                  "(starting Pelorin again shows it)");
  say(QStringLiteral("running: %1. To stop it: %2 --quit, or Ctrl-C in this terminal")
          .arg(place, QCoreApplication::applicationFilePath()));
}

}  // namespace

int main(int argc, char** argv) {
  // Fixed allocator thresholds: by default a freed large block (the core's list of every transfer,
  // read once after sign-in) raises the mapping threshold to its size and the trim threshold to
  // twice that, after which lists that large come from the heap and up to that much freed memory
  // stays resident.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  const std::vector<std::string> start_environment = environmentOf(environ);
  // Placing the panel under the icon, global hot keys and screen capture need X11: on Wayland the
  // program runs through XWayland unless the user chose a platform.
  if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
  // Before anything else, so a quit asked during the start is not lost.
  platform::QuitSignals::install();

  const QStringList arguments = argumentsOf(argc, argv);
  const platform::CommandLineRequests command_line =
      platform::parseCommandLine(arguments, QDir::currentPath());
  for (const QString& error : command_line.errors) say(error);

  platform::SingleInstanceChannel channel;
  QString error;
  switch (channel.start(&error)) {
    case platform::SingleInstanceChannel::Role::Secondary:
      return handOver(channel, command_line, argc, argv);
    case platform::SingleInstanceChannel::Role::Failed:
      say(error);
      return 1;
    case platform::SingleInstanceChannel::Role::Primary:
      break;
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pelorin"));
  QApplication::setOrganizationName(QStringLiteral("Pelorin"));
  QApplication::setApplicationVersion(pa_applicationVersion());
  QApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
  QApplication::setQuitOnLastWindowClosed(false);
  // The desktop's autostart starts the program; the session must not restart it as well.
  QObject::connect(&application, &QGuiApplication::saveStateRequest,
                   [](QSessionManager& manager) { manager.setRestartHint(QSessionManager::RestartNever); });

  if (!channel.listen(&error)) {
    say(error);
    return 1;
  }
  PACursorBlink cursor_blink;
  // The core's settings in the environment, while this is the only thread: the bus connection
  // below reads the environment on a thread of its own, and a write then (the state's start sets
  // the same variables) could move the environment under that read.
  PAServiceChoice::applyToEnvironment();
  PelorinStateWrapper::setEnvironmentVariables();
  // What the icon waits for, begun on the pool's threads while the state and the controller are
  // made: the session bus's connection (the tray host asks the bus first; connecting takes a few
  // round trips) and the process's first drawing (the icon's image; the first antialiased
  // drawing costs a few milliseconds).
  QThreadPool::globalInstance()->start([] { QDBusConnection::sessionBus(); });
  QThreadPool::globalInstance()->start([] { PelorinStatusIconRenderer::warmUp(); });

  PelorinPageFactory factory;
  platform::NullUpdater updater(PAUpdateAnswer::show);

  PAAppDelegate::Services services;
  services.updater = &updater;
  services.make_controller = [&factory](PAMainControllerProtocol* delegate) {
    PAMainController::Services controller_services = PAMainController::desktopServices(&factory);
    // The recipient search reads address books on threads of its own: they end before the framework.
    controller_services.stop_background_work = [] { PelorinSearchController::stopFillsAndWait(); };
    auto controller = std::make_unique<PAMainController>(delegate, std::move(controller_services));
    PelorinStatusBarIcon* icon = controller->status_item();
    icon->afterDocking([icon] { sayWhereItIs(*icon); });
    // The icon shows as the controller is made (when a tray is there): what is not the icon and
    // costs bus calls starts on a later turn.
    platform::postToMain(startAfterTheIcon);
    return controller;
  };
  auto delegate = std::make_unique<PAAppDelegate>(std::move(services));

  QObject::connect(&channel, &platform::SingleInstanceChannel::messageReceived,
                   [&delegate](const platform::InstanceMessage& request) { deliver(*delegate, request); });
  // The first signal quits cleanly; a second one while that runs ends the program at once.
  int signals_seen = 0;
  platform::QuitSignals quit_signals([&](int) {
    if (++signals_seen > 1) {
      QCoreApplication::exit(0);
      return;
    }
    delegate->handleQuitEvent();
  });
  // The session ending without a signal: the quit steps still run once.
  QObject::connect(&application, &QCoreApplication::aboutToQuit, [&delegate] {
    if (auto* controller = dynamic_cast<PAMainController*>(delegate->controller());
        controller && !controller->quitting()) {
      controller->handleQuit();
    }
  });

  delegate->applicationWillFinishLaunching();
  for (const platform::InstanceMessage& request : command_line.requests) deliver(*delegate, request);
  platform::postToMain([&delegate, arguments] { delegate->applicationDidFinishLaunching(arguments); });
  // Not QApplication::exec(): it first sets accessibility up, which connects to the session bus
  // and asks it for the accessibility bus before the loop's first turn, ahead of the icon. The
  // loop runs without it, and accessibility starts once the icon shows (startAfterTheIcon).
  const int status = QCoreApplication::exec();
  delegate.reset();
  // The hot-key grabs, bus connections, windows and watches of the process-wide services go
  // while the application object, whose X and bus connections they use, still exists.
  PAAppDelegate::releaseSharedDesktopServices();
  // The core state goes while the libraries it uses (TLS among them) are still up.
  PelorinStateWrapper::release();
  channel.stop();
  // Another service was chosen: the state is made for one service, so the program starts again.
  if (PAServiceChoice::restartRequested()) startAgain(argv, start_environment);
  return status;
}
