/*
 * Installs one user script in the view's content manager for as long as the object lives, so
 * documents loaded meanwhile start with the guard in place.
 */
#include "units/web/history_guard.h"

#include <string>

#include "units/web/history_guard_js.h"

namespace units::web {
namespace {

// Appended as the sourceURL, so the engine names the injected script this way in its messages.
constexpr char kScriptAddress[] = "autorefresh:///history_guard.js";

}  // namespace

// In the page's own world: the functions it guards are the page's.
HistoryGuard::HistoryGuard(WebKitWebView* view)
    : content_(webkit_web_view_get_user_content_manager(view)),
      script_(webkit_user_script_new(
          (std::string(kHistoryGuardJs) + "\n//# sourceURL=" + kScriptAddress +
           "\n")
              .c_str(),
          WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)) {
  webkit_user_content_manager_add_script(content_, script_);
}

HistoryGuard::~HistoryGuard() {
  webkit_user_content_manager_remove_script(content_, script_);
  webkit_user_script_unref(script_);
}

}  // namespace units::web
