// Includes two unit headers, one by a relative path, and the GBK codec,
// which units/web/ has no use for; the GObject helper and the engine's own
// headers are for units/web/.
#pragma once

#include "../unit.h"
#include "units/gobject.h"
#include "units/html_viewer.h"
#include "units/text_codec.h"
#include "units/web/engine.h"
