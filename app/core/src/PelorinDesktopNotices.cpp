/*
 * Builds the desktop notices for transfers, links, updates, contacts and plan changes, and returns
 * them to the caller without showing them. Facts about a transfer or link go in; a title, a text,
 * a sound and a user_info map come out. Most notices pass through notice(), which looks up the
 * title, while the text must arrive ready to show. The user_info map carries the transaction or
 * link id where there is one, usually with the process id. No state is kept between calls apart
 * from a constant table of titles.
 */
#include "PelorinApp/PelorinDesktopNotices.h"

#include "PelorinApp/PALocalized.h"

#include <QMap>
#include <QTextBoundaryFinder>

#include <unistd.h>

namespace PelorinDesktopNotices {

namespace {

// Names from 19 characters on are shortened; bases under 16 characters never are.
constexpr qsizetype kShortenFrom = 19;
constexpr qsizetype kLongBase = 16;
constexpr qsizetype kKeptBase = 15;

// Works on its own copy of the map; a "pid" entry already in it is replaced.
QVariantMap withPid(QVariantMap info) {
  info.insert(QStringLiteral("pid"), static_cast<int>(getpid()));
  return info;
}

QString tr(const char* key) { return pa_localized(key); }

// The joining formats "%@ %@" and "%@ %@ %@" are not looked up; the parts they join are.
QString join(std::initializer_list<QString> parts) {
  QStringList list(parts);
  return list.join(QLatin1Char(' '));
}

// Looks up the title only. A title with a name filled in cannot go through here, which is why
// contactJoinedNotice builds its notice directly.
PelorinDesktopNotice notice(const char* title, const QString& text, PelorinDesktopNotice::Sound sound,
                            QVariantMap user_info = {}) {
  return PelorinDesktopNotice{tr(title), text, sound, std::move(user_info), false};
}

using Sound = PelorinDesktopNotice::Sound;

// What the sender is told of a failed transfer: the reason where the core gives one the sender
// can act on (a send to oneself that no device could take; a file gone before it was sent),
// else that something went wrong.
QString failureText(const PelorinPeerTransactionFacts& t) {
  if (t.status_info == PelorinStatusInfoNoOtherDevice) {
    return tr("There is no other device on your account to send to.");
  }
  // Without a file name the sentence would have a gap, so that case falls through to the general
  // text.
  if (t.status_info == PelorinStatusInfoSourceMissing && !t.missing_file.isEmpty()) {
    return pa_localizedFormat("%@ was moved or deleted before it could be sent.", {t.missing_file});
  }
  return tr("Something went wrong. Keep calm and try again.");
}

}  // namespace

QVariantMap transactionUserInfo(uint32_t transaction_id) {
  return withPid({{QStringLiteral("transaction_id"), transaction_id}});
}

QVariantMap linkUserInfo(uint32_t link_id) { return withPid({{QStringLiteral("link_id"), link_id}}); }

// Shortens the part before the last dot and keeps the extension: "holiday-photos-2019.jpeg" has a
// base of 19 characters, keeps the first 15 and becomes "holiday-photos-...jpeg". The extension's
// own dot is not added after the three dots.
QString truncateFilename(const QString& name) {
  // A dot that starts the name starts no extension (".profile" has none).
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const bool has_extension = dot > 0;
  const QString base = has_extension ? name.left(dot) : name;
  const QString extension = has_extension ? name.mid(dot + 1) : QString();
  if (base.size() < kLongBase) {
    return name;
  }
  // Never cut a character the user sees as one (a surrogate pair, a letter and its accents).
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, base);
  // The base has at least 16 units here, so position 15 lies inside it. The cut only moves
  // forward: a surrogate pair at units 14 and 15 is kept whole, which makes the end 16.
  graphemes.setPosition(kKeptBase);
  qsizetype end = kKeptBase;
  if (!graphemes.isAtBoundary()) {
    end = graphemes.toNextBoundary();
  }
  return base.left(end) + QStringLiteral("...") + extension;
}

// Two or more files are shown as a count and a single one by name; an empty list gives an empty
// label. The limit of 19 counts the extension, so "notes.configuration" reaches truncateFilename
// but comes back whole, its base being only 5 long.
QString fileLabel(const QStringList& files) {
  if (files.size() >= 2) {
    return pa_localizedFormat("%lu files", {static_cast<unsigned long>(files.size())});
  }
  const QString name = files.value(0);
  return name.size() >= kShortenFrom ? truncateFilename(name) : name;
}

// Gives no notice when the user is neither sender nor recipient, or when the status has nothing to
// tell this side. Callers must expect an empty result.
std::optional<PelorinDesktopNotice> statusNotice(const PelorinPeerTransactionFacts& t) {
  if (!t.sender_is_self && !t.recipient_is_self) {
    return std::nullopt;
  }
  std::optional<PelorinDesktopNotice> n;
  switch (t.status) {
    case PelorinTransactionStatusWaitingAccept:
      // Tested before receivable, so a transfer with from_device set is announced as sending and
      // never asks to be accepted.
      if (t.from_device) {
        // A transfer from the user to themselves, with to_device set and a recipient device named,
        // raises no question.
        n = notice("Now Sending!", tr("Your transfer is in progress!"), Sound::Incoming);
      } else if (t.receivable && !(t.to_device && t.sender_is_self && !t.recipient_device.isEmpty())) {
        n = notice("Incoming!",
                   pa_localizedFormat("%@ wants to send %@ to you", {t.sender_fullname, fileLabel(t.files)}),
                   Sound::Incoming);
        // The one notice that sets accept_buttons.
        n->accept_buttons = true;
      }
      break;
    case PelorinTransactionStatusCloudBuffered:
      n = notice("Sent!", tr("We’ll let you know when your file has been delivered."), Sound::Finished);
      break;
    case PelorinTransactionStatusFinished:
      // Both conditions are needed: when users send to themselves, sender_is_self alone does not
      // tell the sending end from the receiving one.
      if (t.sender_is_self && t.from_device) {
        n = notice("Delivered!",
                   pa_localizedFormat("Voilà, your file has been delivered to %@", {t.recipient_fullname}),
                   Sound::Finished);
      } else {
        n = notice("Received!", tr("Voilà, your file is available. Open it now!"), Sound::Finished);
      }
      break;
    case PelorinTransactionStatusFailed:
      // The reason is worded for the sender; a recipient gets the title with an empty text.
      n = notice("Transfer stopped!", t.sender_is_self ? failureText(t) : QString(), Sound::None);
      break;
    case PelorinTransactionStatusCanceled:
      // The order of these tests matters. canceler_is_self comes before sender_is_self, or senders
      // who cancel their own transfer would be told that it was declined. Once both are ruled out,
      // the user is the recipient and someone else canceled.
      if (!t.has_canceler) {
        n = notice("Canceled", tr("Your transfer has been canceled"), Sound::None);
      } else if (t.canceler_is_self) {
        n = notice("Canceled", tr("You canceled the transfer"), Sound::None);
      } else if (t.sender_is_self) {
        n = notice("Declined",
                   pa_localizedFormat("Unfortunately %@ declined your file", {t.canceler_fullname}),
                   Sound::None);
      } else {
        n = notice("Canceled", pa_localizedFormat("%@ canceled the transfer", {t.canceler_fullname}),
                   Sound::None);
      }
      break;
    case PelorinTransactionStatusRejected:
      // The recipient gets no notice of a rejection.
      if (t.sender_is_self) {
        n = notice("Declined!",
                   pa_localizedFormat("Unfortunately %@ declined your transfer", {t.other_user_fullname}),
                   Sound::None);
      }
      break;
    case PelorinTransactionStatusGhostUploaded:
      if (t.sender_is_self && t.from_device) {
        // Filled as it stands, not looked up.
        n = notice(
            "Ready!",
            pa_format(QStringLiteral("Voilà, your file is ready for %@ to download"), {t.recipient_fullname}),
            Sound::None);
      }
      break;
    default:
      break;
  }
  // Attached in one place for every status, so a new case above need not add the transaction id
  // itself.
  if (n) {
    n->user_info = transactionUserInfo(t.id_);
  }
  return n;
}

PelorinDesktopNotice acceptedNotice(const PelorinPeerTransactionFacts& t) {
  return notice("Accepted!", join({t.other_user_fullname, tr("accepted your transfer")}), Sound::None,
                transactionUserInfo(t.id_));
}

PelorinDesktopNotice linkNotice(const PelorinLinkTransactionFacts& link) {
  QString text;
  // Checked before folder, so a link with both flags set is described as a screenshot.
  if (link.screenshot) {
    text = tr("A link to the screenshot has been copied to your clipboard");
  } else if (link.folder) {
    text = tr("A link to the folder has been copied to your clipboard");
  } else {
    text = tr("A link to the file has been copied to your clipboard");
  }
  return notice("Link copied!", text, Sound::Incoming, linkUserInfo(link.id_));
}

PelorinDesktopNotice linkFailedNotice() {
  // Carries no user_info at all, neither a link id nor a pid.
  return notice("Link Failed!", tr("Oh no! Contact support if this persists"), Sound::None);
}

QString actionFailureReason(int32_t result) {
  // The core's statuses that an action on a transfer ends with.
  constexpr int32_t kFileError = -6;
  constexpr int32_t kServiceUnavailable = -14;
  constexpr int32_t kNotSignedIn = -4;
  constexpr int32_t kSessionEnded = -101;
  constexpr int32_t kNotFound = -3;
  constexpr int32_t kNotPermitted = -5;
  constexpr int32_t kInternalError = -1;
  switch (result) {
    case kFileError:
      return tr(
          "Pelorin cannot save files in your download folder. Choose another folder in the settings, "
          "then try again.");
    case kServiceUnavailable:
      return tr("The service cannot be reached. Try again once Pelorin is back online.");
    // Both codes give the same advice, since signing in is the way on from either.
    case kNotSignedIn:
    case kSessionEnded:
      return tr("You are signed out. Sign in, then try again.");
    case kNotFound:
      return tr("This transfer no longer exists.");
    case kNotPermitted:
      return tr("This transfer has moved on meanwhile.");
    case kInternalError:
      return tr("The service failed. Try again later.");
    default:
      // An unlisted code is put into the text, so that the user can report it.
      return pa_localizedFormat("The service refused it (error %d). Try again later.", {result});
  }
}

// Combines a title chosen by action with a reason chosen by result. With the subject "a.txt" and
// result -3 the text reads "a.txt: This transfer no longer exists." in English; an empty subject
// leaves the reason alone. The user_info is passed on as given, so the caller supplies any id or
// pid.
PelorinDesktopNotice actionFailedNotice(const QString& action, int32_t result, const QString& subject,
                                        QVariantMap user_info) {
  // Holds lookup keys, not translated titles; notice() translates the chosen one on each call. An
  // action missing from the table gets the general title.
  static const QMap<QString, const char*> titles = {
      {QStringLiteral("accept"), "Unable to accept"}, {QStringLiteral("reject"), "Unable to decline"},
      {QStringLiteral("pause"), "Unable to pause"},   {QStringLiteral("resume"), "Unable to resume"},
      {QStringLiteral("cancel"), "Unable to cancel"}, {QStringLiteral("delete"), "Unable to delete"}};
  const QString reason = actionFailureReason(result);
  const QString text = subject.isEmpty() ? reason : subject + QStringLiteral(": ") + reason;
  return notice(titles.value(action, "Unable to do that"), text, Sound::None, std::move(user_info));
}

PelorinDesktopNotice linkCopiedNotice(const PelorinLinkTransactionFacts& link) {
  // The name sits between two separately translated parts, so every language gets the same order:
  // "Copied link for", the name, "to the clipboard".
  return notice("Got Link!", join({tr("Copied link for"), link.name, tr("to the clipboard")}), Sound::None,
                linkUserInfo(link.id_));
}

PelorinDesktopNotice applicationUpdatedNotice(const QString& version) {
  // There is no transfer or link to refer to, so user_info holds the pid alone.
  return notice("Pelorin Updated!", join({tr("Pelorin updated to version"), version}), Sound::None,
                withPid({}));
}

PelorinDesktopNotice contactJoinedNotice(const QString& name, const QString& details) {
  return PelorinDesktopNotice{
      pa_localizedFormat("%@ joined!", {name}),
      pa_localizedFormat("Your contact %@ (%@) just joined Pelorin!", {name, details}), Sound::None,
      withPid({}), false};
}

PelorinDesktopNotice planChangedNotice(const QString& plan) {
  // Filled as it stands, not looked up.
  return PelorinDesktopNotice{tr("Account plan changed!"),
                              pa_format(QStringLiteral("You've changed to the %@"), {plan}),
                              Sound::None,
                              {},
                              false};
}

PelorinDesktopNotice noTrayNotice() {
  return notice("No system tray found",
                tr("Pelorin runs without a tray icon. Start Pelorin again to show its panel."), Sound::None,
                withPid({}));
}

}  // namespace PelorinDesktopNotices
