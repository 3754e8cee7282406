// The environment page processes inherit from the program: what their
// script engine is told before the first one starts.
#pragma once

namespace units::web {

// - Sets JSC_useGenerationalGC=0, unless the environment gives it already:
//   page processes then collect their script heap whole at every
//   collection, and the documents a refresh leaves are freed at the next
//   one, where the engine otherwise let them pile up (page_environment.cpp
//   says how, and what it costs).
// - A change of the environment is safe only while no other thread may read
//   it: the program calls this before GTK starts; SharedContext() (engine.h)
//   calls it too, for views made without the program's start-up, where it
//   is a no-op once done.
void PreparePageProcessEnvironment();

}  // namespace units::web
