// Reaches up twice: neither units/ nor app/ is for values/.
#include <string>

#include "units/unit.h"
#include "values/values.h"
  #  include <app/layout.h>
