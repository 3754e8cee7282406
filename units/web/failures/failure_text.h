// What the program says when a page cannot be had: the words for each way a
// load fails, what is wrong with a certificate the engine turned down, the
// notice over a page kept on screen and the page shown in place of one that
// never came. Every text here is UTF-8: none of it becomes a property.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace units::web {

// A certificate the engine turned down, as the program shows it. Every
// field is cleaned of control, bidirectional and line-breaking characters
// and cut to kLongestShown characters.
struct CertificateFacts {
  std::string reasons{};  // what is wrong with it, one reason after another
  std::string subject{};
  std::string issuer{};
  std::string valid_from{};   // "2027-01-03 12:00 UTC"
  std::string valid_to{};     // likewise
  std::string fingerprint{};  // as CertificateFingerprint
  std::string pem{};          // the certificate itself, ASCII; not cut

  bool operator==(const CertificateFacts&) const = default;
};

// One failed load, in the words the program shows.
struct Failure {
  std::string what{};  // what failed, in a user's words
  std::string
      engine{};  // the engine's own message, cleaned and cut; may be empty
  // Where the server sent the view, when it answered the address asked for
  // with a redirect to this one, which failed: in its shown form, cleaned
  // and cut. Empty otherwise.
  std::string sent_to{};
  std::optional<CertificateFacts> certificate{};  // for one turned down

  bool operator==(const Failure&) const = default;
};

// The most characters of outside text (an address, a name in a
// certificate, the engine's message) the program shows; a longer one is
// cut there and ends in "…". A megabyte of text would take the toolkit
// seconds to lay out and says no more than its start.
inline constexpr std::size_t kLongestShown = 300;

// Outside text as the program shows it: cleaned as CleanText does, cut at
// kLongestShown characters, with "…" where it was cut.
std::string Shown(std::string_view utf8);

// False for the load errors that are no failure of the page: a load
// cancelled by the next one, or handed over to a download or a plug-in.
bool IsFailure(const GError* error);

// - Errors of the network (connection refused, reset, timed out; name not
//   resolved; host or network unreachable; the proxy failing), of TLS, of an
//   address the engine cannot show (a host name with characters no host
//   name has, a port the engine keeps pages from), a file that is not
//   there, and anything else, each in its own words, for the load of
//   `address`;
// - `sent_to`, when not empty: the address the server sent the view to in
//   answer to `address`, where the load failed; a redirect to an address
//   other than http: or https: is named as that, whatever the error says;
// - `offline`: offline mode is on, so a page not in the cache is the
//   reason, whatever the error says.
Failure DescribeLoadError(const GError* error, bool offline,
                          std::string_view address = {},
                          std::string_view sent_to = {});

// The engine loaded a blank page in place of an address on a port it keeps
// pages from (IsRestrictedPort), without a word.
Failure DescribeRestrictedPort();

// The engine ended the page's process while a load was under way.
Failure DescribeEndedProcess();

// - A certificate turned down: self-signed (an unknown issuer that is its
//   own subject), unknown issuer, issued for another host, not yet valid,
//   expired, revoked, insecure, or otherwise in error, each listed; with
//   its subject, issuer, validity, fingerprint and PEM form when the engine
//   gave the certificate.
// `sent_to` as for DescribeLoadError.
Failure DescribeCertificate(GTlsCertificate* certificate,
                            GTlsCertificateFlags errors,
                            std::string_view sent_to = {});

// A load the refresh wait gave up with nothing come back: the server took
// no answer in time.
Failure DescribeNoAnswer();

// A page the program stopped, ending its process, for changing its own
// address without end.
Failure DescribeRunawayPage();

// A 5xx answer of the server: its status and the status's name, as in
// "HTTP 503（Service Unavailable）".
Failure DescribeServerError(unsigned status);

// SHA-256 of the certificate's DER form, as upper-case hex byte pairs
// joined by ":"; empty if the engine gave no certificate.
std::string CertificateFingerprint(GTlsCertificate* certificate);

// The local wall-clock time of `unix_us` (microseconds since 1970), as
// HH:MM:SS.
std::string ClockTime(gint64 unix_us);

// `unix_us` as the notice gives it: HH:MM:SS of the local wall clock, with
// the date before it (YYYY-MM-DD HH:MM:SS) when it is of another local day
// than `now_us`.
std::string NoticeTime(gint64 unix_us, gint64 now_us);

// The notice over a page kept on screen: what failed for `address` (the
// address asked for, shown without its password), since `since`, and that
// the page shown is the one loaded at `last_good` (both NoticeTime); then
// where the server sent the view, the engine's message and the
// certificate's lines.
std::string NoticeText(const Failure& failure, const std::string& address,
                       const std::string& since, const std::string& last_good);

// Said after the notice's text while failures recur: `failed` of the latest
// `refreshes` refreshes failed.
std::string RecurringText(int failed, int refreshes);

// Said after the notice's text in place of RecurringText while refreshes
// have come back well again, before it goes: `failed` of the latest
// `refreshes` failed, and the latest `good` came back.
std::string RecoveringText(int failed, int refreshes, int good);

// What the notice says as it goes, for a screen reader.
std::string RecoveredText();

// What the notice says over the server's 401 answer after a good page.
std::string UnauthorizedText(const std::string& since,
                             const std::string& last_good);

// The program's own page for a first load that failed, as HTML: what
// failed, for which address (shown without its password), and what the
// user can do. Made from failure_page.html; every slot's text is escaped
// for HTML. Its text begins well below the view's top 16 px, which lie
// above the window.
std::string ErrorPage(const Failure& failure, const std::string& address);

// Named slots, "{{name}}", in `text` filled with their values, each value
// escaped for HTML (g_markup_escape_text) when `html`. A section
// "{{#name}}...{{/name}}" stays when slot `name` is not empty and goes
// otherwise. A slot not given is left empty. Values are not read for
// slots of their own.
using Slots = std::vector<std::pair<std::string_view, std::string_view>>;
std::string Fill(std::string_view text, const Slots& slots, bool html);

}  // namespace units::web
