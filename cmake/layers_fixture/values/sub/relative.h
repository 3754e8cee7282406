// Reaches up by a relative path.
#pragma once

#include "../../units/unit.h"
#include "../values.h"
