// Reaches up once: app/ is not for units/; values/ is.
#pragma once

#include "app/runtime.h"
#include "units/unit.h"
#include "values/values.h"
