// The engine that the work-arounds in units/web/ were seen on.
#pragma once

namespace units::web {

// - Every work-around of the engine's ways (HACKING.md, "Work-arounds") was
//   seen on WebKitGTK 2.50.6, and is written for it.
// - EngineVersionTest fails on any other engine, so that an upgrade cannot
//   pass unnoticed: each row of the table is checked again on the new
//   engine, its "Seen on" and "Can go when" brought up to date, and this
//   version with them.
struct EngineVersion {
  unsigned major;
  unsigned minor;
  unsigned micro;
};
inline constexpr EngineVersion kWorkAroundsSeenOn{2, 50, 6};

}  // namespace units::web
