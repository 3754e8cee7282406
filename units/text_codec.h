// Conversion between the program's GBK texts and the UTF-8 that GTK and the
// web engine speak. GB18030 is used in both directions: it is byte-identical
// to GBK on every GBK character and can also carry what GBK cannot (emoji,
// rare ideographs), so a text read from a box and written back survives.
#pragma once

#include <string>
#include <string_view>

namespace units {

// Every valid UTF-8 text comes back unchanged from Utf8ToGbk, then GbkToUtf8.
// Undecodable bytes become U+FFFD; a truncated sequence at the end is dropped.
std::string GbkToUtf8(std::string_view gbk);
// Invalid UTF-8 is skipped byte by byte.
std::string Utf8ToGbk(std::string_view utf8);

}  // namespace units
