// Silent mode: what a page asks of the user is answered in the user's place.
#pragma once

#include <webkit2/webkit2.h>

namespace units::web {

// - Every view answered (the unit's own, given at construction, and each
//   one given to Answer(), such as a new window's) is answered alike.
// - Script dialogs: an alert is dismissed, a confirm answers false, a
//   prompt answers null, a question before leaving the page answers
//   "leave".
// - Permission requests are denied; HTTP authentication goes on without
//   credentials, so the server's own answer (its 401 page) is shown; file
//   choosers and colour choosers are cancelled; printing asks nothing and
//   prints nothing; a download is cancelled before it chooses where to save.
// - With silent mode off, each request is left to the engine and its
//   dialogs. The mode is read at each request.
// - No other state: what one answer does never depends on an earlier one.
// - Forget(view) before an answered view can outlive this object; the
//   view given at construction is forgotten when it goes away.
class SilentAnswers {
 public:
  // Off until set_on(true).
  explicit SilentAnswers(WebKitWebView* view);
  ~SilentAnswers();
  SilentAnswers(const SilentAnswers&) = delete;
  SilentAnswers& operator=(const SilentAnswers&) = delete;

  bool on() const { return on_; }
  void set_on(bool on) { on_ = on; }

  void Answer(WebKitWebView* view);
  void Forget(WebKitWebView* view);

 private:
  gboolean OnScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog);
  // A request that silent mode refuses by `refuse`, as handled.
  template <typename Request, void (*refuse)(Request*)>
  gboolean Refuse(WebKitWebView* view, Request* request);
  gboolean OnPrint(WebKitWebView* view, WebKitPrintOperation* operation);
  void OnDownloadStarted(WebKitWebContext* context, WebKitDownload* download);
  bool Answers(WebKitWebView* view) const;

  WebKitWebView* view_;
  WebKitWebContext* context_;  // the engine's, lives for the run
  bool on_ = false;
};

}  // namespace units::web
