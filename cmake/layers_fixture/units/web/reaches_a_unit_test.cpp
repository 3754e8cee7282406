// A test: it may drive a unit and use the test support.
#include "tests/support/main_loop.h"
#include "units/html_viewer.h"
#include "units/web/reaches_a_unit.h"
