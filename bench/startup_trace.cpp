// Start-up steps of a GTK + WebKitGTK program, seen from its calls into the
// libraries: loaded with LD_PRELOAD by bench_driver, it writes one line per
// step to the file named by STARTUP_TRACE_FILE, in the format of
// startup_trace.h, so the driver can put each step against the exec it saw.
// Nothing is built into the programs measured: the floor and ours are traced
// alike, and an untraced start costs nothing. Each step is written once, the
// first time it is reached.
#include "bench/startup_trace.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int trace_fd = -1;
// STARTUP_TRACE_CALLS=1: every navigation and every caption is written too,
// with its duration, to tell a late tick of the program from a request the
// engine never sent.
bool trace_calls = false;

long long Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void Step(const char* name, long long at = 0) {
  if (trace_fd < 0) return;
  char line[128];
  const int n =
      std::snprintf(line, sizeof line, "%s %lld\n", name, at ? at : Now());
  if (n > 0) [[maybe_unused]]
    ssize_t w = write(trace_fd, line, n);
}

// Each step once: a function called again later (a second show) is no step.
struct Once {
  const char* name;
  bool done = false;
  void operator()() {
    if (done) return;
    done = true;
    Step(name);
  }
};

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void Open() {
  if (const char* path = std::getenv("STARTUP_TRACE_FILE"))
    trace_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  trace_calls = std::getenv("STARTUP_TRACE_CALLS") != nullptr;
  // The engine's own processes are not traced.
  unsetenv("STARTUP_TRACE_CALLS");
  unsetenv("LD_PRELOAD");
  unsetenv("STARTUP_TRACE_FILE");
  Step("libraries_loaded");
}

using MainFn = int (*)(int, char**, char**);
MainFn real_main = nullptr;
int TracedMain(int argc, char** argv, char** envp) {
  Step("main");
  return real_main(argc, argv, envp);
}

Once gtk_ready{"gtk_initialised"};
Once gtkmm_ready{"gtkmm_initialised"};
Once style_installed{"unit_style_installed"};
Once codec{"codec_opened"};
Once icon_begin{"icon_begin"};
Once icon_end{"icon_decoded"};
Once style{"unit_style_loaded"};
Once context_begin{"engine_context_begin"};
Once settings_begin{"engine_view_begin"};
Once view_made{"engine_view_made"};
Once load_asked{"first_load_asked"};
Once shown{"window_shown"};
Once presented{"window_presented"};
Once load_returned{"first_load_returned"};
Once loop{"main_loop_entered"};

}  // namespace

extern "C" {

// Wrapped by its own name, reserved as it is: that is how it is reached.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
int __libc_start_main(MainFn main, int argc, char** argv, void (*init)(),
                      void (*fini)(), void (*rtld_fini)(), void* stack_end) {
  real_main = main;
  using Start =
      int (*)(MainFn, int, char**, void (*)(), void (*)(), void (*)(), void*);
  return Next<Start>("__libc_start_main")(&TracedMain, argc, argv, init, fini,
                                          rtld_fini, stack_end);
}

int gtk_init_check(int* argc, char*** argv) {
  const int ok = Next<int (*)(int*, char***)>("gtk_init_check")(argc, argv);
  gtk_ready();
  return ok;
}

void gtk_init(int* argc, char*** argv) {
  Next<void (*)(int*, char***)>("gtk_init")(argc, argv);
  gtk_ready();
}

// Gtk::Main::init_gtkmm_internals(), by the name the program calls.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
void _ZN3Gtk4Main20init_gtkmm_internalsEv() {
  Next<void (*)()>("_ZN3Gtk4Main20init_gtkmm_internalsEv")();
  gtkmm_ready();
}

void gtk_style_context_add_provider_for_screen(void* screen, void* provider,
                                               unsigned priority) {
  Next<void (*)(void*, void*, unsigned)>(
      "gtk_style_context_add_provider_for_screen")(screen, provider, priority);
  style_installed();
}

void* iconv_open(const char* to, const char* from) {
  void* cd = Next<void* (*)(const char*, const char*)>("iconv_open")(to, from);
  codec();
  return cd;
}

void* gdk_pixbuf_loader_new_with_type(const char* type, void** error) {
  icon_begin();
  return Next<void* (*)(const char*, void**)>(
      "gdk_pixbuf_loader_new_with_type")(type, error);
}

int gdk_pixbuf_loader_close(void* loader, void** error) {
  const int ok =
      Next<int (*)(void*, void**)>("gdk_pixbuf_loader_close")(loader, error);
  icon_end();
  return ok;
}

int gtk_css_provider_load_from_data(void* provider, const char* data, long n,
                                    void** error) {
  const int ok = Next<int (*)(void*, const char*, long, void**)>(
      "gtk_css_provider_load_from_data")(provider, data, n, error);
  style();
  return ok;
}

void* webkit_memory_pressure_settings_new() {
  context_begin();
  return Next<void* (*)()>("webkit_memory_pressure_settings_new")();
}

void* webkit_settings_new() {
  settings_begin();
  return Next<void* (*)()>("webkit_settings_new")();
}

// The floor makes its view in one call.
void* webkit_web_view_new() {
  settings_begin();
  void* view = Next<void* (*)()>("webkit_web_view_new")();
  view_made();
  return view;
}

void* webkit_web_view_get_context(void* view) {
  view_made();
  return Next<void* (*)(void*)>("webkit_web_view_get_context")(view);
}

void gtk_widget_show(void* widget) {
  Next<void (*)(void*)>("gtk_widget_show")(widget);
  static auto* is_toplevel = Next<int (*)(void*)>("gtk_widget_is_toplevel");
  if (is_toplevel && is_toplevel(widget)) shown();
}

void gtk_widget_show_all(void* widget) {
  Next<void (*)(void*)>("gtk_widget_show_all")(widget);
  shown();
}

void gtk_window_present(void* window) {
  shown();
  Next<void (*)(void*)>("gtk_window_present")(window);
  presented();
}

// Every map, with its window: the driver knows from the X server which one
// is the top-level. The request waits in Xlib's buffer until the next flush,
// so the server sees it later.
int XMapWindow(void* display, unsigned long window) {
  char name[64];
  std::snprintf(name, sizeof name, "%s0x%lx", bench_trace::kMapRequestedPrefix,
                window);
  Step(name);
  return Next<int (*)(void*, unsigned long)>("XMapWindow")(display, window);
}

void webkit_web_view_load_uri(void* view, const char* uri) {
  load_asked();
  const long long begin = Now();
  Next<void (*)(void*, const char*)>("webkit_web_view_load_uri")(view, uri);
  load_returned();
  if (trace_calls) {
    char name[64];
    std::snprintf(name, sizeof name, "%sload_uri:%lld",
                  bench_trace::kCallPrefix, Now() - begin);
    Step(name, begin);
  }
}

void gtk_window_set_title(void* window, const char* title) {
  const long long begin = Now();
  Next<void (*)(void*, const char*)>("gtk_window_set_title")(window, title);
  if (trace_calls) {
    char name[64];
    std::snprintf(name, sizeof name, "%sset_title:%lld",
                  bench_trace::kCallPrefix, Now() - begin);
    Step(name, begin);
  }
}

// The engine starts its network and web processes through GIO.
void* g_subprocess_launcher_spawnv(void* launcher, const char* const* argv,
                                   void** error) {
  if (argv && argv[0]) {
    const char* name = std::strrchr(argv[0], '/');
    char step[96];
    std::snprintf(step, sizeof step, "spawned:%s", name ? name + 1 : argv[0]);
    Step(step);
  }
  return Next<void* (*)(void*, const char* const*, void**)>(
      "g_subprocess_launcher_spawnv")(launcher, argv, error);
}

// Only the program's own loop is its step; the libraries run nested loops
// of their own while they wait.
void g_main_loop_run(void* main_loop) {
  Dl_info caller{};
  if (dladdr(__builtin_return_address(0), &caller) && caller.dli_fname &&
      !std::strstr(caller.dli_fname, "libwebkit") &&
      !std::strstr(caller.dli_fname, "libjavascriptcore") &&
      !std::strstr(caller.dli_fname, "libgio") &&
      !std::strstr(caller.dli_fname, "libgtk-3"))
    loop();
  else
    Step("library_nested_loop");
  Next<void (*)(void*)>("g_main_loop_run")(main_loop);
}

void gtk_main() {
  loop();
  Next<void (*)()>("gtk_main")();
}

}  // extern "C"
