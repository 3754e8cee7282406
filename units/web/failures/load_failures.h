// What the view shows when a page cannot be had.
#pragma once

#include <gtkmm/overlay.h>
#include <sigc++/connection.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "units/web/failures/failure_notice.h"
#include "units/web/failures/failure_text.h"

namespace units::web {

// What the engine does on its own (WebKitGTK 2.50.6):
// 1. a navigation that gets no answer (refused, reset, timed out, a name
//    not resolved, a certificate turned down) replaces the page shown by an
//    error page of its own: one line in English at the page's top, which
//    the view's layout puts out of sight;
// 2. a handler of load-failed (load-failed-with-tls-errors for a
//    certificate) that answers TRUE keeps it from doing so, and as the
//    failed load never committed, the document shown stays as it is, where
//    the reader left it.
// This can go if the engine keeps the document shown and says why in the
// window's language itself.
//
// What it does, and says nothing of, with addresses it will not show
// (WebKitGTK 2.50.6):
// 1. an address on a port it keeps pages from (IsRestrictedPort) gets no
//    load-failed: the load commits and finishes a blank page in its place;
// 2. a server's redirect to a file: address ends the page's process, told
//    as a crash while the load is under way, and leaves the view blank;
// 3. a redirect to a data: or about: address commits an empty document
//    first, then fails as a "restricted network port";
// 4. the view's address at a load's start may still be the last
//    document's, so the address asked for is taken from the load's first
//    main resource, and a redirect is a failure at another address.
// These hooks can go if the engine reports each as a failed load of the
// address asked for, with the redirect's target and a reason of its own
// (FailurePageTest.AddressesTheEngineWillNotShowGetTheirReason).
//
// - A navigation to the address of the document shown (a refresh, the same
//   address asked for or shown, without #fragment) that fails without an
//   answer, after a page that the server sent, keeps that page, and the
//   notice says what failed, since when, and when the page shown was loaded.
//   So does one the refresh wait gives up unanswered (OnUnanswered), and a
//   5xx answer (the server's status and its name): the engine is told not
//   to take it, and the page shown stays as it was.
// - The notice, once up, stays until kCalm (3) refreshes of that address in
//   a row have come back well; meanwhile, and while failures recur, it says
//   how many of the latest kRecent (10) failed. A flapping server so shows
//   one steady notice. An answer for another address takes it away at once,
//   and the next outage's notice gives its own start.
// - Its times are the wall clock's (HH:MM:SS), with the date when they are
//   of another day than now.
// - Any other such failure (a first load, a new address, a refresh of a
//   failed first load) shows the program's own page in its place; a refresh
//   that fails the same way again leaves it as it is. A first load the
//   refresh wait gives up unanswered is left to go on.
// - Any other answer of the server is shown as it came, whatever its status
//   (a 5xx for a first load, a 4xx); a 401 for the address of the server's
//   own page shown brings the notice up over the server's 401 page.
// - A certificate that fails validation is never accepted: the notice or
//   the page says what is wrong with it, and how to trust it.
// - An address the engine will not show (a port it keeps pages from, a host
//   name no host has, a redirect to a file:, data:, about: or javascript:
//   address or to such a port) gets the program's page with its reason; a
//   redirect's page names the address asked for and where the server sent
//   the view.
// - A load that is cancelled is no failure: nothing changes (the engine
//   would show an error page for it); one handed to a download is left to
//   the engine.
class LoadFailures {
 public:
  using Offline = std::function<bool()>;
  // The wall clock, in microseconds since 1970.
  using WallClock = std::function<gint64()>;

  // Watches `view`, which must outlive it; the notice is a layer of
  // `layers`. `offline` tells whether the view is offline now.
  LoadFailures(WebKitWebView* view, Gtk::Overlay& layers, Offline offline,
               WallClock clock = g_get_real_time);
  ~LoadFailures();
  LoadFailures(const LoadFailures&) = delete;
  LoadFailures& operator=(const LoadFailures&) = delete;

  // Every load event of the view.
  void OnLoadChanged(WebKitLoadEvent event);
  // Every policy decision of the view; true when it has been taken here.
  bool OnDecidePolicy(WebKitPolicyDecision* decision,
                      WebKitPolicyDecisionType type);
  // A load of `address`, sent `unheard_for` ago, has had no answer within
  // the refresh wait's bound; an outage it begins began when it was sent.
  void OnUnanswered(const std::string& address,
                    std::chrono::milliseconds unheard_for);
  // The page of `address` has been stopped, its process ended, for moving
  // within itself without end: the program's own page says so.
  void OnPageStopped(const std::string& address);
  // Every navigation action the view is asked to decide, frames' too.
  void OnNavigationAction(WebKitPolicyDecision* decision);
  // The view's web process has ended.
  void OnProcessTerminated(WebKitWebProcessTerminationReason reason);

  const FailureNotice& notice() const { return notice_; }

 private:
  gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event,
                        const char* uri, GError* error);
  gboolean OnTlsErrors(WebKitWebView* view, const char* uri,
                       GTlsCertificate* certificate,
                       GTlsCertificateFlags errors);
  void Fail(const std::string& uri, const Failure& failure);
  void OnAnswer(bool same);
  bool IsShown(const std::string& uri) const;
  // A refresh of the good page shown failed: it stays, under the notice.
  // `failed_at`: when the failure began, if not now (wall clock, µs).
  void Kept(const std::string& uri, const Failure& failure,
            gint64 failed_at = 0);
  // The notice's text as things stand, shown.
  void ShowNotice();
  void EndOutage(const std::string& gone = {});
  std::string Time(gint64 unix_us) const;
  std::string SentTo(const char* uri) const;
  void OnResourceStarted(WebKitWebView* view, WebKitWebResource* resource,
                         WebKitURIRequest* request);

  WebKitWebView* view_;
  Offline offline_;
  WallClock clock_;
  FailureNotice notice_;
  std::string started_;  // the address of the load under way
  // The address the load under way asked for, before any redirect, as its
  // main resource gives it; empty until that resource starts.
  std::string asked_;
  // The last navigation action's address when it is on a port the engine
  // keeps pages from, until a load takes it up (as `navigation_`) or the
  // load shown finishes.
  std::string next_navigation_;
  std::string navigation_;
  std::string shown_request_;  // the address asked for the document shown
  std::string shown_uri_;      // and its own, without #fragment
  bool good_ = false;          // the document shown is the server's
  gint64 good_time_ = 0;       // when it came, in wall-clock microseconds
  // The outage under the notice: since when (0: none), what failed last
  // and for which address, the latest refreshes (true: failed, newest
  // last), and how many came back well in a row since the latest failure.
  gint64 failing_since_ = 0;
  Failure failure_;
  std::string failure_uri_;
  bool unauthorized_ = false;  // the latest failure was the server's 401
  std::deque<bool> recent_;
  int good_in_a_row_ = 0;
  // The program's own page: asked for and not yet committed, and the one
  // shown (its address and failure).
  // Loaded once the engine is done with the failure: loaded from its
  // handler, the engine cancels it and shows its own page for that.
  sigc::connection page_idle_;
  bool page_pending_ = false;
  bool page_shown_ = false;
  std::string page_uri_;
  Failure page_failure_;
};

}  // namespace units::web
