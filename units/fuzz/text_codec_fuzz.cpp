// libFuzzer target for the GB18030 conversion at the toolkit boundary. Each
// input is read three ways:
// - as UTF-8: Utf8ToGbk keeps exactly its valid characters, skipping the
//   other bytes one by one, and GbkToUtf8 gives those characters back;
// - as code points, three bytes each: every one of them survives the round
//   trip, so the fuzzer reaches all planes, not just what mutated bytes spell;
// - as program text: GbkToUtf8 yields valid UTF-8, the same as reading the
//   text one character at a time, and reads each character as glibc does
//   but for the private-use code points glibc cannot write.
#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "units/text_codec.h"

namespace {

bool Continuation(std::string_view s, std::size_t i, unsigned char low = 0x80,
                  unsigned char high = 0xBF) {
  if (i >= s.size()) return false;
  const auto c = static_cast<unsigned char>(s[i]);
  return c >= low && c <= high;
}

// Length of the well-formed UTF-8 character at the start of `s`, 0 if none.
std::size_t Utf8Length(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return Continuation(s, 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return Continuation(s, 1, low, high) && Continuation(s, 2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return Continuation(s, 1, low, high) && Continuation(s, 2) &&
                   Continuation(s, 3)
               ? 4
               : 0;
  }
  return 0;
}

// The valid characters of `s`, other bytes left out one by one.
std::string ValidPart(std::string_view s) {
  std::string valid;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t length = Utf8Length(s.substr(i));
    if (length == 0) {
      ++i;
      continue;
    }
    valid.append(s.substr(i, length));
    i += length;
  }
  return valid;
}

bool IsValidUtf8(std::string_view s) { return ValidPart(s) == s; }

std::size_t CodePoints(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// glibc's own reading of one character, without the program's corrections;
// false if it takes it for no character.
bool GlibcReads(std::string_view gb, std::string& utf8) {
  static const iconv_t cd = iconv_open("UTF-8", "GB18030");
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char out[16];
  char* src = const_cast<char*>(gb.data());
  std::size_t src_left = gb.size();
  char* dst = out;
  std::size_t dst_left = sizeof out;
  if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1))
    return false;
  utf8.assign(out, sizeof out - dst_left);
  return true;
}

bool IsCorrectedPrivateUse(std::string_view utf8) {
  // The block U+E780..U+E87F (EE 9E..A1 xx) that holds all of them.
  return utf8.size() == 3 && static_cast<unsigned char>(utf8[0]) == 0xEE &&
         static_cast<unsigned char>(utf8[1]) >= 0x9E &&
         static_cast<unsigned char>(utf8[1]) <= 0xA1;
}

// Program text read one character at a time: a character is the shortest
// run of 1, 2 or 4 bytes that reads as exactly one code point on its own.
std::string ReadByCharacter(std::string_view gb) {
  std::string utf8;
  for (std::size_t i = 0; i < gb.size();) {
    std::size_t taken = 0;
    for (std::size_t length : {1, 2, 4}) {
      if (i + length > gb.size()) break;
      const std::string_view character = gb.substr(i, length);
      std::string one = units::GbkToUtf8(character);
      if (CodePoints(one) != 1) continue;
      if (length > 1) {
        std::string glibc;
        if (!IsCorrectedPrivateUse(one) &&
            (!GlibcReads(character, glibc) || glibc != one)) {
          std::abort();
        }
      }
      utf8 += one;
      taken = length;
      break;
    }
    if (taken > 0) {
      i += taken;
      continue;
    }
    // A cut-off character at the very end is dropped, anything else that
    // starts no character is one replacement character.
    if (gb.size() - i < 4 && units::GbkToUtf8(gb.substr(i)).empty()) break;
    utf8 += "\xEF\xBF\xBD";
    ++i;
  }
  return utf8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string kept = ValidPart(bytes);
  const std::string gb = units::Utf8ToGbk(bytes);
  if (units::Utf8ToGbk(kept) != gb) std::abort();
  if (units::GbkToUtf8(gb) != kept) std::abort();

  std::string every_plane;
  for (std::size_t i = 0; i + 3 <= size; i += 3) {
    char32_t cp = (data[i] | data[i + 1] << 8 | data[i + 2] << 16) % 0x110000;
    if (cp >= 0xD800 && cp <= 0xDFFF) cp ^= 0x800;  // no surrogates in UTF-8
    AppendUtf8(cp, every_plane);
  }
  if (units::GbkToUtf8(units::Utf8ToGbk(every_plane)) != every_plane)
    std::abort();

  const std::string read = units::GbkToUtf8(bytes);
  if (!IsValidUtf8(read)) std::abort();
  if (read != ReadByCharacter(bytes)) std::abort();
  return 0;
}
