// What the value operations do when memory cannot be had. Start-up installs
// the program's fatal error report; until then the default handler writes the
// message to stderr and exits with -1.
#pragma once

#include <cstddef>
#include <string>

namespace values {

// Must not return. If it does, the process aborts.
using FatalHandler = void (*)(const std::string& message);

// nullptr puts the default handler back.
void SetFatalHandler(FatalHandler handler);

// Hands the handler a message naming the number of bytes asked for.
[[noreturn]] void ReportOutOfMemory(std::size_t bytes);

}  // namespace values
