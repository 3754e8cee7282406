// ToNumber beside std::from_chars and std::strtod on the same short inputs,
// in one run, with the ratios printed at the end. The target is ToNumber
// within 1.5 times from_chars on plain ASCII.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "values/values.h"

namespace {

// What people type into an interval box, and a few harder ones. Every entry
// is read whole by all three functions, so they do the same work.
const std::vector<std::string>& PlainInputs() {
  static const std::vector<std::string> inputs = {
      "500",   "1000",       "1.9",   "-3.7",    ".5",    "2e3",      "250",
      "60000", "12345",      "0.001", "3.14159", "-42",   "7",        "99.5",
      "1e-5",  "123456.789", "30000", "2.5e10",  "0.125", "86400000",
  };
  return inputs;
}

// The same numbers in full-width GBK forms, which only ToNumber reads.
const std::vector<std::string>& FullWidthInputs() {
  static const std::vector<std::string> inputs = [] {
    std::vector<std::string> wide;
    for (const std::string& plain : PlainInputs()) {
      std::string w;
      for (const char c : plain) {
        w += '\xA3';
        w += static_cast<char>(static_cast<unsigned char>(c) + 0x80);
      }
      wide.push_back(w);
    }
    return wide;
  }();
  return inputs;
}

// Google Benchmark's loop variable `_` is never read by design; the
// analyzer's dead-store finding on it is marked where it appears.
void BM_ToNumber(benchmark::State& state) {
  const auto& inputs = PlainInputs();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    for (const std::string& s : inputs)
      benchmark::DoNotOptimize(values::ToNumber(s));
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(inputs.size()));
}

void BM_FromChars(benchmark::State& state) {
  const auto& inputs = PlainInputs();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    for (const std::string& s : inputs) {
      double x = 0;
      std::from_chars(s.data(), s.data() + s.size(), x);
      benchmark::DoNotOptimize(x);
    }
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(inputs.size()));
}

void BM_Strtod(benchmark::State& state) {
  const auto& inputs = PlainInputs();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    for (const std::string& s : inputs)
      benchmark::DoNotOptimize(std::strtod(s.c_str(), nullptr));
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(inputs.size()));
}

void BM_ToNumberFullWidth(benchmark::State& state) {
  const auto& inputs = FullWidthInputs();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    for (const std::string& s : inputs)
      benchmark::DoNotOptimize(values::ToNumber(s));
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(inputs.size()));
}

BENCHMARK(BM_ToNumber);
BENCHMARK(BM_FromChars);
BENCHMARK(BM_Strtod);
BENCHMARK(BM_ToNumberFullWidth);

// Keeps each benchmark's CPU time per iteration so the ratios can be
// printed; with --benchmark_repetitions the median stands for the runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[name] = run.GetAdjustedCPUTime();
        medians_.insert(name);
      } else if (run.run_type == Run::RT_Iteration && !medians_.count(name)) {
        times_[name] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatio(const char* name, const char* baseline) const {
    const auto a = times_.find(name);
    const auto b = times_.find(baseline);
    if (a == times_.end() || b == times_.end() || b->second <= 0) return;
    std::printf("%-22s / %-14s = %.2f\n", name, baseline,
                a->second / b->second);
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios of CPU time on the same %zu inputs:\n",
              PlainInputs().size());
  reporter.PrintRatio("BM_ToNumber", "BM_FromChars");
  reporter.PrintRatio("BM_ToNumber", "BM_Strtod");
  reporter.PrintRatio("BM_FromChars", "BM_Strtod");
  reporter.PrintRatio("BM_ToNumberFullWidth", "BM_ToNumber");
  benchmark::Shutdown();
  return 0;
}
