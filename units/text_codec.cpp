#include "units/text_codec.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace units {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// glibc's GB18030 has no bytes for 24 private-use code points, so text
// holding them lost them on its way into the program. GB18030 has bytes for
// each: 18 took, in its 2022 edition, the four-byte codes that vertical forms
// and ideographs had before (glibc now reads those codes as nothing); the
// other 6 keep their two-byte codes, which glibc reads as six Ext-B
// ideographs instead.
struct Pair {
  std::string_view utf8;
  std::string_view gb18030;
};
constexpr Pair kPrivateUse[] = {
    {"\xEE\x9E\x8D", "\x84\x31\x82\x36"},  // U+E78D
    {"\xEE\x9E\x8E", "\x84\x31\x82\x38"},  // U+E78E
    {"\xEE\x9E\x8F", "\x84\x31\x82\x37"},  // U+E78F
    {"\xEE\x9E\x90", "\x84\x31\x82\x39"},  // U+E790
    {"\xEE\x9E\x91", "\x84\x31\x83\x30"},  // U+E791
    {"\xEE\x9E\x92", "\x84\x31\x83\x31"},  // U+E792
    {"\xEE\x9E\x93", "\x84\x31\x83\x32"},  // U+E793
    {"\xEE\x9E\x94", "\x84\x31\x83\x33"},  // U+E794
    {"\xEE\x9E\x95", "\x84\x31\x83\x34"},  // U+E795
    {"\xEE\x9E\x96", "\x84\x31\x83\x35"},  // U+E796
    {"\xEE\xA0\x9E", "\x82\x35\x90\x37"},  // U+E81E
    {"\xEE\xA0\xA6", "\x82\x35\x90\x38"},  // U+E826
    {"\xEE\xA0\xAB", "\x82\x35\x90\x39"},  // U+E82B
    {"\xEE\xA0\xAC", "\x82\x35\x91\x30"},  // U+E82C
    {"\xEE\xA0\xB2", "\x82\x35\x91\x31"},  // U+E832
    {"\xEE\xA1\x83", "\x82\x35\x91\x32"},  // U+E843
    {"\xEE\xA1\x94", "\x82\x35\x91\x33"},  // U+E854
    {"\xEE\xA1\xA4", "\x82\x35\x91\x34"},  // U+E864
    {"\xEE\xA0\x96", "\xFE\x51"},          // U+E816
    {"\xEE\xA0\x97", "\xFE\x52"},          // U+E817
    {"\xEE\xA0\x98", "\xFE\x53"},          // U+E818
    {"\xEE\xA0\xB1", "\xFE\x6C"},          // U+E831
    {"\xEE\xA0\xBB", "\xFE\x76"},          // U+E83B
    {"\xEE\xA1\x95", "\xFE\x91"},          // U+E855
};
// The six ideographs glibc writes with those two-byte codes get their own
// four-byte codes, which glibc reads back as them.
constexpr Pair kExtB[] = {
    {"\xF0\xA0\x82\x87", "\x95\x32\x90\x31"},  // U+20087
    {"\xF0\xA0\x82\x89", "\x95\x32\x90\x33"},  // U+20089
    {"\xF0\xA0\x83\x8C", "\x95\x32\x97\x30"},  // U+200CC
    {"\xF0\xA1\x97\x97", "\x95\x36\xB9\x37"},  // U+215D7
    {"\xF0\xA2\xA6\x8F", "\x96\x30\xBA\x35"},  // U+2298F
    {"\xF0\xA4\x87\xBE", "\x96\x35\xB6\x30"},  // U+241FE
};

const Pair* FindUtf8At(std::string_view utf8) {
  const auto lead = static_cast<unsigned char>(utf8[0]);
  if (lead == 0xEE) {
    for (const Pair& pair : kPrivateUse)
      if (utf8.starts_with(pair.utf8)) return &pair;
  } else if (lead == 0xF0) {
    for (const Pair& pair : kExtB)
      if (utf8.starts_with(pair.utf8)) return &pair;
  }
  return nullptr;
}

const Pair* FindGb18030(std::string_view character) {
  // All of them start with one of three bytes; most text has none.
  if (character.size() < 2) return nullptr;
  const auto lead = static_cast<unsigned char>(character[0]);
  if (lead != 0x82 && lead != 0x84 && lead != 0xFE) return nullptr;
  for (const Pair& pair : kPrivateUse)
    if (character == pair.gb18030) return &pair;
  return nullptr;
}

// Length of the character at the start of `gb` as glibc reads GB18030, or 1
// for a byte that starts none: every two-byte code is mapped, four-byte codes
// only in the ranges that stand for U+0080..U+FFFF and U+10000..U+10FFFF.
size_t CharLength(std::string_view gb) {
  const auto at = [gb](size_t i) { return static_cast<unsigned char>(gb[i]); };
  if (gb.size() < 2 || at(0) < 0x81 || at(0) == 0xFF) return 1;
  if (at(1) >= 0x40 && at(1) != 0x7F && at(1) != 0xFF) return 2;
  if (gb.size() < 4 || at(1) < 0x30 || at(1) > 0x39 || at(2) < 0x81 ||
      at(2) == 0xFF || at(3) < 0x30 || at(3) > 0x39) {
    return 1;
  }
  const long index =
      (((at(0) - 0x81) * 10L + (at(1) - 0x30)) * 126 + (at(2) - 0x81)) * 10 +
      (at(3) - 0x30);
  return index < 39420 || (index >= 189000 && index < 1237576) ? 4 : 1;
}

// One iconv descriptor per direction, opened on first use; the program runs
// its conversions on the one UI thread, tests may use other threads, so the
// descriptors are thread_local.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (IsOpen()) iconv_close(cd_);
  }

  // Converts `in` and appends it to `out`; on an invalid sequence appends
  // `replacement` and skips one byte of input. A truncated sequence is
  // dropped when `in` ends the text, and is invalid when more text follows.
  void Run(std::string_view in, std::string_view replacement, bool ends_text,
           std::string& out) {
    if (in.empty()) return;
    if (!IsOpen()) {
      out.append(in);
      return;
    }
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    size_t done = out.size();
    out.resize(done + in.size() * 2 + 16);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    while (src_left > 0) {
      if (out.size() - done < 16) out.resize(out.size() * 2 + 16);
      char* dst = out.data() + done;
      size_t dst_left = out.size() - done;
      size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
      done = out.size() - dst_left;
      if (rc != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) continue;
      if (errno == EINVAL && ends_text) break;
      if (errno != EILSEQ && errno != EINVAL) break;
      if (out.size() - done < replacement.size()) out.resize(out.size() + 16);
      std::memcpy(out.data() + done, replacement.data(), replacement.size());
      done += replacement.size();
      ++src;
      --src_left;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(done);
  }

 private:
  // iconv_open answers a failure with the descriptor (iconv_t)-1.
  bool IsOpen() const { return reinterpret_cast<std::intptr_t>(cd_) != -1; }

  iconv_t cd_;
};

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
  if (IsAscii(gbk)) return std::string(gbk);
  thread_local Converter converter("UTF-8", "GB18030");
  std::string utf8;
  size_t from = 0;
  for (size_t i = 0; i < gbk.size();) {
    const size_t length = CharLength(gbk.substr(i));
    if (const Pair* pair = FindGb18030(gbk.substr(i, length))) {
      converter.Run(gbk.substr(from, i - from), kReplacement, false, utf8);
      utf8.append(pair->utf8);
      from = i + length;
    }
    i += length;
  }
  converter.Run(gbk.substr(from), kReplacement, true, utf8);
  return utf8;
}

std::string Utf8ToGbk(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  thread_local Converter converter("GB18030", "UTF-8");
  std::string gbk;
  size_t from = 0;
  for (size_t i = 0; i < utf8.size();) {
    if (const Pair* pair = FindUtf8At(utf8.substr(i))) {
      converter.Run(utf8.substr(from, i - from), "", false, gbk);
      gbk.append(pair->gb18030);
      i += pair->utf8.size();
      from = i;
    } else {
      ++i;
    }
  }
  converter.Run(utf8.substr(from), "", true, gbk);
  return gbk;
}

}  // namespace units
