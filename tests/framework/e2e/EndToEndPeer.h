#pragma once

#include "EndToEndSession.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QString>

#include <chrono>
#include <functional>
#include <vector>

namespace e2e {

// The second account: the peer program (framework_e2e_peer) on the same service folder, driven by
// commands on its standard input; its notifications are kept as they arrive.
class Peer {
 public:
  // Turns the caller's event loop until the condition holds or the limit passes.
  using Wait = std::function<bool(const std::function<bool()>& done, std::chrono::seconds limit)>;

  // In a test that is an account itself: its session's loop (and clock) turns while waiting.
  Peer(Session& session, const QString& program, const QString& home, const QString& service)
      : Peer([&session](const std::function<bool()>& done,
                        std::chrono::seconds limit) { return session.waitUntil(done, limit); },
             program, home, service) {}
  // In a test that drives another program: `wait` turns the test's own loop.
  Peer(Wait wait, const QString& program, const QString& home, const QString& service)
      : wait_(std::move(wait)) {
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
      while (process_.canReadLine()) {
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        if (line.startsWith(QLatin1String("event "))) {
          events_.push_back(Event::fromLine(line.mid(6)));
        } else {
          replies_.push_back(line);
        }
      }
    });
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program, {home, service});
    EXPECT_EQ(reply(), QStringLiteral("ready"));
  }
  ~Peer() {
    process_.write("quit\n");
    if (!process_.waitForFinished(20000)) process_.kill();
  }

  // The peer's answer to one command; "fail ..." on its failures, "" when it never answers.
  QString command(const QString& line) {
    process_.write((line + QLatin1Char('\n')).toUtf8());
    return reply();
  }
  const std::vector<Event>& events() const { return events_; }

 private:
  QString reply() {
    if (!wait_([this] { return !replies_.empty() || process_.state() == QProcess::NotRunning; },
               std::chrono::seconds(90)))
      return {};
    if (replies_.empty()) return {};
    const QString line = replies_.front();
    replies_.erase(replies_.begin());
    return line;
  }

  Wait wait_;
  QProcess process_;
  std::vector<QString> replies_;
  std::vector<Event> events_;
};

}  // namespace e2e
