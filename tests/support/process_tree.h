// The processes a program under test has started, read from /proc: the web
// engine runs pages and the network in processes of its own (some inside a
// sandbox, so grandchildren), and what they cost belongs to the program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;          // /proc/PID/comm, at most 15 bytes
  std::uint64_t rss_kb = 0;  // resident set
  std::uint64_t pss_kb = 0;  // proportional share; 0 if unreadable
  // Pages no other process maps (Private_Clean + Private_Dirty), and pages
  // backed by no file; both 0 if unreadable. Unlike the proportional share
  // they do not move when other processes map the same libraries.
  std::uint64_t private_kb = 0;
  std::uint64_t anonymous_kb = 0;
};

// `root` and every process below it, `root` first. Processes that end while
// the tree is read are left out. Proportional set sizes cost a walk of each
// process's page tables; without `with_pss` they stay 0.
std::vector<ProcessInfo> ProcessTree(pid_t root, bool with_pss = true);

// Sum of the tree's resident set sizes.
std::uint64_t TreeRssKb(const std::vector<ProcessInfo>& tree);

// Sum of the tree's proportional set sizes: shared libraries counted once.
std::uint64_t TreePssKb(const std::vector<ProcessInfo>& tree);

// Sums of the tree's private and of its anonymous pages: the memory the
// program itself takes, whatever else runs on the machine.
std::uint64_t TreePrivateKb(const std::vector<ProcessInfo>& tree);
std::uint64_t TreeAnonymousKb(const std::vector<ProcessInfo>& tree);

// Processes of the tree whose name starts with `prefix` (the engine's page
// processes show as "WebKitWebProces").
std::vector<ProcessInfo> Named(const std::vector<ProcessInfo>& tree,
                               const std::string& prefix);

// Where the main thread of `pid` is, as gdb prints its stack: for a program
// that stopped answering. Attaching stops the process for about a second.
// Says so when gdb is not there or cannot attach.
std::string MainThreadStack(pid_t pid);

}  // namespace testsupport
