/*
 * Takes one snapshot of the processes in /proc, picks out those below a root by following parent
 * ids, then reads memory figures for just those. The sums and the name filter work on the returned
 * vector alone, so several figures can be drawn from one snapshot. The stack dump stands apart: it
 * runs gdb on a process id and keeps the frame lines.
 */
#include "tests/support/process_tree.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <utility>

namespace testsupport {
namespace {

// Value in kB of the line `key` ("VmRSS:", "Pss:") of a /proc status-like
// file; 0 when absent or unreadable.
std::uint64_t ReadKb(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // `key` carries its colon and must start the line. In "VmRSS:   1234 kB" strtoull skips the
    // blanks, reads 1234 and stops at the unit.
    if (line.compare(0, key.size(), key) == 0) {
      return std::strtoull(line.c_str() + key.size(), nullptr, 10);
    }
  }
  return 0;
}

// The sums of smaps_rollup that say what a process takes for itself.
void ReadRollup(const std::string& path, ProcessInfo& info) {
  std::ifstream in(path);
  std::string line;
  const auto value = [&line](std::size_t key_length) {
    return std::strtoull(line.c_str() + key_length, nullptr, 10);
  };
  while (std::getline(in, line)) {
    // Both private lines feed one field, hence the adding: 300 kB clean and 200 kB dirty give 500.
    // The colon keeps "Pss:" from matching longer keys such as "Pss_Anon:".
    for (const auto& [key, to] :
         {std::pair<std::string_view, std::uint64_t*>{"Pss:", &info.pss_kb},
          {"Private_Clean:", &info.private_kb},
          {"Private_Dirty:", &info.private_kb},
          {"Anonymous:", &info.anonymous_kb}}) {
      if (line.starts_with(key)) *to += value(key.size());
    }
  }
}

bool ReadParentAndName(pid_t pid, pid_t& parent, std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // pid (comm) state ppid ...; comm may hold blanks and parentheses.
  const std::size_t open = stat.find('(');
  // The last parenthesis ends the name: "42 (a) b) S 7" gives the name "a) b" and the parent 7.
  const std::size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  long ppid = 0;
  if (!(rest >> state >> ppid)) return false;
  parent = static_cast<pid_t>(ppid);
  return true;
}

}  // namespace

std::vector<ProcessInfo> ProcessTree(pid_t root, bool with_pss) {
  std::map<pid_t, ProcessInfo> all;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      // Entries such as "self" or "meminfo" are no process: strtol yields 0 or stops before the
      // end of the name.
      if (pid <= 0 || *end != '\0') continue;
      ProcessInfo info;
      info.pid = static_cast<pid_t>(pid);
      if (ReadParentAndName(info.pid, info.parent, info.name)) {
        all.emplace(info.pid, std::move(info));
      }
    }
    closedir(proc);
  }
  std::vector<ProcessInfo> tree;
  if (!all.contains(root)) return tree;
  tree.push_back(all[root]);
  // Breadth first: the vector grows while it is walked, so each child found gets its own turn as a
  // parent. It is walked by index because push_back may move the elements; `info` refers into the
  // map, which stays unchanged here.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, info] : all) {
      if (info.parent == tree[i].pid) tree.push_back(info);
    }
  }
  for (ProcessInfo& info : tree) {
    const std::string dir = "/proc/" + std::to_string(info.pid);
    // A process that has ended since the scan keeps its entry, with 0 here.
    info.rss_kb = ReadKb(dir + "/status", "VmRSS:");
    if (with_pss) ReadRollup(dir + "/smaps_rollup", info);
  }
  return tree;
}

std::uint64_t TreePssKb(const std::vector<ProcessInfo>& tree) {
  std::uint64_t sum = 0;
  for (const ProcessInfo& info : tree) sum += info.pss_kb;
  return sum;
}

std::uint64_t TreePrivateKb(const std::vector<ProcessInfo>& tree) {
  std::uint64_t sum = 0;
  for (const ProcessInfo& info : tree) sum += info.private_kb;
  return sum;
}

std::uint64_t TreeAnonymousKb(const std::vector<ProcessInfo>& tree) {
  std::uint64_t sum = 0;
  for (const ProcessInfo& info : tree) sum += info.anonymous_kb;
  return sum;
}

std::uint64_t TreeRssKb(const std::vector<ProcessInfo>& tree) {
  std::uint64_t sum = 0;
  for (const ProcessInfo& info : tree) sum += info.rss_kb;
  return sum;
}

std::vector<ProcessInfo> Named(const std::vector<ProcessInfo>& tree,
                               const std::string& prefix) {
  std::vector<ProcessInfo> named;
  for (const ProcessInfo& info : tree) {
    if (info.name.compare(0, prefix.size(), prefix) == 0) named.push_back(info);
  }
  return named;
}

std::string MainThreadStack(pid_t pid) {
  // The frames only: gdb's banner and thread list say nothing here.
  const std::string command = "gdb -nx -batch -p " + std::to_string(pid) +
                              " -ex 'thread 1' -ex 'bt 40' 2>&1";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return "(gdb could not be started)";
  std::string stack;
  char line[1024];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    // A line longer than the buffer arrives in pieces; a later piece is kept only if it happens to
    // start with '#'.
    if (line[0] == '#') stack += line;
  }
  // This is the raw wait status, so an exit code of 1 shows as 256.
  const int status = pclose(out);
  if (stack.empty())
    return "(no stack from gdb, status " + std::to_string(status) + ")";
  return stack;
}

}  // namespace testsupport
