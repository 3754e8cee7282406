// What the program says when a page cannot be had: the words for each way a
// load fails, what is wrong with a certificate the engine turned down, the
// notice over a page kept on screen and the page shown in place of one that
// never came. Every text is GBK, like every text of the program, and goes
// to UTF-8 only where it leaves for the toolkit or the engine.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <string>

namespace units::web {

// One failed load, in the words the program shows.
struct Failure {
  std::string what;    // what failed, in a user's words
  std::string engine;  // the engine's own message, as it gave it; may be empty
  // Only for a certificate turned down: what is wrong with it, its subject,
  // issuer, validity and SHA-256 fingerprint, how to trust it, and the
  // certificate itself in PEM form.
  std::string certificate;
  std::string certificate_pem;  // ASCII

  bool operator==(const Failure&) const = default;
};

// False for the load errors that are no failure of the page: a load
// cancelled by the next one, or handed over to a download or a plug-in.
bool IsFailure(const GError* error);

// - Errors of the network (connection refused, reset, timed out; name not
//   resolved; host or network unreachable; the proxy failing), of TLS, of an
//   address the engine cannot show, and anything else, each in its own
//   words; `offline`: offline mode is on, so a page not in the cache is
//   the reason, whatever the error says.
Failure DescribeLoadError(const GError* error, bool offline);

// - A certificate turned down: self-signed (an unknown issuer that is its
//   own subject), unknown issuer, issued for another host, not yet valid,
//   expired, revoked, insecure, or otherwise in error, each listed.
Failure DescribeCertificate(GTlsCertificate* certificate,
                            GTlsCertificateFlags errors);

// SHA-256 of the certificate's DER form, as upper-case hex byte pairs
// joined by ":"; empty if the engine gave no certificate.
std::string CertificateFingerprint(GTlsCertificate* certificate);

// The local wall-clock time of `unix_us` (microseconds since 1970), as
// HH:MM:SS.
std::string ClockTime(gint64 unix_us);

// The notice over a page kept on screen: what failed for `address` (UTF-8),
// since `since`, and that the page shown is the one loaded at `last_good`
// (both ClockTime), then the engine's message and the certificate's lines.
std::string NoticeText(const Failure& failure, const std::string& address,
                       const std::string& since, const std::string& last_good);

// What the notice says as it goes, for a screen reader.
std::string RecoveredText();

// What the notice says over the server's 401 answer after a good page.
std::string UnauthorizedText(const std::string& since,
                             const std::string& last_good);

// The program's own page for a first load that failed, as UTF-8 HTML: what
// failed, for which address (UTF-8), and what the user can do. Its text
// begins well below the view's top 16 px, which lie above the window.
std::string ErrorPage(const Failure& failure, const std::string& address);

}  // namespace units::web
