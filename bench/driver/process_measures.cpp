/*
 * Measures the CPU time and memory of a process tree from /proc. CPU time is the difference
 * between two per-thread snapshots: CpuWindow takes the first when constructed and a fresh one at
 * each Elapsed, so one window can be read repeatedly. Memory is counted both as summed RSS and as
 * distinct physical frames.
 */
#include "bench/driver/process_measures.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unordered_set>

#include "tests/support/process_tree.h"

namespace bench {

std::vector<pid_t> TreePids(pid_t root) {
  std::vector<pid_t> pids;
  for (const testsupport::ProcessInfo& p :
       testsupport::ProcessTree(root, false))
    pids.push_back(p.pid);
  return pids;
}

ThreadTimes CpuTimes(const std::vector<pid_t>& pids) {
  ThreadTimes times;
  for (pid_t pid : pids) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
      while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        // The first field of schedstat is the thread's time on a CPU in nanoseconds. A thread that
        // ended since readdir fails the read and is left out.
        std::ifstream stat(tasks + "/" + e->d_name + "/schedstat");
        double on_cpu = 0;
        if (stat >> on_cpu) times[std::atoi(e->d_name)] = on_cpu;
      }
      closedir(dir);
    }
  }
  return times;
}

// A thread missing from `before` counts from zero, one missing from `after` not at all: {10: 2e9}
// then {10: 5e9, 11: 1e9} gives 4 s.
double CpuSecondsBetween(const ThreadTimes& before, const ThreadTimes& after) {
  double ns = 0;
  for (const auto& [tid, t] : after) {
    auto it = before.find(tid);
    ns += t - (it == before.end() ? 0 : it->second);
  }
  return ns / 1e9;
}

// The pids are fixed here: processes started later are not counted, new threads of the listed ones
// are. The snapshots read the pid lists, so those members must be declared first.
CpuWindow::CpuWindow(pid_t program, pid_t x_server)
    : tree_(TreePids(program)),
      own_{program},
      x_{x_server},
      tree0_(CpuTimes(tree_)),
      own0_(CpuTimes(own_)),
      x0_(CpuTimes(x_)) {}

CpuWindow::Seconds CpuWindow::Elapsed() const {
  return {CpuSecondsBetween(tree0_, CpuTimes(tree_)),
          CpuSecondsBetween(own0_, CpuTimes(own_)),
          CpuSecondsBetween(x0_, CpuTimes(x_))};
}

Memory MeasureMemory(pid_t root) {
  Memory m;
  std::unordered_set<uint64_t> frames;
  const long page = sysconf(_SC_PAGESIZE);
  for (const testsupport::ProcessInfo& p :
       testsupport::ProcessTree(root, false)) {
    const std::string dir = "/proc/" + std::to_string(p.pid);
    m.rss_mib += static_cast<double>(p.rss_kb) / 1024.0;
    int pagemap = open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) continue;
    ++m.processes;
    std::ifstream smaps(dir + "/smaps");
    uint64_t start = 0, end = 0;
    std::vector<uint64_t> entries;
    for (std::string line; std::getline(smaps, line);) {
      // A mapping's header, such as "7f00-7f01 r-xp", has its '-' before the first space. The hex
      // digit alone would also match "AnonHugePages:".
      if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
          line.find('-') < line.find(' ')) {
        std::sscanf(line.c_str(), "%lx-%lx", &start, &end);
        continue;
      }
      if (!line.starts_with("Rss:")) continue;
      if (std::stol(line.substr(4)) == 0) continue;
      // pagemap holds one 8-byte entry per virtual page: with 4096-byte pages, start 0x10000 is
      // page 16, at offset 128.
      const uint64_t first = start / page, count = (end - start) / page;
      entries.resize(count);
      ssize_t got = pread(pagemap, entries.data(), count * 8,
                          static_cast<off_t>(first * 8));
      for (ssize_t i = 0; i < got / 8; ++i) {
        const uint64_t e = entries[static_cast<size_t>(i)];
        // Bit 63 marks a page present in RAM and the low 55 bits are its frame number, so a frame
        // shared between processes enters the set once. Linux shows frame numbers only to a
        // privileged reader; others read 0.
        if (e >> 63) frames.insert(e & ((uint64_t{1} << 55) - 1));
      }
    }
    close(pagemap);
  }
  m.distinct_mib = static_cast<double>(frames.size()) *
                   static_cast<double>(page) / (1024.0 * 1024.0);
  return m;
}

}  // namespace bench
