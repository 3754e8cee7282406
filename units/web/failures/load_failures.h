// What the view shows when a page cannot be had.
#pragma once

#include <gtkmm/overlay.h>
#include <sigc++/connection.h>
#include <webkit2/webkit2.h>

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
// - A navigation to the address of the document shown (a refresh, the same
//   address asked for or shown, without #fragment) that fails without an
//   answer, after a page that the server sent, keeps that page, and the
//   notice says what failed, since when, and when the page shown was loaded.
// - Any other such failure (a first load, a new address, a refresh of a
//   failed first load) shows the program's own page in its place; a refresh
//   that fails the same way again leaves it as it is.
// - Any answer of the server is shown as it came, whatever its status, and
//   takes the notice away; a 401 after the server's own page brings the
//   notice up again over the server's 401 page.
// - A certificate that fails validation is never accepted: the notice or
//   the page says what is wrong with it, and how to trust it.
// - A load that is cancelled is no failure: nothing changes (the engine
//   would show an error page for it); one handed to a download is left to
//   the engine.
class LoadFailures {
 public:
  using Offline = std::function<bool()>;

  // Watches `view`, which must outlive it; the notice is a layer of
  // `layers`. `offline` tells whether the view is offline now.
  LoadFailures(WebKitWebView* view, Gtk::Overlay& layers, Offline offline);
  ~LoadFailures();
  LoadFailures(const LoadFailures&) = delete;
  LoadFailures& operator=(const LoadFailures&) = delete;

  // Every load event of the view.
  void OnLoadChanged(WebKitLoadEvent event);

  const FailureNotice& notice() const { return notice_; }

 private:
  gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event,
                        const char* uri, GError* error);
  gboolean OnTlsErrors(WebKitWebView* view, const char* uri,
                       GTlsCertificate* certificate,
                       GTlsCertificateFlags errors);
  void Fail(const std::string& uri, const Failure& failure);
  void OnAnswer();
  bool IsShown(const std::string& uri) const;

  WebKitWebView* view_;
  Offline offline_;
  FailureNotice notice_;
  std::string started_;        // the address of the load under way
  std::string shown_request_;  // the address asked for the document shown
  std::string shown_uri_;      // and its own, without #fragment
  bool good_ = false;          // the document shown is the server's
  gint64 good_time_ = 0;       // when it came, in wall-clock microseconds
  gint64 failing_since_ = 0;   // the first failure since, 0 if none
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
