// Keeps the reader's place across a timed refresh.
//
// What the engine does (WebKitGTK 2.50.6):
// 1. A plain navigation to the address shown (the unit's every write, never
//    a reload) opens the new document at the top; only its reload and its
//    history navigations bring the old scroll position back.
// 2. It has no option to carry the position over on a plain navigation.
// What would let the keeper go: an engine that restores the position on a
// same-address navigation, or offers that as a load option that changes
// nothing in the request.
//
// The keeper brings the new document back to where the reader left the old
// one:
//
// - A navigation counts as a refresh when its request (the address as we
//   send the view there) equals our request that led to the document shown,
//   or that document's address without its #fragment, as the engine may
//   have rewritten it (a "/" added, a redirect followed). It must carry no
//   #fragment of its own: the engine scrolls to that itself.
// - Remembered: the scroll position (x and y) of the main document, and of
//   up to 16 scrolled inner panes, each found again by its id or by the
//   chain of element positions from the nearest ancestor with an id. The
//   latest position of the document shown counts, also one scrolled while
//   the next load was on its way.
// - Restored in the new document as soon as it is tall enough, before the
//   engine paints a frame of it at the top wherever the document has grown
//   that far by its first paint; until then it goes as far down as it can.
//   The main document comes first, exactly.
// - The page's own choice wins: a page that scrolls itself while loading,
//   or that sets history.scrollRestoration to "manual", is left where it
//   puts itself; the reader's own wheel, key or click ends the restoring.
//   Restoring gives up 3 s after the page's load event, or 60 s after the
//   document started when the load never ends; a document left short of
//   the place (one that came back shorter) keeps it for the next refresh
//   until someone moves it.
// - Nothing is visible to the page: the position lives here, in the
//   program, and the scripts that read and restore it run in a script world
//   of the program's own, which shares the page's document but none of its
//   scripts' globals or prototypes. Not even the page's markup reaches them:
//   the names an id, a name or a form control puts on window, document or
//   a form are names the keeper never looks up. Nothing is written to disk.
// - A page that scrolls without end costs one report a frame at most, and
//   the script for the next load takes a new place at once, but then not
//   again until the place has held still for a moment (the latest place
//   goes to the document at its commit in any case).
// - Loads of ours that overlap (a second request before the first has
//   committed) all come back at the place: the restoring script stays in
//   the view's user content until a request for another address, or a
//   place at the top, takes it out.
// - The navigation itself is untouched: the keeper only adds scripts to the
//   view's user content around it.
// - Windows that a page opens share the view's user content, but their
//   positions are never taken (only the view's own documents are told to
//   report) and, as pages opened with an opener, never restored.
// - While a load of ours that will bring a place back is on its way, the
//   document shown is asked for its place every 40 ms: the engine runs no
//   rendering update of it then, so its scroll events wait for the commit.
// - Cost: only a document that is brought back runs the keeper's script from
//   its start; any other gets it at the reader's first wheel, click, key or
//   touch in the view (until then the reader has no place in it to keep).
//   A refresh of a page that no one scrolls costs its web process nothing.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "units/gobject.h"

namespace units::web {

class ScrollKeeper {
 public:
  // The world that the keeper's scripts run in.
  static constexpr char kWorld[] = "autorefresh-scroll-keeper";

  // Watches `view`, which must outlive the keeper.
  explicit ScrollKeeper(WebKitWebView* view);
  ~ScrollKeeper();
  ScrollKeeper(const ScrollKeeper&) = delete;
  ScrollKeeper& operator=(const ScrollKeeper&) = delete;

  // The address the page side is known by in exception reports.
  static constexpr char kScriptAddress[] = "autorefresh:///scroll_keeper.js";

  // To be called with each request (the address as the view is sent to it)
  // just before the view is sent there.
  void BeforeNavigation(const std::string& request);
  // Every load event of the view.
  void OnLoadChanged(WebKitLoadEvent event);
  // The view's web process has ended: a restore that is on ends with it.
  void OnProcessTerminated();

  // A restore is on: from the commit of a document that is being brought
  // back to a place the reader scrolled to, until that restore ends (the
  // place reached, restoring given up, or the reader's own wheel, click, key
  // or touch in the view). False for a page nobody scrolled and for any
  // other address.
  bool Restoring() const { return restoring_; }
  // What the keeper tells of its restores, as each happens; any may be
  // empty.
  struct RestoreHooks {
    // At the commit of a document that is brought back: a restore starts,
    // Restoring() has just turned true.
    std::function<void()> started;
    // Once each time a restore ends, as Restoring() turns false; never for
    // a document that is not brought back.
    std::function<void()> settled;
    // At the commit of a document that is not brought back.
    std::function<void()> not_brought_back;
  };
  // One set of hooks: a later call replaces it.
  void SetRestoreHooks(RestoreHooks hooks);

  // Restoring scripts put into the view's user content so far; for tests.
  int scripts_installed() const { return scripts_installed_; }

 private:
  // A scrolled inner pane: found by the element with `id`, or from the
  // root element when `id` is empty, then by the child positions `steps`.
  struct Pane {
    std::string id;
    std::vector<std::int32_t> steps;
    double x = 0;
    double y = 0;
    bool operator==(const Pane&) const = default;
  };
  // A remembered place: the main document's x and y, and its panes.
  struct Place {
    double x = 0;
    double y = 0;
    std::vector<Pane> panes;
    bool operator==(const Place&) const = default;
    bool AtTop() const { return x == 0 && y == 0 && panes.empty(); }
  };
  struct ScriptUnref {
    void operator()(WebKitUserScript* script) const;
  };
  // The place as the page side takes it, {x, y, panes: [{id, steps, x, y}]}.
  static GVariant* ToVariant(const Place& place);
  static bool ReadPlace(JSCValue* message, Place& place);

  void OnMessage(WebKitUserContentManager* manager,
                 WebKitJavascriptResult* result);
  gboolean OnInput(GtkWidget* view, GdkEvent* event);
  // Ends the restore that is on, if one is.
  void Settle();
  bool IsShownAddress(const std::string& address) const;
  // Puts a restoring script for `place_` into the view's user content, in
  // place of an older one.
  void InstallRestore();
  void RemoveRestore();
  // The place has changed while a restoring script is in: it is brought up
  // to date once the place holds still.
  void RestoreLater();
  void StartAsking();
  void StopAsking();
  static void OnPlaceAnswer(GObject* view, GAsyncResult* result, gpointer data);
  void BringRestoreUpToDate();
  // Tells the document shown its number, so that it reports its place;
  // `with_place`: and the place to bring back.
  void StartReporting(bool with_place);
  template <bool kFunction>
  static void OnCallDone(GObject* view, GAsyncResult* result, gpointer data);

  WebKitWebView* view_;
  WebKitUserContentManager* content_;  // the view's, lives as long as it
  std::unique_ptr<WebKitUserScript, ScriptUnref> restore_;
  Place place_;                  // of the document shown
  Place restore_place_;          // what `restore_` brings back
  std::string restore_href_;     // and in which document
  std::string request_;          // our latest request
  std::string shown_request_;    // our request that led to the document shown
  std::string shown_uri_;        // its address, without #fragment
  bool shown_restores_ = false;  // it is bringing back `place_`
  bool reporting_ = false;       // the document shown has been given the keeper
  double serial_ = 0;  // number of the document shown, counted in commits
  bool restoring_ = false;
  RestoreHooks hooks_;
  guint restore_later_ = 0;  // the source of RestoreLater(), while it waits
  guint asking_ = 0;  // the source of StartAsking(), while our load is out
  int scripts_installed_ = 0;
  GObjectPtr<GCancellable> calls_;  // cancels our calls' answers as we go
};

}  // namespace units::web
