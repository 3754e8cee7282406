// Seams into the generator for tests. Not for the rest of the program.
#pragma once

#include <cstdint>

namespace values::internal {

// Milliseconds since system start, 32 bits, wrapping.
using TickSource = std::uint32_t (*)();

std::uint32_t SystemTickCount();

// nullptr puts SystemTickCount back.
void SetTickSource(TickSource source);

struct GeneratorState {
  std::uint32_t state;
  std::uint32_t offset;  // grows with every seeding from the tick count
};

GeneratorState GetGeneratorState();
void SetGeneratorState(GeneratorState state);

}  // namespace values::internal
