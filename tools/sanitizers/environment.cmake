# Read by ctest before it runs any test of a sanitized build, so every test,
# every test listing and every program a test starts runs with these options.
set(ENV{ASAN_OPTIONS} "detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1")
set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
# print_suppressions=0: no table of the suppressions used on every exit, in
# the stderr that tests read.
set(ENV{LSAN_OPTIONS} "suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0")
# GLib's slice allocator hands out objects from pages of its own, which hides
# a lost object (a widget, a string) from the leak checker; plain malloc shows
# it. gc-friendly clears freed memory so stale pointers keep nothing alive.
set(ENV{G_SLICE} "always-malloc")
set(ENV{G_DEBUG} "gc-friendly")
