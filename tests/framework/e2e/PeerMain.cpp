// The second account of the end-to-end run: a program that drives the framework on commands read
// from its standard input, one per line, answers each with a line "ok ..." or "fail ...", and
// writes every notification it sees as a line "event <name> <id> <status>".
//
// Commands: register, login, accept, reject, wait, fullname, avatar, send, cancel, pace, rename, device,
// logout.
// Usage: framework_e2e_peer <home folder> <service folder>

#include "EndToEndSession.h"

#include <Vorn/PelorinAvatarManager.h>
#include <Vorn/PelorinDeviceManager.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinTransaction.h>
#include <Vorn/PelorinUserManager.h>

#include <vorn/testing.h>

#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <test_wait/WaitUntil.h>

using namespace std::chrono_literals;

namespace {

std::mutex g_output_mutex;

void say(const QString& line) {
  std::lock_guard lock(g_output_mutex);
  std::cout << line.toStdString() << std::endl;
}

// Lines of standard input, read on a thread of their own and taken by the main loop.
class Input {
 public:
  Input() {
    std::thread([this] {
      std::string line;
      while (std::getline(std::cin, line)) push(QString::fromStdString(line));
      push(QStringLiteral("quit"));
    }).detach();
  }
  bool take(QString& line) {
    std::lock_guard lock(mutex_);
    if (lines_.empty()) return false;
    line = lines_.front();
    lines_.pop_front();
    return true;
  }

 private:
  void push(const QString& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  std::mutex mutex_;
  std::deque<QString> lines_;
};

std::shared_ptr<PelorinPeerTransaction> transaction(uint32_t id) {
  return PelorinPeerTransactionManager::sharedInstance()->transactionWithId(id);
}

bool announcedWaiting(const e2e::Session& session, uint32_t id) {
  for (const e2e::Event& event : session.events()) {
    if (event.id == id && event.status == PelorinTransactionStatusWaitingAccept) return true;
  }
  return false;
}

QString handle(e2e::Session& session, const QStringList& words) {
  const QString command = words.value(0);
  const auto id = static_cast<uint32_t>(words.value(1).toUInt());
  if (command == QLatin1String("register")) {
    // register <email> <password> <full name...>
    const int32_t status =
        session.registerAccount(words.mid(3).join(QLatin1Char(' ')), words.value(1), words.value(2));
    return QStringLiteral("ok %1 %2").arg(status).arg(session.manager()->self_id());
  }
  if (command == QLatin1String("accept") || command == QLatin1String("reject")) {
    // As a view would: act once the waiting transfer has been announced, not merely stored.
    if (!test_wait::waitUntil(
            [&] {
              auto t = transaction(id);
              return t && t->status() == PelorinTransactionStatusWaitingAccept &&
                     announcedWaiting(session, id);
            },
            60s, "the transfer waits for acceptance, announced"))
      return QStringLiteral("fail never waited for acceptance: status %1 of %2 transfers")
          .arg(transaction(id) ? static_cast<int>(transaction(id)->status()) : -1)
          .arg(PelorinPeerTransactionManager::sharedInstance()->transactions().size());
    if (command == QLatin1String("accept")) {
      if (!PelorinPeerTransactionManager::sharedInstance()->acceptTransaction(transaction(id)))
        return QStringLiteral("fail refused");
    } else {
      PelorinPeerTransactionManager::sharedInstance()->rejectTransaction(transaction(id));
    }
    return QStringLiteral("ok");
  }
  if (command == QLatin1String("wait")) {
    // wait <id> <status>
    const auto wanted = static_cast<PelorinTransactionStatus>(words.value(2).toInt());
    if (!test_wait::waitUntil(
            [&] {
              auto t = transaction(id);
              return t && t->status() == wanted;
            },
            60s, "the transfer reaches the status"))
      return QStringLiteral("fail status %1")
          .arg(transaction(id) ? static_cast<int>(transaction(id)->status()) : -1);
    return QStringLiteral("ok");
  }
  if (command == QLatin1String("fullname")) {
    std::atomic<int32_t> status{0};
    session.manager()->setSelfFullname(
        words.mid(1).join(QLatin1Char(' ')),
        PelorinResultHandler::fromFunction(QStringLiteral("peer"), QStringLiteral("renamed:"),
                                           [&status](const PelorinStateResult& r) { status = r.status(); }));
    if (!test_wait::waitUntil([&] { return status.load() != 0; }, 60s, "the rename answers"))
      return QStringLiteral("fail no answer");
    return QStringLiteral("ok %1").arg(status.load());
  }
  if (command == QLatin1String("avatar")) {
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::red);
    PelorinAvatarManager::sharedInstance()->setSelfAvatar(picture);
    return QStringLiteral("ok");
  }
  if (command == QLatin1String("send")) {
    // send <user id> <message, "_" for spaces, "-" for none> <paths...>
    auto user = PelorinUserManager::sharedInstance()->userWithId(id);
    if (!user) return QStringLiteral("fail no user %1").arg(id);
    QString message = words.value(2);
    message = message == QLatin1String("-") ? QString() : message.replace(QLatin1Char('_'), QLatin1Char(' '));
    const QList<uint32_t> ids = PelorinPeerTransactionManager::sharedInstance()->sendFiles(
        words.mid(3), {PelorinRecipient(user)}, message);
    if (ids.value(0) == 0) return QStringLiteral("fail refused");
    return QStringLiteral("ok %1").arg(ids.value(0));
  }
  if (command == QLatin1String("cancel")) {
    auto t = transaction(id);
    if (!t) return QStringLiteral("fail no transfer %1").arg(id);
    PelorinPeerTransactionManager::sharedInstance()->cancelTransaction(t);
    return QStringLiteral("ok");
  }
  if (command == QLatin1String("pace")) {
    // pace <bytes per step> <steps per poll>: data moves in steps, never in one copy.
    vorn::testing::set_link_delivery(session.manager()->state(), false);
    vorn::testing::set_transfer_pace(session.manager()->state(), id, words.value(2).toUInt());
    return QStringLiteral("ok");
  }
  if (command == QLatin1String("login"))
    return QStringLiteral("ok %1").arg(session.login(words.value(1), words.value(2)));
  if (command == QLatin1String("rename")) {
    // rename <name>: as the settings pane renames this device; answers once the service has it.
    const QString name = words.value(1);
    PelorinDeviceManager::sharedInstance()->setThisDeviceName(name);
    if (!test_wait::waitUntil([&] { return e2e::Session::storedDeviceName() == name; }, 60s,
                              "the service has the name"))
      return QStringLiteral("fail stored %1").arg(e2e::Session::storedDeviceName());
    return QStringLiteral("ok");
  }
  if (command == QLatin1String("device"))
    return QStringLiteral("ok %1").arg(e2e::Session::storedDeviceName());
  if (command == QLatin1String("logout")) return QStringLiteral("ok %1").arg(session.logout());
  return QStringLiteral("fail unknown command %1").arg(command);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <home folder> <service folder>\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  e2e::Session session(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
  session.on_event = [](const e2e::Event& event) { say(QStringLiteral("event ") + event.line()); };
  Input input;
  say(QStringLiteral("ready"));
  for (;;) {
    QString line;
    // The parent ends the run; a silent parent for ten minutes means it is gone.
    if (!test_wait::waitUntil([&] { return input.take(line); }, std::chrono::minutes(10), "a command comes"))
      return 1;
    if (line == QLatin1String("quit")) break;
    say(handle(session, line.split(QLatin1Char(' '), Qt::SkipEmptyParts)));
  }
  return 0;
}
