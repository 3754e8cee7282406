// A fixture for tests, named so: it may drive a unit and use the test
// support.
#pragma once

#include "tests/support/main_loop.h"
#include "units/html_viewer.h"
