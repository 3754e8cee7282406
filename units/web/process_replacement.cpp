#include "units/web/process_replacement.h"

#include <glib.h>
#include <glibmm/main.h>

#include <utility>

#include "units/web/engine.h"

namespace units::web {
namespace {

std::string UriOf(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

}  // namespace

ProcessReplacement::ProcessReplacement(WebKitWebView* view, PaintHold& hold,
                                       FirstWork& first_work,
                                       BringBack bring_back)
    : view_(view),
      hold_(hold),
      first_work_(first_work),
      bring_back_(std::move(bring_back)) {}

ProcessReplacement::~ProcessReplacement() {
  settle_.disconnect();
  send_.disconnect();
}

void ProcessReplacement::OnLoadChanged(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      settle_.disconnect();
      // A refresh's own copy of the document shown: fresher than ours, and
      // made anyway.
      if (const auto& frame = first_work_.frame_at_start()) {
        recent_ = frame;
        recent_address_ = UriOf(view_);
      }
      if (bringing_back()) back_started_ = true;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      shown_ = true;
      const std::string uri = UriOf(view_);
      if (uri != recent_address_) {
        recent_.clear();
        recent_address_.clear();
      }
      if (!bringing_back() || !back_started_) break;
      if (hold_.holding()) {
        if (uri == brought_back_) {
          first_work_.Follow();
          hold_.Release(PaintHold::Reason::kProcess);
        } else {
          hold_.Drop();
        }
      }
      EndBringingBack();
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      // Ended with no commit, and no other load after it: the page has not
      // come back, and the failure is to be seen as it is.
      if (bringing_back() && back_started_ &&
          !webkit_web_view_is_loading(view_)) {
        hold_.Drop();
        EndBringingBack();
      }
      settle_.disconnect();
      if (shown_) {
        settle_ = Glib::signal_timeout().connect(
            sigc::mem_fun(*this, &ProcessReplacement::KeepSettledFrame),
            kSettledMs);
      }
      break;
    default:
      break;
  }
}

// A copy under a hold would be of the hold's layer's document, not the
// view's: it waits for the hold to go.
bool ProcessReplacement::KeepSettledFrame() {
  if (webkit_web_view_is_loading(view_)) return false;
  if (hold_.holding()) return true;
  if (auto frame = hold_.Snapshot()) {
    recent_ = std::move(frame);
    recent_address_ = UriOf(view_);
  }
  return false;
}

void ProcessReplacement::OnProcessTerminated(
    WebKitWebProcessTerminationReason reason) {
  settle_.disconnect();
  shown_ = false;
  if (bringing_back()) {
    hold_.Drop();
    EndBringingBack();
  }
  if (reason != WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) {
    recent_.clear();
    recent_address_.clear();
    return;
  }
  // The address stays out of the log: it may carry a password or a token.
  g_warning(
      "The web engine ended the page process at its memory bound (%u MB); "
      "the page is brought back in a new one.",
      PageMemoryLimitMb());
  const std::string address = UriOf(view_);
  if (address.empty()) return;
  brought_back_ = address;
  back_started_ = false;
  // A hold still on keeps a frame of its own with a shorter bound: the kept
  // frame, of the same document or a newer one, takes its place.
  if (recent_ && recent_address_ == address) {
    hold_.Drop();
    hold_.Hold(PaintHold::Reason::kProcess, PaintHold::kLongestReplacementMs,
               recent_);
  }
  // Loaded from inside the engine's report of the end, the navigation
  // would meet the ended process's state still being torn down.
  send_ = Glib::signal_idle().connect([this] {
    if (bringing_back() && !back_started_ && !webkit_web_view_is_loading(view_))
      bring_back_(brought_back_);
    return false;
  });
}

void ProcessReplacement::EndBringingBack() {
  brought_back_.clear();
  back_started_ = false;
}

}  // namespace units::web
