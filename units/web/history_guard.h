// Keeps what pages put in their session history small, since the engine
// keeps a view's history whole in the program's own process.
//
// What the engine does (WebKitGTK 2.50.6):
// 1. each view keeps the last 100 entries of its session history in the
//    program's process (not the page's), each with its address, twice, and
//    its state object: a page pushing 1.5 MB addresses (or state objects)
//    every 10 ms grew the program's own process from 146 MB to peaks of 640
//    to 750 MB under a 300 ms refresh;
// 2. the program's own refreshes are entries too, so the list is always
//    full after a hundred of them, and the entries of earlier documents
//    stay;
// 3. it offers no way to bound or clear the list; restoring a shorter
//    session state cuts it, but every entry cut stays behind for good, held
//    by the wrapper the API made of it when it was added (1.3 GB within ten
//    seconds of the page above).
// So history.pushState() and history.replaceState() refuse, in every frame
// of every page the view and its windows show, an address longer than 32 K
// characters and a state object of more than about 128 KB, as they refuse a
// state over the engine's own quota (QuotaExceededError): the list stays
// within about 25 MB. The refusal is a page script of its own,
// history_guard.js. What would let this go: an engine that bounds the list
// in bytes, or lets the program clear it.
//
// Not kept away: an address set through location.hash (or any fragment
// navigation), which no page script can stop and which the engine holds on
// to beyond its list, about 12 MB for each 1.5 MB address set, whether
// decide-policy lets it go or ignores it (seen on WebKitGTK 2.50.6); and a
// page's loads of long addresses, each an entry of the list.
#pragma once

#include <webkit2/webkit2.h>

namespace units::web {

// - From construction on, every document loaded into `view` or into a view
//   sharing its user content manager (a page's window) gets the guard at
//   its start, before its own scripts, in every frame.
// - Going away takes the guard out for the documents loaded after.
class HistoryGuard {
 public:
  explicit HistoryGuard(WebKitWebView* view);
  ~HistoryGuard();
  HistoryGuard(const HistoryGuard&) = delete;
  HistoryGuard& operator=(const HistoryGuard&) = delete;

 private:
  WebKitUserContentManager* content_;  // the view's
  WebKitUserScript* script_;           // ours, unreferenced at the end
};

}  // namespace units::web
