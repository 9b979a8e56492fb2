#pragma once

#include <QString>
#include <QUrl>

// The service's web site, the only host that pages open with a sign-in token. A typed setting:
// an https origin (scheme, host, optional port; no user, path, query or fragment), read from the
// environment variable PELORIN_WEB_HOST at first use, and empty when it is unset or anything else
// (the local service has no web site: then no page opens). Main thread.
class PAServiceWebHost {
 public:
  PAServiceWebHost() = delete;

  static QUrl host();
  // Sets the host; false and nothing changed for anything but an https origin. An empty URL
  // clears it.
  static bool setHost(const QUrl& host);
  // Whether `url` is an origin setHost accepts.
  static bool isValidHost(const QUrl& url);
  // The page at `path_and_query` ("/account?utm_source=app") on the host; an empty URL while the
  // host is empty. Query values appended later must already be percent-encoded.
  static QUrl pageUrl(const QString& path_and_query);
};
