#include "units/web/silent_answers.h"

#include "units/gobject.h"

namespace units::web {
namespace {

// The load goes on without credentials, so the server's own 401 page shows;
// cancelling it would keep the page before, or a blank one.
void ContinueWithoutCredentials(WebKitAuthenticationRequest* request) {
  webkit_authentication_request_authenticate(request, nullptr);
}

}  // namespace

SilentAnswers::SilentAnswers(WebKitWebView* view)
    : view_(view), context_(webkit_web_view_get_context(view)) {
  Answer(view_);
  ConnectSignal<&SilentAnswers::OnDownloadStarted>(context_, "download-started",
                                                   this);
}

SilentAnswers::~SilentAnswers() {
  g_signal_handlers_disconnect_by_data(context_, this);
  Forget(view_);
}

void SilentAnswers::Answer(WebKitWebView* view) {
  ConnectSignal<&SilentAnswers::OnScriptDialog>(view, "script-dialog", this);
  ConnectSignal<&SilentAnswers::Refuse<WebKitPermissionRequest,
                                       webkit_permission_request_deny>>(
      view, "permission-request", this);
  ConnectSignal<&SilentAnswers::Refuse<WebKitAuthenticationRequest,
                                       ContinueWithoutCredentials>>(
      view, "authenticate", this);
  ConnectSignal<&SilentAnswers::Refuse<WebKitFileChooserRequest,
                                       webkit_file_chooser_request_cancel>>(
      view, "run-file-chooser", this);
  ConnectSignal<&SilentAnswers::Refuse<WebKitColorChooserRequest,
                                       webkit_color_chooser_request_cancel>>(
      view, "run-color-chooser", this);
  ConnectSignal<&SilentAnswers::OnPrint>(view, "print", this);
}

void SilentAnswers::Forget(WebKitWebView* view) {
  g_signal_handlers_disconnect_by_data(view, this);
}

bool SilentAnswers::Answers(WebKitWebView* view) const {
  return view &&
         g_signal_handler_find(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                               nullptr, const_cast<SilentAnswers*>(this)) != 0;
}

gboolean SilentAnswers::OnScriptDialog(WebKitWebView*,
                                       WebKitScriptDialog* dialog) {
  if (!on_) return FALSE;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      // Answering "stay" would refuse every later navigation of ours, the
      // timed refresh included, for as long as the page wants; so the page
      // is left, as if no one had been there to ask.
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      break;
    default:  // an alert is dismissed; a prompt without text answers null
      break;
  }
  return TRUE;
}

template <typename Request, void (*refuse)(Request*)>
gboolean SilentAnswers::Refuse(WebKitWebView*, Request* request) {
  if (!on_) return FALSE;
  refuse(request);
  return TRUE;
}

// Handling the signal is what stops the engine's print dialog.
gboolean SilentAnswers::OnPrint(WebKitWebView*, WebKitPrintOperation*) {
  return on_ ? TRUE : FALSE;
}

// The program writes no files, so in silent mode no download of the views
// answered gets as far as choosing where to save. The context is every
// view's, so downloads of other views are left alone.
void SilentAnswers::OnDownloadStarted(WebKitWebContext*,
                                      WebKitDownload* download) {
  if (on_ && Answers(webkit_download_get_web_view(download)))
    webkit_download_cancel(download);
}

}  // namespace units::web
