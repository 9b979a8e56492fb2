#pragma once

#include "EndToEndSession.h"

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>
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
  // Waits for the peer's answers turning the caller's event loop (in a test that is an account
  // itself, its session's clock turns with it).
  Peer(const QString& program, const QString& home, const QString& service) {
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
  ~Peer() { quit(); }

  // Ends the peer program (as a user quits it); its events stay.
  void quit() {
    if (process_.state() == QProcess::NotRunning) return;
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
    if (!test_wait::waitUntil(
            [this] { return !replies_.empty() || process_.state() == QProcess::NotRunning; },
            std::chrono::seconds(90), "the peer answers or ends"))
      return {};
    if (replies_.empty()) return {};
    const QString line = replies_.front();
    replies_.erase(replies_.begin());
    return line;
  }

  QProcess process_;
  std::vector<QString> replies_;
  std::vector<Event> events_;
};

}  // namespace e2e
