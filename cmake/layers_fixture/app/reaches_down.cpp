// Reaches down only, as app/ may.
#include "app/layout.h"
#include "units/unit.h"
#include "values/values.h"
