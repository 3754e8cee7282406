#include "units/web/scroll_keeper.h"

#include <jsc/jsc.h>
#include <json-glib/json-glib.h>

#include <cmath>
#include <cstddef>
#include <string_view>
#include <utility>

#include "units/gobject.h"
#include "units/web/scroll_keeper_js.h"

namespace units::web {
namespace {

// The name the page-side script reports through, in the keeper's world only.
constexpr char kHandler[] = "scrollKeeper";
// What the page side keeps to, and so the most of a place that is ours.
constexpr std::size_t kMaxPanes = 16;
constexpr std::size_t kMaxId = 256;
constexpr std::size_t kMaxDepth = 64;
// How long the place must hold still before the script for the next load
// is brought up to date: longer than a slow page takes for a frame.
constexpr guint kStillMs = 300;
// How often the document shown is asked for its place while our load is on
// its way.
constexpr guint kAskMs = 40;

// The page side's object, which no name of the page's markup can reach.
constexpr char kKeeper[] = "globalThis[Symbol.for('autorefresh.scrollKeeper')]";

std::string WithoutFragment(std::string_view address) {
  return std::string(address.substr(0, address.find('#')));
}

GObjectPtr<JSCValue> Property(JSCValue* object, const char* name) {
  return GObjectPtr<JSCValue>(jsc_value_object_get_property(object, name));
}

bool ReadNumber(JSCValue* object, const char* name, double& number) {
  GObjectPtr<JSCValue> value = Property(object, name);
  if (!value || !jsc_value_is_number(value.get())) return false;
  number = jsc_value_to_double(value.get());
  return std::isfinite(number);
}

// The elements of a JS array, up to `most`; false if it is no array or has
// more.
bool ReadArray(JSCValue* array, std::size_t most,
               std::vector<GObjectPtr<JSCValue>>& elements) {
  double length = 0;
  if (!array || !jsc_value_is_array(array) ||
      !ReadNumber(array, "length", length) ||
      length > static_cast<double>(most))
    return false;
  for (unsigned i = 0; i < static_cast<unsigned>(length); ++i)
    elements.emplace_back(jsc_value_object_get_property_at_index(array, i));
  return true;
}

// A value as JSON text, which is also a JavaScript expression.
std::string Json(GVariant* value) {
  g_variant_ref_sink(value);
  JsonNode* node = json_gvariant_serialize(value);
  std::string text = TakeString(json_to_string(node, FALSE));
  json_node_unref(node);
  g_variant_unref(value);
  return text;
}

// What a call of ours to the document shown answers to.
struct Call {
  ScrollKeeper* keeper;
  double serial;
};

WebKitUserScript* MakeScript(const std::string& source) {
  return webkit_user_script_new_for_world(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ScrollKeeper::kWorld,
      nullptr, nullptr);
}

}  // namespace

void ScrollKeeper::ScriptUnref::operator()(WebKitUserScript* script) const {
  webkit_user_script_unref(script);
}

ScrollKeeper::ScrollKeeper(WebKitWebView* view)
    : view_(view),
      content_(webkit_web_view_get_user_content_manager(view)),
      calls_(g_cancellable_new()) {
  ConnectSignal<&ScrollKeeper::OnMessage>(
      content_, "script-message-received::scrollKeeper", this);
  webkit_user_content_manager_register_script_message_handler_in_world(
      content_, kHandler, kWorld);
  // Seen before the view takes them.
  for (const char* input :
       {"scroll-event", "button-press-event", "key-press-event", "touch-event"})
    ConnectSignal<&ScrollKeeper::OnInput>(view_, input, this);
}

ScrollKeeper::~ScrollKeeper() {
  g_cancellable_cancel(calls_.get());
  StopAsking();
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  RemoveRestore();
  webkit_user_content_manager_unregister_script_message_handler_in_world(
      content_, kHandler, kWorld);
}

void ScrollKeeper::SetRestoreHooks(RestoreHooks hooks) {
  hooks_ = std::move(hooks);
}

void ScrollKeeper::Settle() {
  if (!restoring_) return;
  restoring_ = false;
  if (hooks_.settled) hooks_.settled();
}

void ScrollKeeper::BeforeNavigation(const std::string& request) {
  request_ = request;
  if (IsShownAddress(request) && !place_.AtTop()) {
    if (!restore_ || restore_place_ != place_ || restore_href_ != shown_uri_)
      InstallRestore();
    StartAsking();
  } else {
    RemoveRestore();
    StopAsking();
  }
}

// Once our load is on its way the engine runs no rendering update of the
// document shown, so its scroll events wait for the commit; a move the
// reader makes meanwhile is learnt by asking.
void ScrollKeeper::StartAsking() {
  if (asking_) return;
  asking_ = g_timeout_add(
      kAskMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<ScrollKeeper*>(data);
        const std::string body =
            std::string("return ") + kKeeper + "?.place() ?? null;";
        webkit_web_view_call_async_javascript_function(
            self->view_, body.c_str(), static_cast<gssize>(body.size()),
            nullptr, kWorld, kScriptAddress, self->calls_.get(),
            &ScrollKeeper::OnPlaceAnswer, new Call{self, self->serial_});
        return G_SOURCE_CONTINUE;
      },
      this);
}

void ScrollKeeper::StopAsking() {
  if (asking_) g_source_remove(std::exchange(asking_, 0));
}

void ScrollKeeper::OnPlaceAnswer(GObject* view, GAsyncResult* result,
                                 gpointer data) {
  const std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  GObjectPtr<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(
          WEBKIT_WEB_VIEW(view), result, &error));
  if (error) {
    g_error_free(error);
    return;
  }
  ScrollKeeper& keeper = *call->keeper;
  Place place;
  if (call->serial != keeper.serial_ || !value ||
      !jsc_value_is_object(value.get()) || !ReadPlace(value.get(), place) ||
      place == keeper.place_)
    return;
  keeper.place_ = std::move(place);
  if (keeper.restore_) keeper.RestoreLater();
}

bool ScrollKeeper::IsShownAddress(const std::string& address) const {
  if (address.find('#') != std::string::npos || shown_uri_.empty())
    return false;
  return address == shown_request_ || address == shown_uri_;
}

GVariant* ScrollKeeper::ToVariant(const Place& place) {
  GVariantBuilder panes;
  g_variant_builder_init(&panes, G_VARIANT_TYPE("aa{sv}"));
  for (const Pane& pane : place.panes) {
    g_variant_builder_open(&panes, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&panes, "{sv}", "id",
                          g_variant_new_string(pane.id.c_str()));
    g_variant_builder_add(
        &panes, "{sv}", "steps",
        g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, pane.steps.data(),
                                  pane.steps.size(), sizeof(std::int32_t)));
    g_variant_builder_add(&panes, "{sv}", "x", g_variant_new_double(pane.x));
    g_variant_builder_add(&panes, "{sv}", "y", g_variant_new_double(pane.y));
    g_variant_builder_close(&panes);
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "x", g_variant_new_double(place.x));
  g_variant_builder_add(&builder, "{sv}", "y", g_variant_new_double(place.y));
  g_variant_builder_add(&builder, "{sv}", "panes",
                        g_variant_builder_end(&panes));
  return g_variant_builder_end(&builder);
}

// The page side's place, or false when the message is no place of ours.
bool ScrollKeeper::ReadPlace(JSCValue* message, Place& place) {
  std::vector<GObjectPtr<JSCValue>> panes;
  if (!ReadNumber(message, "x", place.x) ||
      !ReadNumber(message, "y", place.y) ||
      !ReadArray(Property(message, "panes").get(), kMaxPanes, panes))
    return false;
  for (const GObjectPtr<JSCValue>& value : panes) {
    Pane pane;
    GObjectPtr<JSCValue> id;
    std::vector<GObjectPtr<JSCValue>> steps;
    if (!value || !jsc_value_is_object(value.get()) ||
        !(id = Property(value.get(), "id")) || !jsc_value_is_string(id.get()) ||
        !ReadArray(Property(value.get(), "steps").get(), kMaxDepth, steps) ||
        !ReadNumber(value.get(), "x", pane.x) ||
        !ReadNumber(value.get(), "y", pane.y))
      return false;
    pane.id = TakeString(jsc_value_to_string(id.get()));
    if (pane.id.size() > kMaxId) return false;
    for (const GObjectPtr<JSCValue>& step : steps) {
      if (!step || !jsc_value_is_number(step.get())) return false;
      const double index = jsc_value_to_double(step.get());
      if (!(index >= 0 && index < 1e9) || index != std::floor(index))
        return false;
      pane.steps.push_back(static_cast<std::int32_t>(index));
    }
    place.panes.push_back(std::move(pane));
  }
  return true;
}

// User scripts take no arguments, so the place goes in as a JSON literal.
// The engine (WebKitGTK 2.50.6) names a user script's faults "user-script:" and
// a number whatever it says; its sourceURL names it in the inspector.
void ScrollKeeper::InstallRestore() {
  RemoveRestore();
  restore_place_ = place_;
  restore_href_ = shown_uri_;
  const std::string place = Json(ToVariant(place_));
  const std::string href = Json(g_variant_new_string(shown_uri_.c_str()));
  const std::string source = std::string(kScrollKeeperJs) + "\n;" + kKeeper +
                             ".restore(" + place + ", " + href +
                             ");\n//# sourceURL=" + kScriptAddress + "\n";
  restore_.reset(MakeScript(source));
  webkit_user_content_manager_add_script(content_, restore_.get());
  ++scripts_installed_;
}

void ScrollKeeper::RemoveRestore() {
  if (restore_later_) g_source_remove(std::exchange(restore_later_, 0));
  if (!restore_) return;
  webkit_user_content_manager_remove_script(content_, restore_.get());
  restore_.reset();
}

void ScrollKeeper::RestoreLater() {
  // The first change goes in at once; those that follow within kStillMs of
  // the one before wait until the place holds still.
  const bool at_once = restore_later_ == 0;
  if (restore_later_) g_source_remove(restore_later_);
  restore_later_ = g_timeout_add(
      kStillMs,
      [](gpointer data) {
        auto* self = static_cast<ScrollKeeper*>(data);
        self->restore_later_ = 0;
        self->BringRestoreUpToDate();
        return G_SOURCE_REMOVE;
      },
      this);
  if (at_once) BringRestoreUpToDate();
}

void ScrollKeeper::BringRestoreUpToDate() {
  if (!restore_ || restore_place_ == place_) return;
  const guint later = std::exchange(restore_later_, 0);
  if (place_.AtTop())
    RemoveRestore();
  else
    InstallRestore();
  restore_later_ = later;
}

void ScrollKeeper::OnMessage(WebKitUserContentManager*,
                             WebKitJavascriptResult* result) {
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (!message || !jsc_value_is_object(message)) return;
  GObjectPtr<JSCValue> kind = Property(message, "kind");
  double serial = 0;
  if (!kind || !jsc_value_is_string(kind.get()) ||
      !ReadNumber(message, "serial", serial))
    return;
  const std::string what = TakeString(jsc_value_to_string(kind.get()));
  if (what == "settled") {
    if (serial == serial_) Settle();
    return;
  }
  Place place;
  GObjectPtr<JSCValue> leaving = Property(message, "leaving");
  if (what != "place" || !ReadPlace(message, place) || !leaving) return;
  if (serial == serial_) {
    place_ = std::move(place);
    // The reader scrolled while our load was on its way: it brings back the
    // newer place.
    if (restore_ && restore_place_ != place_) RestoreLater();
  } else if (serial + 1 == serial_ && jsc_value_to_boolean(leaving.get()) &&
             shown_restores_) {
    // The document before the one shown went only after the engine had told
    // us of its successor, which is bringing back an older place.
    place_ = std::move(place);
    restoring_ = true;
    StartReporting(true);
  }
}

void ScrollKeeper::OnLoadChanged(WebKitLoadEvent event) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // Whatever the document before was doing is over.
  Settle();
  StopAsking();
  const char* uri = webkit_web_view_get_uri(view_);
  shown_uri_ = WithoutFragment(uri ? uri : "");
  shown_request_ = request_;
  shown_restores_ = restore_ && restore_href_ == shown_uri_;
  // The restoring script stays: a second request of ours may be on its way
  // already. A place that came while the load was on its way may have
  // reached the engine too late for this document, so it is given the
  // latest again.
  ++serial_;
  reporting_ = false;
  if (shown_restores_) {
    restoring_ = true;
    StartReporting(true);
    if (hooks_.started) hooks_.started();
  } else {
    place_ = Place{};
    RemoveRestore();
    if (hooks_.not_brought_back) hooks_.not_brought_back();
  }
}

// Any other document gets the keeper only once the reader has touched it:
// until then there is no place of the reader's to keep, and a refresh of
// a page no one scrolls costs its web process nothing.
gboolean ScrollKeeper::OnInput(GtkWidget*, GdkEvent*) {
  // The page sees the same input and stops restoring on its own.
  Settle();
  if (!reporting_) StartReporting(false);
  return FALSE;
}

void ScrollKeeper::OnProcessTerminated() { Settle(); }

void ScrollKeeper::StartReporting(bool with_place) {
  reporting_ = true;
  // Evaluated each time: the document may not have it yet, and a second
  // run leaves the first one's state alone.
  webkit_web_view_evaluate_javascript(
      view_, kScrollKeeperJs, sizeof kScrollKeeperJs - 1, kWorld,
      kScriptAddress, calls_.get(), &ScrollKeeper::OnCallDone<false>,
      new Call{this, serial_});
  const std::string body = std::string("return ") + kKeeper +
                           ".startReporting(number, " +
                           (with_place ? "JSON.parse(place)" : "null") + ");";
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "number",
                        g_variant_new_double(serial_));
  // Works round what the engine takes as a function call's arguments
  // (WebKitGTK 2.50.6):
  // 1. a string or a number arrives as one;
  // 2. a boolean or a dictionary (the place and its panes) does not;
  // 3. so the place goes as its JSON text, and the call parses it.
  // What would let this go: an engine that passes a dictionary as an
  // object; then the place goes as ToVariant() makes it, and the call reads
  // `place` as it is.
  if (with_place) {
    g_variant_builder_add(
        &arguments, "{sv}", "place",
        g_variant_new_string(Json(ToVariant(place_)).c_str()));
  }
  // The engine (WebKitGTK 2.50.6) takes a reference of its own and leaves the
  // floating one to its caller.
  GVariant* values = g_variant_ref_sink(g_variant_builder_end(&arguments));
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), static_cast<gssize>(body.size()), values, kWorld,
      kScriptAddress, calls_.get(), &ScrollKeeper::OnCallDone<true>,
      new Call{this, serial_});
  g_variant_unref(values);
}

// A document that cannot run the keeper's script (one gone already, or
// one that allows no script of ours) ends the restore that waits for it.
template <bool kFunction>
void ScrollKeeper::OnCallDone(GObject* view, GAsyncResult* result,
                              gpointer data) {
  const std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  GObjectPtr<JSCValue> value(
      kFunction ? webkit_web_view_call_async_javascript_function_finish(
                      WEBKIT_WEB_VIEW(view), result, &error)
                : webkit_web_view_evaluate_javascript_finish(
                      WEBKIT_WEB_VIEW(view), result, &error));
  if (!error) return;
  const bool cancelled =
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_error_free(error);
  if (!cancelled && call->serial == call->keeper->serial_)
    call->keeper->Settle();
}

}  // namespace units::web
