// A fixture for tests, named so: it may use the test support.
#pragma once

#include "tests/support/http_server.h"
