# X11 and its test extension, looked up once for every test that talks to the
# X server or gives input through it: link PkgConfig::XTST. Included from
# each folder that needs it, whichever is configured first.
include_guard(GLOBAL)
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET GLOBAL x11 xtst)
