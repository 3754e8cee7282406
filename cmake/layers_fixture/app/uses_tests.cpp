// Product code that uses the test support.
#include "app/layout.h"
#include "tests/support/xvfb.h"
