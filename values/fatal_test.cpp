// Memory that cannot be had ends the process. The failures here are real:
// the child of each death test caps its own address space, then asks for
// more than the cap leaves.
#include "values/fatal.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "values/values.h"

namespace values {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Under AddressSanitizer (make test SANITIZE=1) memory comes from its own
// allocator, beside terabytes of reserved shadow: an allocation refused
// under the cap ends the process with the sanitizer's out-of-memory report
// and never reaches the handler these tests watch.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCapWorks = false;
#else
constexpr bool kCapWorks = true;
#endif
constexpr const char* kNoCap =
    "AddressSanitizer's allocator, not the handler, answers a refused "
    "allocation";

// Leaves room for small allocations (the message, stderr) but not for a
// large one.
void CapAddressSpace() {
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const auto page_size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = pages * page_size + 32 * kMiB;
  if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) {
    std::fputs("could not cap the address space\n", stderr);
    _exit(70);
  }
}

void JoinTooMuch() {
  const std::string block(64 * kMiB, 'x');
  CapAddressSpace();
  const std::string joined = JoinTexts({block, block});
  std::printf("%zu\n", joined.size());  // not reached
}

void FoldTooMuch() {
  std::string wide(64 * kMiB, '\xA3');
  for (std::size_t i = 1; i < wide.size(); i += 2) wide[i] = '\xB1';  // １
  CapAddressSpace();
  std::printf("%g\n", ToNumber(wide));  // not reached
}

[[noreturn]] void ExitThree(const std::string& message) {
  std::fprintf(stderr, "handler got: %s\n", message.c_str());
  std::fflush(stderr);
  _exit(3);
}

void ReturningHandler(const std::string&) {}

TEST(FatalDeathTest, DefaultHandlerReportsTheSizeAndExitsMinusOne) {
  if (!kCapWorks) GTEST_SKIP() << kNoCap;
  EXPECT_EXIT(JoinTooMuch(), testing::ExitedWithCode(255),
              "Out of memory: could not allocate 134217729 bytes\\.");
}

TEST(FatalDeathTest, FoldingCopyReportsItsSize) {
  if (!kCapWorks) GTEST_SKIP() << kNoCap;
  EXPECT_EXIT(FoldTooMuch(), testing::ExitedWithCode(255),
              "could not allocate 67108865 bytes");
}

TEST(FatalDeathTest, InstalledHandlerGetsTheMessage) {
  if (!kCapWorks) GTEST_SKIP() << kNoCap;
  EXPECT_EXIT(
      {
        SetFatalHandler(&ExitThree);
        JoinTooMuch();
      },
      testing::ExitedWithCode(3),
      "handler got: Out of memory: could not allocate 134217729 bytes\\.");
}

TEST(FatalDeathTest, HandlerThatReturnsAborts) {
  EXPECT_EXIT(
      {
        SetFatalHandler(&ReturningHandler);
        ReportOutOfMemory(42);
      },
      testing::KilledBySignal(SIGABRT), "");
}

TEST(FatalDeathTest, NullHandlerRestoresTheDefault) {
  EXPECT_EXIT(
      {
        SetFatalHandler(&ExitThree);
        SetFatalHandler(nullptr);
        ReportOutOfMemory(7);
      },
      testing::ExitedWithCode(255), "could not allocate 7 bytes");
}

}  // namespace
}  // namespace values
