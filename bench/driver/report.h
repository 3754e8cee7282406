// The run's figures as Markdown tables: every figure's median [range] over
// the rounds, for each program, and for ours its per-round ratio to each
// floor (and to Chromium, where Chromium has the figure); the start-up
// steps with the time since the step before.
#pragma once

#include <string>

#include "bench/driver/bench.h"

namespace bench {

std::string FigureTable(const Config& config, const Figures& figures);
std::string StepTable(const Config& config, const Figures& steps);

}  // namespace bench
