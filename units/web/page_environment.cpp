#include "units/web/page_environment.h"

#include <glib.h>

namespace units::web {
namespace {

// Page processes collect their script heap whole at every collection
// (WebKitGTK 2.50.6, its JavaScriptCore):
// 1. a document's script heap (a graph page's libraries, their tables and
//    closures: about 7 MB) outlives the collections of young objects while
//    it is shown, so it is old when a refresh leaves it, and only a full
//    collection frees it;
// 2. on a page that writes its address with history.pushState after its
//    query, every refresh leaves the document to the back/forward cache,
//    and under a refresh every second the collector then ran young
//    collections only, about one a refresh, and no full one: 75 young and
//    one full in 90 s, the heap after each 7 MB larger than after the one
//    before; the page process grew about 9 MB a refresh up to the 1 GB
//    limit, and giving memory back under pressure did not stop it;
// 3. the first full collection that came freed it (161 MB to 17 MB);
// 4. so the collector's generations are turned off through its own
//    environment variable, which page processes inherit from this one: a
//    full collection marks the shown document's heap (20 to 40 MB) each
//    time, which a refreshed page would have made garbage anyway: about
//    10 ms of CPU a refresh on a script page refreshed every second, and
//    70 ms a second (a sixth more) on a dashboard that draws its charts
//    every second, for 20 to 50 MB less and no growth.
// A value already in the environment is left as it is. What would let this
// go: a collector that runs a full collection once the documents a page
// process has left are dropped.
constexpr char kGenerationalCollector[] = "JSC_useGenerationalGC";

}  // namespace

void PreparePageProcessEnvironment() {
  g_setenv(kGenerationalCollector, "0", FALSE);
}

}  // namespace units::web
