#include "units/text_codec.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace units {
namespace {

// One iconv descriptor per direction, opened on first use; the program runs
// its conversions on the one UI thread, tests may use other threads, so the
// descriptors are thread_local.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }

  // Converts `in`; on an invalid sequence appends `replacement` and skips one
  // byte of input.
  std::string Run(std::string_view in, std::string_view replacement) {
    std::string out;
    if (in.empty()) return out;
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    out.resize(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    size_t done = 0;
    while (src_left > 0) {
      if (out.size() - done < 16) out.resize(out.size() * 2 + 16);
      char* dst = out.data() + done;
      size_t dst_left = out.size() - done;
      size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
      done = out.size() - dst_left;
      if (rc != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) continue;
      if (errno != EILSEQ) break;  // EINVAL: a truncated tail is dropped
      if (out.size() - done < replacement.size()) out.resize(out.size() + 16);
      std::memcpy(out.data() + done, replacement.data(), replacement.size());
      done += replacement.size();
      ++src;
      --src_left;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(done);
    return out;
  }

 private:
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
  return converter.Run(gbk, "\xEF\xBF\xBD");
}

std::string Utf8ToGbk(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  thread_local Converter converter("GB18030", "UTF-8");
  return converter.Run(utf8, "");
}

}  // namespace units
