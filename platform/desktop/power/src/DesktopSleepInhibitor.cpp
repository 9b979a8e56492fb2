/*
 * Holds at most one idle inhibition, asked of the portal first and of the login manager when the
 * portal call fails. state_ tells what is held, wanted_ what the caller asked last; each grant
 * checks wanted_ on arrival, so a release made during Taking takes effect then. When both ways
 * fail, the state returns to Idle and wanted_ is cleared, so a later inhibit tries again.
 */
#include "platform/desktop/DesktopSleepInhibitor.h"

#include "Logind.h"

#include "login1_manager_interface.h"
#include "portal_inhibit_interface.h"
#include "portal_request_interface.h"

#include <QDBusPendingCallWatcher>

namespace platform {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
// The portal's flag for suspend: its idle flag only keeps the screen from blanking.
constexpr uint kPortalSuspend = 4;

}  // namespace

DesktopSleepInhibitor::DesktopSleepInhibitor(Options options) : options_(std::move(options)) {}

DesktopSleepInhibitor::~DesktopSleepInhibitor() {
  wanted_ = false;
  giveBack();
}

QString DesktopSleepInhibitor::holder() const {
  switch (state_) {
    case State::HeldByPortal:
      return QStringLiteral("portal");
    case State::HeldByLogind:
      return QStringLiteral("login1");
    default:
      return {};
  }
}

void DesktopSleepInhibitor::inhibit(const QString& reason) {
  wanted_ = true;
  // Only Idle starts a request. During Taking, setting wanted_ is enough: inhibit, release,
  // inhibit in quick succession ends up holding the one grant, with the first call's reason.
  if (state_ == State::Idle) {
    state_ = State::Taking;
    takeThroughPortal(reason);
  }
}

void DesktopSleepInhibitor::release() {
  wanted_ = false;
  if (state_ == State::HeldByPortal || state_ == State::HeldByLogind) {
    giveBack();
  }
}

void DesktopSleepInhibitor::takeThroughPortal(const QString& reason) {
  OrgFreedesktopPortalInhibitInterface portal(kPortalService, kPortalPath, options_.session_bus);
  // The portal builds the request object's path from handle_token, so the counter gives each
  // request of this object a different one.
  const QVariantMap portal_options{
      {QStringLiteral("reason"), reason},
      {QStringLiteral("handle_token"), QStringLiteral("pelorin%1").arg(++token_)}};
  auto* call = new QDBusPendingCallWatcher(portal.Inhibit(QString(), kPortalSuspend, portal_options), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this, reason](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<QDBusObjectPath> reply = *w;
    if (reply.isError()) {
      takeThroughLogind(reason, reply.error().message());
      return;
    }
    // Closing the request object at this path is what ends the inhibition, so the path is kept
    // until giveBack.
    portal_request_ = reply.value().path();
    state_ = State::HeldByPortal;
    last_error_.clear();
    if (!wanted_) {
      giveBack();
    }
  });
}

void DesktopSleepInhibitor::takeThroughLogind(const QString& reason, const QString& portal_error) {
  // The portal's error is carried this far so that last_error_ can name both refusals.
  if (!options_.system_bus.isConnected()) {
    state_ = State::Idle;
    wanted_ = false;
    last_error_ = QStringLiteral("portal: %1; login1: no system bus").arg(portal_error);
    return;
  }
  OrgFreedesktopLogin1ManagerInterface logind(login1::kService, login1::kPath, options_.system_bus);
  auto* call = new QDBusPendingCallWatcher(
      logind.Inhibit(QStringLiteral("idle"), options_.application_name, reason, QStringLiteral("block")),
      this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this, portal_error](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
    // A reply without an error can still carry no valid descriptor; no lock is held then, so it
    // counts as a refusal.
    if (reply.isError() || !reply.value().isValid()) {
      state_ = State::Idle;
      wanted_ = false;
      last_error_ = QStringLiteral("portal: %1; login1: %2").arg(portal_error, reply.error().message());
      return;
    }
    logind_lock_ = reply.value();
    state_ = State::HeldByLogind;
    last_error_.clear();
    if (!wanted_) {
      giveBack();
    }
  });
}

// Does nothing in Idle or Taking, so the destructor can call it whatever the state.
void DesktopSleepInhibitor::giveBack() {
  if (state_ == State::HeldByPortal) {
    OrgFreedesktopPortalRequestInterface request(kPortalService, portal_request_, options_.session_bus);
    request.Close();
    portal_request_.clear();
  } else if (state_ == State::HeldByLogind) {
    // The lock lives as long as any copy of the descriptor: this is the only one.
    logind_lock_ = QDBusUnixFileDescriptor();
  } else {
    return;
  }
  state_ = State::Idle;
}

}  // namespace platform
