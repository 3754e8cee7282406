/*
 * Ends the process when memory runs out: the message is built in a stack buffer, then passed to
 * the handler held in one atomic pointer, or written to stderr before exiting if that pointer is
 * null.
 */
#include "values/fatal.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

namespace values {
namespace {

std::atomic<FatalHandler> installed_handler{nullptr};

[[noreturn]] void WriteAndExit(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::exit(-1);
}

}  // namespace

void SetFatalHandler(FatalHandler handler) { installed_handler.store(handler); }

void ReportOutOfMemory(std::size_t bytes) {
  // Formatted on the stack: the heap is what just failed.
  constexpr std::string_view kPrefix = "Out of memory: could not allocate ";
  constexpr std::string_view kSuffix = " bytes.";
  // 20 digits fit the largest 64-bit count, 18446744073709551615; no terminator is stored, so the
  // view carries the length.
  char buffer[kPrefix.size() + 20 + kSuffix.size()];
  char* out = kPrefix.copy(buffer, kPrefix.size()) + buffer;
  out = std::to_chars(out, buffer + sizeof buffer, bytes).ptr;
  out += kSuffix.copy(out, kSuffix.size());
  const std::string_view message(buffer,
                                 static_cast<std::size_t>(out - buffer));

  const FatalHandler handler = installed_handler.load();
  if (handler == nullptr) WriteAndExit(message);
  // The handler takes a std::string, whose own allocation can fail; the stack text then goes to
  // stderr and the handler is skipped.
  std::string owned;
  try {
    owned.assign(message);
  } catch (const std::bad_alloc&) {
    WriteAndExit(message);
  }
  handler(owned);
  std::abort();  // a handler that returns has broken its contract
}

}  // namespace values
