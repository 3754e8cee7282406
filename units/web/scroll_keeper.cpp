#include "units/web/scroll_keeper.h"

#include <jsc/jsc.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "units/gobject.h"

namespace units::web {
namespace {

// The name the page-side script reports through, in the keeper's world only.
constexpr char kHandler[] = "scrollKeeper";
// 16 panes, each with an id of up to 256 characters and up to 64 positions,
// fit in this many; the script keeps to that, and anything more is no place
// of ours.
constexpr std::size_t kMaxPanesText = std::size_t{64} * 1024;

// The keeper's page side, run in the keeper's world of a top-level document
// of the view: from the start of a document that is to be brought back,
// with the restore call after it; in any other, from the reader's first
// input to it. It reports the document's place once the program has given
// it the document's number, and brings back the place it is asked to.
//
// What the engine allows (WebKitGTK 2.50), and so when the place is back:
// 1. It offers no way to hold the first paint of a document until a script
//    says so, short of hiding the view, which would show it blank.
// 2. It runs animation-frame callbacks at the start of each rendering
//    update, before layout and paint; ours, set at document start, come
//    before the page's own. So a document tall enough for the place by a
//    frame is scrolled before that frame is painted. One not yet tall
//    enough goes as far down as it can, and further each frame.
// 3. While a parser-blocking script is pending it runs no frame of the new
//    document at all and keeps the old one on screen; the program's call at
//    commit scrolls what has been parsed by then.
constexpr char kPageScript[] = R"js((() => {
  'use strict';
  if (globalThis.autorefreshScrollKeeper) return;
  const handler = window.webkit.messageHandlers.scrollKeeper;
  const kMaxPanes = 16;
  const kMaxId = 256;  // a longer id is passed over for the element chain
  const kMaxDepth = 64;  // a pane deeper below an id or the root is not kept
  const kAfterLoadMs = 3000;
  const kLongestMs = 60000;
  const started = performance.now();
  let serial = null;  // the program's number for the document, once told
  let restoring = null;
  let baked = null;  // the place the restore call asked for
  let owed = null;  // where restoring gave up short of the place, if it did
  const panes = new Map();  // path key: [id, steps, x, y]

  // An inner pane is found again by its id, or by the chain of element
  // positions from its nearest ancestor with an id (or the root).
  function pathOf(element) {
    const steps = [];
    for (let e = element; e; e = e.parentElement) {
      if (e.id && e.id.length <= kMaxId && document.getElementById(e.id) === e) {
        return [e.id, steps.reverse()];
      }
      const parent = e.parentElement;
      if (!parent) {
        return e === document.documentElement ? [null, steps.reverse()] : null;
      }
      if (steps.length === kMaxDepth) return null;
      steps.push(Array.prototype.indexOf.call(parent.children, e));
    }
    return null;
  }
  function find(id, steps) {
    let e = id === null ? document.documentElement : document.getElementById(id);
    for (const step of steps) {
      if (!e) return null;
      e = e.children[step];
    }
    return e || null;
  }

  // `leaving`: sent as the document goes, which can be after the engine has
  // told the program that the next one has come.
  function report(leaving = false) {
    if (serial === null || (restoring && restoring.main)) return;
    // Left short of the place, the document still owes it: nobody has
    // moved it since, so the place stays the one to bring back next time.
    if (owed && window.scrollX === owed[0] && window.scrollY === owed[1]) return;
    owed = null;
    const list = [...panes.values()];
    // Panes still on their way back belong to the place too.
    for (const p of restoring ? restoring.panes : []) {
      const key = JSON.stringify([p.id, p.steps]);
      if (!panes.has(key) && list.length < kMaxPanes) {
        list.push([p.id, p.steps, p.x, p.y]);
      }
    }
    handler.postMessage([serial, window.scrollX, window.scrollY,
                         encodeURIComponent(JSON.stringify(list)), leaving]);
  }

  addEventListener('scroll', (event) => {
    const target = event.target;
    if (target instanceof Element) {
      const path = pathOf(target);
      if (path) {
        const key = JSON.stringify(path);
        if (target.scrollLeft || target.scrollTop) {
          if (panes.has(key) || panes.size < kMaxPanes) {
            panes.set(key, [path[0], path[1], target.scrollLeft, target.scrollTop]);
          }
        } else {
          panes.delete(key);
        }
      }
    }
    report();
  }, {capture: true, passive: true});
  // The place at the moment the document goes: a scroll made just before
  // the next one commits has had no frame to fire its event in.
  addEventListener('pagehide', () => report(true), {capture: true});

  // The program waits for the restore to end: told once for each time it
  // gave the document a place, as soon as it has the number to tell.
  let untold = false;
  function tellSettled() {
    if (serial === null || restoring || !untold) return;
    untold = false;
    handler.postMessage({settled: serial});
  }
  function end() {
    restoring = null;
    report();
    tellSettled();
  }

  // Main document first, exactly; the panes once it is done.
  function step() {
    const r = restoring;
    if (!r) return;
    const now = performance.now();
    // The engine keeps the mode on the history entry, which a load of the
    // same address takes over: a page that asked for it as late as its
    // load event is seen asking from the start of the next document.
    if (history.scrollRestoration === 'manual') {
      end();
      return;
    }
    if ((r.loadedAt !== null && now - r.loadedAt > kAfterLoadMs) ||
        now - started > kLongestMs) {
      if (r.main) owed = [window.scrollX, window.scrollY];
      end();
      return;
    }
    if (r.main) {
      if (window.scrollX !== r.lastX || window.scrollY !== r.lastY) {
        r.main = false;  // the page has scrolled itself
      } else {
        window.scrollTo({left: r.x, top: r.y, behavior: 'instant'});
        r.lastX = window.scrollX;
        r.lastY = window.scrollY;
        if (r.lastX === r.x && r.lastY === r.y) r.main = false;
      }
      if (r.main) return;
    }
    r.panes = r.panes.filter((p) => {
      const e = find(p.id, p.steps);
      if (!e) return true;
      const moved = p.lastX === null ? e.scrollLeft || e.scrollTop
                                     : e.scrollLeft !== p.lastX || e.scrollTop !== p.lastY;
      if (moved) return false;  // the page has placed it itself
      e.scrollTo({left: p.x, top: p.y, behavior: 'instant'});
      p.lastX = e.scrollLeft;
      p.lastY = e.scrollTop;
      return p.lastX !== p.x || p.lastY !== p.y;
    });
    if (!r.panes.length) end();
  }
  let looping = false;
  function frame() {
    step();
    looping = restoring !== null;
    if (looping) requestAnimationFrame(frame);
  }

  function byUser(event) {
    if (event.isTrusted && restoring) end();
  }
  let listening = false;
  function begin(x, y, encodedPanes) {
    baked = {x, y};
    restoring = {
      x, y, main: true, lastX: window.scrollX, lastY: window.scrollY,
      loadedAt: restoring && restoring.loadedAt !== null ? restoring.loadedAt
          : document.readyState === 'complete'         ? performance.now()
                                                       : null,
      panes: JSON.parse(decodeURIComponent(encodedPanes)).map(
          ([id, steps, px, py]) => ({id, steps, x: px, y: py, lastX: null, lastY: null})),
    };
    if (!listening) {
      listening = true;
      for (const type of ['wheel', 'mousedown', 'keydown', 'touchstart']) {
        addEventListener(type, byUser, {capture: true, passive: true});
      }
      addEventListener('load', () => {
        if (restoring) restoring.loadedAt = performance.now();
        step();
      }, {once: true});
    }
    step();
    if (restoring && !looping) {
      looping = true;
      requestAnimationFrame(frame);
    }
  }

  globalThis.autorefreshScrollKeeper = {
    restore(x, y, encodedPanes, encodedHref) {
      const href = decodeURIComponent(encodedHref);
      if (location.hash || window.opener ||
          location.href.split('#')[0] !== href) {
        return;
      }
      begin(x, y, encodedPanes);
    },
    // From the program once it has seen the document commit in its view,
    // with the document's number; with a place, one that the reader reached
    // after the restore call was made.
    enable(number, x, y, encodedPanes) {
      serial = number;
      if (x !== undefined) {
        untold = true;
        if (baked &&
            (restoring || (window.scrollX === baked.x && window.scrollY === baked.y))) {
          begin(x, y, encodedPanes);
        }
      }
      report();
      tellSettled();
    },
  };
})();
)js";

// Characters that encodeURIComponent leaves as they are, and its escapes:
// a text of these is safe inside a double-quoted script string.
bool IsUriComponent(std::string_view text) {
  for (char c : text) {
    if (!g_ascii_isalnum(c) &&
        std::string_view("-_.!~*'()%").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

std::string Number(double value) {
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : "0";
}

std::string WithoutFragment(std::string_view address) {
  return std::string(address.substr(0, address.find('#')));
}

WebKitUserScript* MakeScript(const std::string& source) {
  return webkit_user_script_new_for_world(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ScrollKeeper::kWorld,
      nullptr, nullptr);
}

double ElementAsDouble(JSCValue* array, unsigned index) {
  GObjectPtr<JSCValue> element(
      jsc_value_object_get_property_at_index(array, index));
  return element && jsc_value_is_number(element.get())
             ? jsc_value_to_double(element.get())
             : NAN;
}

}  // namespace

bool ScrollKeeper::Place::AtTop() const {
  return x == 0 && y == 0 && panes == Place{}.panes;
}

void ScrollKeeper::ScriptUnref::operator()(WebKitUserScript* script) const {
  webkit_user_script_unref(script);
}

ScrollKeeper::ScrollKeeper(WebKitWebView* view)
    : view_(view), content_(webkit_web_view_get_user_content_manager(view)) {
  ConnectSignal<&ScrollKeeper::OnMessage>(
      content_, "script-message-received::scrollKeeper", this);
  webkit_user_content_manager_register_script_message_handler_in_world(
      content_, kHandler, kWorld);
  // Seen before the view takes them.
  for (const char* input :
       {"scroll-event", "button-press-event", "key-press-event", "touch-event"})
    ConnectSignal<&ScrollKeeper::OnInput>(view_, input, this);
  ConnectSignal<&ScrollKeeper::OnTerminated>(view_, "web-process-terminated",
                                             this);
}

ScrollKeeper::~ScrollKeeper() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  RemoveRestore();
  webkit_user_content_manager_unregister_script_message_handler_in_world(
      content_, kHandler, kWorld);
}

void ScrollKeeper::OnSettled(std::function<void()> settled) {
  settled_ = std::move(settled);
}

void ScrollKeeper::Settle() {
  if (!restoring_) return;
  restoring_ = false;
  if (settled_) settled_();
}

void ScrollKeeper::BeforeNavigation(const std::string& address) {
  requested_ = address;
  if (IsShownAddress(address) && !place_.AtTop()) {
    if (!restore_ || restore_place_ != place_ || restore_href_ != shown_uri_)
      InstallRestore();
  } else {
    RemoveRestore();
  }
}

bool ScrollKeeper::IsShownAddress(const std::string& address) const {
  if (address.find('#') != std::string::npos || shown_uri_.empty())
    return false;
  return address == shown_request_ || address == shown_uri_;
}

void ScrollKeeper::InstallRestore() {
  RemoveRestore();
  restore_place_ = place_;
  restore_href_ = shown_uri_;
  gchar* href = g_uri_escape_string(shown_uri_.c_str(), "", FALSE);
  const std::string source =
      std::string(kPageScript) + "autorefreshScrollKeeper.restore(" +
      Number(place_.x) + ", " + Number(place_.y) + ", \"" + place_.panes +
      "\", \"" + TakeString(href) + "\");";
  restore_.reset(MakeScript(source));
  webkit_user_content_manager_add_script(content_, restore_.get());
}

void ScrollKeeper::RemoveRestore() {
  if (!restore_) return;
  webkit_user_content_manager_remove_script(content_, restore_.get());
  restore_.reset();
}

void ScrollKeeper::OnMessage(WebKitUserContentManager*,
                             WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value && jsc_value_is_object(value) && !jsc_value_is_array(value)) {
    GObjectPtr<JSCValue> settled(
        jsc_value_object_get_property(value, "settled"));
    if (settled && jsc_value_is_number(settled.get()) &&
        jsc_value_to_double(settled.get()) == serial_)
      Settle();
    return;
  }
  if (!value || !jsc_value_is_array(value)) return;
  const double serial = ElementAsDouble(value, 0);
  Place place;
  place.x = ElementAsDouble(value, 1);
  place.y = ElementAsDouble(value, 2);
  GObjectPtr<JSCValue> panes(jsc_value_object_get_property_at_index(value, 3));
  GObjectPtr<JSCValue> leaving(
      jsc_value_object_get_property_at_index(value, 4));
  if (!std::isfinite(place.x) || !std::isfinite(place.y) || !panes ||
      !jsc_value_is_string(panes.get()) || !leaving)
    return;
  place.panes = TakeString(jsc_value_to_string(panes.get()));
  if (place.panes.size() > kMaxPanesText || !IsUriComponent(place.panes))
    place.panes = Place{}.panes;
  if (serial == serial_) {
    place_ = std::move(place);
    // The reader scrolled while our load was on its way: it brings back the
    // newer place.
    if (restore_ && restore_place_ != place_) InstallRestore();
  } else if (serial + 1 == serial_ && jsc_value_to_boolean(leaving.get()) &&
             shown_restores_) {
    // The document before the one shown went only after the engine had told
    // us of its successor, which is bringing back an older place.
    place_ = std::move(place);
    restoring_ = true;
    Enable(true);
  }
}

void ScrollKeeper::OnLoadChanged(WebKitLoadEvent event) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // Whatever the document before was doing is over.
  Settle();
  const char* uri = webkit_web_view_get_uri(view_);
  shown_uri_ = WithoutFragment(uri ? uri : "");
  shown_request_ = requested_;
  shown_restores_ = restore_ && restore_href_ == shown_uri_;
  // The document has its scripts now; later ones are for later loads. A
  // place that came while the load was on its way may have reached the
  // engine too late for it, so the document is given the latest again.
  RemoveRestore();
  ++serial_;
  enabled_ = false;
  if (shown_restores_) {
    restoring_ = true;
    Enable(true);
  } else {
    place_ = Place{};
  }
}

// Any other document gets the keeper only once the reader has touched it:
// until then there is no place of the reader's to keep, and a refresh of
// a page no one scrolls costs its web process nothing.
gboolean ScrollKeeper::OnInput(GtkWidget*, GdkEvent*) {
  // The page sees the same input and stops restoring on its own.
  Settle();
  if (!enabled_) Enable(false);
  return FALSE;
}

void ScrollKeeper::OnTerminated(WebKitWebView*,
                                WebKitWebProcessTerminationReason) {
  Settle();
}

void ScrollKeeper::Enable(bool with_place) {
  enabled_ = true;
  std::string call = std::string(kPageScript) +
                     "autorefreshScrollKeeper.enable(" + Number(serial_);
  if (with_place) {
    call += ", " + Number(place_.x) + ", " + Number(place_.y) + ", \"" +
            place_.panes + "\"";
  }
  Evaluate(call + ");");
}

void ScrollKeeper::Evaluate(const std::string& script) {
  // The answer is not needed; the callback takes nothing of ours, so it may
  // come after the keeper has gone.
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), kWorld,
      nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(
            WEBKIT_WEB_VIEW(view), result, nullptr));
      },
      nullptr);
}

}  // namespace units::web
