#include "units/web/failures/load_failures.h"

#include <glibmm/main.h>

#include <algorithm>
#include <utility>

#include "units/gobject.h"
#include "units/web/address.h"

namespace units::web {
namespace {

constexpr guint kUnauthorized = 401;
constexpr guint kFirstServerError = 500;
constexpr guint kLastServerError = 599;
// Refreshes in a row that end an outage, and how many the notice counts.
constexpr int kCalm = 3;
constexpr std::size_t kRecent = 10;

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
                           Offline offline, WallClock clock)
    : view_(view),
      offline_(std::move(offline)),
      clock_(std::move(clock)),
      notice_(layers) {
  ConnectSignal<&LoadFailures::OnLoadFailed>(view_, "load-failed", this);
  ConnectSignal<&LoadFailures::OnTlsErrors>(
      view_, "load-failed-with-tls-errors", this);
  ConnectSignal<&LoadFailures::OnResourceStarted>(
      view_, "resource-load-started", this);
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
    asked_.clear();
    navigation_ = std::exchange(next_navigation_, {});
    return;
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    // A port the engine keeps pages from: it ends the load on a blank page
    // in place of the address, with no failure.
    if (shown_uri_ == "about:blank" && uri && shown_uri_ == uri &&
        !navigation_.empty() && !page_shown_) {
      good_ = false;
      Fail(std::exchange(navigation_, {}), DescribeRestrictedPort());
    }
    // A frame's navigation after the load is none of the next load's.
    next_navigation_.clear();
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // Of the document shown until now.
  const bool same = uri && IsShown(uri);
  shown_request_ = std::exchange(started_, {});
  shown_uri_ = WithoutFragment(uri);
  if (page_pending_) {
    page_pending_ = false;
    page_shown_ = true;
    good_ = false;
    return;
  }
  page_shown_ = false;
  OnAnswer(same);
}

// The engine ends the page's process, and says it crashed, when a server
// sends the view to a file: address; no load event tells of it, and the
// view is left blank.
void LoadFailures::OnProcessTerminated(
    WebKitWebProcessTerminationReason reason) {
  if (reason != WEBKIT_WEB_PROCESS_CRASHED || started_.empty()) return;
  good_ = false;
  page_shown_ = false;
  const std::string failed = started_;  // Fail clears started_
  Fail(failed, DescribeEndedProcess());
}

void LoadFailures::OnNavigationAction(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri =
      webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only such a port is looked for; a page moving within itself thousands
  // of times a second costs no copy.
  if (uri && IsRestrictedPort(uri))
    next_navigation_ = uri;
  else
    next_navigation_.clear();
}

// The first main resource of a load is the address it asked for: the view's
// own address at the load's start may still be the last document's, and a
// redirect that the engine turns down gets no load event.
void LoadFailures::OnResourceStarted(WebKitWebView*,
                                     WebKitWebResource* resource,
                                     WebKitURIRequest* request) {
  if (asked_.empty() && resource == webkit_web_view_get_main_resource(view_))
    asked_ = webkit_uri_request_get_uri(request);
}

// The address a redirect took the load asked for to, where it failed; empty
// if it failed at the address asked for.
std::string LoadFailures::SentTo(const char* uri) const {
  return uri && !asked_.empty() && asked_ != uri ? uri : "";
}

// The server answered, and its page is shown, whatever it says.
void LoadFailures::OnAnswer(bool same) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view_);
  WebKitURIResponse* response =
      resource ? webkit_web_resource_get_response(resource) : nullptr;
  const guint status =
      response ? webkit_uri_response_get_status_code(response) : 0;
  if (status == kUnauthorized && good_ && same) {
    unauthorized_ = true;
    Kept(shown_uri_, Failure{});
    return;
  }
  // An empty document is no page of the server's to keep: the view's
  // first one, whose commit can come after the next load has started and
  // so be taken for that load's (as on a loaded machine), or the one the
  // engine puts in place of a page it will not show.
  good_ = shown_uri_ != "about:blank";
  good_time_ = clock_();
  if (failing_since_ == 0) return;
  if (!same) {
    EndOutage();
    return;
  }
  unauthorized_ = false;
  ++good_in_a_row_;
  recent_.push_back(false);
  if (recent_.size() > kRecent) recent_.pop_front();
  if (good_in_a_row_ >= kCalm)
    EndOutage(RecoveredText());
  else
    ShowNotice();
}

bool LoadFailures::IsShown(const std::string& uri) const {
  return !shown_uri_.empty() &&
         (uri == shown_request_ || WithoutFragment(uri.c_str()) == shown_uri_);
}

// A server error for the good page shown is kept from it: the engine does
// not take the answer, the load ends as interrupted, and the page stays.
bool LoadFailures::OnDecidePolicy(WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;
  auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(answer))
    return false;
  const guint status = webkit_uri_response_get_status_code(
      webkit_response_policy_decision_get_response(answer));
  const char* uri = webkit_uri_request_get_uri(
      webkit_response_policy_decision_get_request(answer));
  if (status < kFirstServerError || status > kLastServerError || !uri ||
      !good_ || !IsShown(uri))
    return false;
  webkit_policy_decision_ignore(decision);
  Kept(uri, DescribeServerError(status));
  return true;
}

void LoadFailures::OnUnanswered(const std::string& address,
                                std::chrono::milliseconds unheard_for) {
  if (!good_ || !IsShown(address)) return;
  const gint64 sent =
      clock_() -
      std::chrono::duration_cast<std::chrono::microseconds>(unheard_for)
          .count();
  Kept(address, DescribeNoAnswer(), sent);
}

void LoadFailures::OnPageStopped(const std::string& address) {
  good_ = false;
  Fail(address, DescribeRunawayPage());
}

gboolean LoadFailures::OnLoadFailed(WebKitWebView*, WebKitLoadEvent event,
                                    const char* uri, GError* error) {
  // Ours was cancelled by the next load, or it has failed itself.
  page_pending_ = false;
  // The engine would show a page of its own even for a cancelled load.
  if (!IsFailure(error)) return !IsDownload(error);
  // Failed after its commit, it has taken the page shown away already.
  if (event == WEBKIT_LOAD_COMMITTED) good_ = false;
  const std::string sent_to = SentTo(uri);
  Fail(sent_to.empty() ? (uri ? uri : "") : asked_,
       DescribeLoadError(error, offline_(), uri ? uri : "", sent_to));
  return TRUE;
}

// Never accepted here: the engine has turned the certificate down, and the
// load stays failed.
gboolean LoadFailures::OnTlsErrors(WebKitWebView*, const char* uri,
                                   GTlsCertificate* certificate,
                                   GTlsCertificateFlags errors) {
  const std::string sent_to = SentTo(uri);
  Fail(sent_to.empty() ? (uri ? uri : "") : asked_,
       DescribeCertificate(certificate, errors, sent_to));
  return TRUE;
}

void LoadFailures::Fail(const std::string& uri, const Failure& failure) {
  started_.clear();
  if (good_ && IsShown(uri)) {
    unauthorized_ = false;
    Kept(uri, failure);
    return;
  }
  EndOutage();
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

void LoadFailures::Kept(const std::string& uri, const Failure& failure,
                        gint64 failed_at) {
  started_.clear();
  if (failing_since_ == 0) failing_since_ = failed_at ? failed_at : clock_();
  failure_ = failure;
  failure_uri_ = uri;
  good_in_a_row_ = 0;
  recent_.push_back(true);
  if (recent_.size() > kRecent) recent_.pop_front();
  ShowNotice();
}

void LoadFailures::ShowNotice() {
  const auto failed =
      static_cast<int>(std::count(recent_.begin(), recent_.end(), true));
  const auto refreshes = static_cast<int>(recent_.size());
  // Failures recur once a refresh has come back well in between.
  const bool recurring = failed < refreshes;
  const std::string since = Time(failing_since_);
  const std::string last_good = Time(good_time_);
  // The same lines while refreshes come back as while they fail, only the
  // last one telling which: a flapping server's notice keeps its height.
  std::string text = unauthorized_
                         ? UnauthorizedText(since, last_good)
                         : NoticeText(failure_, failure_uri_, since, last_good);
  if (good_in_a_row_ > 0)
    text += '\n' + RecoveringText(failed, refreshes, good_in_a_row_);
  else if (recurring)
    text += '\n' + RecurringText(failed, refreshes);
  notice_.Show(text);
}

void LoadFailures::EndOutage(const std::string& gone) {
  failing_since_ = 0;
  failure_ = {};
  failure_uri_.clear();
  unauthorized_ = false;
  recent_.clear();
  good_in_a_row_ = 0;
  notice_.Hide(gone);
}

std::string LoadFailures::Time(gint64 unix_us) const {
  return NoticeTime(unix_us, clock_());
}

}  // namespace units::web
