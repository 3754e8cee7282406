// Includes two unit headers, one by a relative path; the helpers and the
// engine's own headers are for units/web/.
#pragma once

#include "../unit.h"
#include "units/gobject.h"
#include "units/html_viewer.h"
#include "units/text_codec.h"
#include "units/web/engine.h"
