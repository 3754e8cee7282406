#include "units/web/failures/load_failures.h"

#include <glibmm/main.h>

#include <utility>

#include "units/gobject.h"

namespace units::web {
namespace {

constexpr guint kUnauthorized = 401;

bool IsDownload(const GError* error) {
  return g_error_matches(
      error, WEBKIT_POLICY_ERROR,
      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

std::string WithoutFragment(const char* uri) {
  const std::string text = uri ? uri : "";
  return text.substr(0, text.find('#'));
}

}  // namespace

LoadFailures::LoadFailures(WebKitWebView* view, Gtk::Overlay& layers,
                           Offline offline)
    : view_(view), offline_(std::move(offline)), notice_(layers) {
  ConnectSignal<&LoadFailures::OnLoadFailed>(view_, "load-failed", this);
  ConnectSignal<&LoadFailures::OnTlsErrors>(
      view_, "load-failed-with-tls-errors", this);
}

LoadFailures::~LoadFailures() {
  page_idle_.disconnect();
  g_signal_handlers_disconnect_by_data(view_, this);
}

void LoadFailures::OnLoadChanged(WebKitLoadEvent event) {
  const char* uri = webkit_web_view_get_uri(view_);
  if (event == WEBKIT_LOAD_STARTED) {
    // A newer load decides what is shown.
    page_idle_.disconnect();
    started_ = uri ? uri : "";
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  shown_request_ = std::exchange(started_, {});
  shown_uri_ = WithoutFragment(uri);
  if (page_pending_) {
    page_pending_ = false;
    page_shown_ = true;
    good_ = false;
    return;
  }
  page_shown_ = false;
  OnAnswer();
}

// The server answered: its page is shown, whatever it says.
void LoadFailures::OnAnswer() {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view_);
  WebKitURIResponse* response =
      resource ? webkit_web_resource_get_response(resource) : nullptr;
  const guint status =
      response ? webkit_uri_response_get_status_code(response) : 0;
  const gint64 now = g_get_real_time();
  if (status == kUnauthorized && good_ && IsShown(shown_request_)) {
    if (failing_since_ == 0) failing_since_ = now;
    notice_.Show(
        UnauthorizedText(ClockTime(failing_since_), ClockTime(good_time_)));
    return;
  }
  good_ = true;
  good_time_ = now;
  failing_since_ = 0;
  notice_.Hide(RecoveredText());
}

bool LoadFailures::IsShown(const std::string& uri) const {
  return !shown_uri_.empty() &&
         (uri == shown_request_ || WithoutFragment(uri.c_str()) == shown_uri_);
}

gboolean LoadFailures::OnLoadFailed(WebKitWebView*, WebKitLoadEvent,
                                    const char* uri, GError* error) {
  // Ours was cancelled by the next load, or it has failed itself.
  page_pending_ = false;
  // The engine would show a page of its own even for a cancelled load.
  if (!IsFailure(error)) return !IsDownload(error);
  Fail(uri ? uri : "", DescribeLoadError(error, offline_()));
  return TRUE;
}

// Never accepted here: the engine has turned the certificate down, and the
// load stays failed.
gboolean LoadFailures::OnTlsErrors(WebKitWebView*, const char* uri,
                                   GTlsCertificate* certificate,
                                   GTlsCertificateFlags errors) {
  Fail(uri ? uri : "", DescribeCertificate(certificate, errors));
  return TRUE;
}

void LoadFailures::Fail(const std::string& uri, const Failure& failure) {
  started_.clear();
  if (good_ && IsShown(uri)) {
    if (failing_since_ == 0) failing_since_ = g_get_real_time();
    notice_.Show(NoticeText(failure, uri, ClockTime(failing_since_),
                            ClockTime(good_time_)));
    return;
  }
  notice_.Hide();
  if (page_shown_ && IsShown(uri) && page_uri_ == uri &&
      page_failure_ == failure)
    return;
  page_uri_ = uri;
  page_failure_ = failure;
  page_idle_.disconnect();
  page_idle_ = Glib::signal_idle().connect([this] {
    page_pending_ = true;
    webkit_web_view_load_alternate_html(
        view_, ErrorPage(page_failure_, page_uri_).c_str(), page_uri_.c_str(),
        nullptr);
    return false;
  });
}

}  // namespace units::web
