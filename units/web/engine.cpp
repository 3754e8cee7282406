#include "units/web/engine.h"

#include <clocale>
#include <optional>
#include <string>

#include "units/web/page_environment.h"
#include "units/web/page_language.h"

namespace units::web {
namespace {

// Engine tuning, kept in one place so that it can be measured and changed.
// Unset means the engine's own default. (The process model is no longer
// settable: the engine always runs pages in processes of their own.)
// Accelerated compositing off: measured against the bare engine, the view
// comes up sooner and takes a fifth less memory; pages pay for it with
// software compositing (CSS 3D, video, big animated pages get fewer frames
// for more CPU; WebGL still works, composited in software).
constexpr std::optional<WebKitHardwareAccelerationPolicy> kHardwareAcceleration{
    WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER};
constexpr std::optional<WebKitCacheModel> kCacheModel{};

// The view's scroll bars stay as the engine and GTK give them, overlay
// ones by default. Such a scroll bar fades out about two seconds after a
// document shows: a refresh at an interval longer than that runs a fade of
// some 2.5 s at 30 to 60 frames a second, painted in the page process and
// copied in ours, so a refresh at 5 s costs the tree about seven times one
// at 1 s (0.15 against 0.02 CPU-s on six graphs and a table). Setting
// "gtk-overlay-scrolling" off before the first view would end that, at the
// price of scroll bars beside the page (WebKitGTK 2.50.6, GTK 3.24.38).

// Memory bound of a page process. By default the engine never ends it, and
// a page left to grow for days takes the machine down. Thresholds are
// fractions of the limit. Each check costs the page process about 15 ms of
// CPU (measured: a check a second took 0.9 % of a core while idle), so it
// runs every 30 s: a leak of tens of MB a minute is caught a few MB past the
// limit; a page that grows faster may pass it by more.
constexpr unsigned kPageMemoryLimitMb = 1024;
constexpr double kPageMemoryConservative = 0.5;
constexpr double kPageMemoryStrict = 0.75;
constexpr double kPageMemoryKill = 1.0;
constexpr double kPageMemoryPollSeconds = 30.0;

struct PageMemoryBound {
  unsigned limit_mb = kPageMemoryLimitMb;
  double poll_seconds = kPageMemoryPollSeconds;
};
PageMemoryBound& Bound() {
  static PageMemoryBound bound;
  return bound;
}

WebKitWebContext* MakeContext() {
  // Before the context, so before the first page process starts; a no-op
  // when the program did it before GTK started.
  PreparePageProcessEnvironment();
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, Bound().limit_mb);
  // Each threshold must stay above the one below it; this order keeps every
  // call valid against the defaults.
  webkit_memory_pressure_settings_set_strict_threshold(memory,
                                                       kPageMemoryStrict);
  webkit_memory_pressure_settings_set_conservative_threshold(
      memory, kPageMemoryConservative);
  webkit_memory_pressure_settings_set_kill_threshold(memory, kPageMemoryKill);
  webkit_memory_pressure_settings_set_poll_interval(memory,
                                                    Bound().poll_seconds);
  // Website data (cache, cookies, storage) in memory only: a page refreshed
  // all day would otherwise rewrite the disk cache at every load, and no
  // later run reads what this one keeps.
  GObjectPtr<WebKitWebsiteDataManager> data(
      webkit_website_data_manager_new_ephemeral());
  auto* made = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory,
                   "website-data-manager", data.get(), nullptr));
  webkit_memory_pressure_settings_free(memory);
  // Before the first view, so before any page process: later it is fatal.
  webkit_web_context_set_sandbox_enabled(made, TRUE);
  if (kCacheModel) webkit_web_context_set_cache_model(made, *kCacheModel);
  // GTK has set the locale from the environment by now.
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  const std::string language = PageLanguageFor(ctype ? ctype : "");
  if (!language.empty()) {
    const char* const languages[] = {language.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(made, languages);
  }
  return made;
}

}  // namespace

void SetPageMemoryBound(unsigned limit_mb, double poll_seconds) {
  Bound() = {.limit_mb = limit_mb, .poll_seconds = poll_seconds};
}

unsigned PageMemoryLimitMb() { return Bound().limit_mb; }

WebKitWebContext* SharedContext() {
  static WebKitWebContext* const context = MakeContext();
  return context;
}

GObjectPtr<WebKitWebView> MakeView() {
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  if (!settings) return nullptr;
  webkit_settings_set_zoom_text_only(settings.get(), TRUE);
  // A page's request for a new window is never refused, scripted or not.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(),
                                                                TRUE);
  if (kHardwareAcceleration)
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     *kHardwareAcceleration);
  gpointer view =
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", SharedContext(),
                   "settings", settings.get(), nullptr);
  if (!view || !WEBKIT_IS_WEB_VIEW(view)) return nullptr;
  return SinkFloating(WEBKIT_WEB_VIEW(view));
}

}  // namespace units::web
