#pragma once

#include "PelorinApp/PAUserPrefs.h"

#include <QString>
#include <QUrl>

#include <optional>

// Which service the program speaks to: "This computer" (the embedded service, an empty address)
// or a network service at an https address, with the SHA-256 fingerprint of its certificate when
// the user trusted a certificate that no authority vouches for. The user's choice is kept in the
// preferences; the core reads the choice in effect from the environment when its state is made
// (PELORIN_SERVICE_URL, PELORIN_SERVICE_FINGERPRINT), so a new choice takes effect at the next
// start. Main thread.
struct PAServiceChoice {
  QUrl url;             // empty: this computer
  QString fingerprint;  // upper-case pairs joined by ":"; empty: the system's authorities decide

  bool thisComputer() const { return url.isEmpty(); }
  bool operator==(const PAServiceChoice& other) const = default;

  // "This computer", or the address.
  QString displayName() const;

  // The choice kept in the preferences.
  static PAServiceChoice stored();
  // Keeps `choice`, written to the file before this returns (the program starts again next).
  static void store(const PAServiceChoice& choice);
  // The service this process's state was made for, as the environment names it.
  static PAServiceChoice inUse();
  // Whether the service in use is the environment's choice rather than the stored one (the
  // environment outranks the form).
  static bool chosenByEnvironment();
  // At the program's start, before any other thread runs: the stored choice becomes the core's
  // environment, unless PELORIN_SERVICE_URL is set already (the user's environment wins).
  static void applyToEnvironment();

  // What the user typed on the sign-in form: empty or "This computer" (any case) is this computer,
  // an https address with a host is that address without path, query or fragment; anything else
  // is refused.
  static std::optional<QUrl> parseAddress(const QString& text);
  // A fingerprint as the service prints it (hexadecimal, with or without ":", any case) in the
  // form "AA:BB:..."; empty when it is not 32 bytes of hexadecimal.
  static QString canonicalFingerprint(const QString& text);
  // A fingerprint as people compare it: lines of eight pairs, so that every line has the same
  // length whatever the width of the text around it. Any other text stands as it is.
  static QString groupedFingerprint(const QString& fingerprint);

  // The program is to start again once it has quit (a new service was chosen).
  static void requestRestart();
  static bool restartRequested();
  static void cancelRestart();
};
