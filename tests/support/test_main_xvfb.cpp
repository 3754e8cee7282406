// main() for tests that need an X server: each test executable starts an
// Xvfb of its own, so ctest can run executables side by side. Built twice:
// with TEST_MAIN_WITH_GTK=1 it also initialises GTK and gtkmm for tests that
// build widgets in-process; with 0 it leaves GTK alone (black-box tests).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "tests/support/xvfb.h"

#if TEST_MAIN_WITH_GTK
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#endif

int main(int argc, char** argv) {
  // Listing the tests (ctest's discovery) needs no X server.
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
  }
  testing::InitGoogleTest(&argc, argv);
  if (listing) return RUN_ALL_TESTS();

  std::optional<testsupport::Xvfb> xvfb;
  try {
    xvfb.emplace();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot start Xvfb: %s\n", e.what());
    return 1;
  }
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to wait for

#if TEST_MAIN_WITH_GTK
  g_set_prgname("autorefresh-test");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot initialise GTK on %s\n",
                 xvfb->display().c_str());
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
#endif

  return RUN_ALL_TESTS();
}
