// What a program's process tree costs, read from /proc: CPU time by thread
// from the scheduler's nanosecond counts, and resident memory counted by
// distinct physical page.
#pragma once

#include <sys/types.h>

#include <map>
#include <vector>

namespace bench {

// The program and every process below it (network and page processes).
std::vector<pid_t> TreePids(pid_t root);

// Time on a CPU of each thread of `pids` now, in nanoseconds by thread id,
// from /proc/PID/task/TID/schedstat: utime and stime come in 10 ms ticks,
// too coarse for an idle program.
using ThreadTimes = std::map<pid_t, double>;
ThreadTimes CpuTimes(const std::vector<pid_t>& pids);

// CPU seconds spent between two readings by the threads alive at the
// second; a thread that ended between them is not counted.
double CpuSecondsBetween(const ThreadTimes& before, const ThreadTimes& after);

// CPU readings of a program's tree, of its own process and of the X server,
// taken together, so that one window of time is laid against all three.
class CpuWindow {
 public:
  CpuWindow(pid_t program, pid_t x_server);
  struct Seconds {
    double tree = 0, own = 0, x_server = 0;
  };
  // CPU seconds of each since the window began.
  Seconds Elapsed() const;

 private:
  std::vector<pid_t> tree_, own_, x_;
  ThreadTimes tree0_, own0_, x0_;
};

struct Memory {
  double distinct_mib = 0;  // distinct physical pages of the whole tree
  double rss_mib = 0;       // sum of VmRSS
  int processes = 0;
};

// Reads /proc/PID/pagemap for every mapping with resident pages (from
// smaps) and counts distinct page frames across the tree: a page shared by
// two processes of the tree counts once, a page shared with the rest of
// the machine counts in full, whatever else runs. Needs root; without it
// the distinct count is 0.
Memory MeasureMemory(pid_t root);

}  // namespace bench
