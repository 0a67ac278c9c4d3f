// Character set tables and the small text helpers the logic shares.
#include "platform/text.h"

#include "platform/error.h"

namespace kp::platform {
namespace {

// Windows-1252 0x80..0x9F; the five unassigned codes map to the same value.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Stands in for a lone surrogate when UTF-8 is written and for a rejected byte when it is read.
constexpr char16_t kReplacement = 0xFFFD;

}  // namespace

int codeOf(char16_t c) noexcept {
  // Outside 0x80..0x9F a code equals its character, so just the 32 entries of kHigh need a search;
  // U+20AC sits at index 0 and gives 0x80.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == c) return static_cast<int>(0x80 + i);
  }
  return '?';
}

char16_t charOf(int code) noexcept {
  if (code >= 0x80 && code < 0xA0) return kHigh[static_cast<std::size_t>(code - 0x80)];
  return static_cast<char16_t>(code & 0xFF);
}

Text textFromBytes(std::string_view bytes) {
  Text out;
  out.reserve(bytes.size());
  // The unsigned type matters: a negative char for byte 0x80 would miss the kHigh range in charOf
  // and come out as U+0080 instead of U+20AC.
  for (unsigned char b : bytes) out.push_back(charOf(b));
  return out;
}

// Lossy for characters outside the set, each 16-bit unit of which becomes '?'; a surrogate pair
// therefore gives two.
std::string bytesFromText(TextView text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(static_cast<char>(codeOf(c)));
  return out;
}

std::string toUtf8(TextView text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // step of i then passes the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

Text fromUtf8(std::string_view s) {
  Text out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one,
    // such as a stray continuation byte.
    std::size_t len = b < 0x80         ? 1
                      : (b >> 5) == 6  ? 2
                      : (b >> 4) == 14 ? 3
                      : (b >> 3) == 30 ? 4
                                       : 0;
    // The length test also keeps the reads of s[i + k] below in bounds. Stepping a single byte
    // lets decoding resume at the next one, so a text ending in a cut-off E2 82 yields two
    // replacements.
    if (len == 0 || i + len > s.size()) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 2) ok = false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Leaves 20 bits to split between the halves: 0x1F600 becomes 0xF600, giving D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

DecimalText::DecimalText(int32_t value) noexcept {
  // Work in the negative range so that the lowest Long needs no special case.
  int64_t v = value;
  const bool negative = v < 0;
  // Negating in 64 bits keeps -2147483648 representable; its ten digits and sign exactly fill the
  // 11 places of buffer_.
  uint64_t magnitude = negative ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
  start_ = buffer_.size();
  // Digits come lowest first, so they are stored backwards from the end; testing after the body
  // makes 0 produce "0".
  do {
    buffer_[--start_] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) buffer_[--start_] = u'-';
}

bool equalsNoCase(TextView a, TextView b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i];
    char16_t y = b[i];
    // Only A to Z are folded, so accented letters must match exactly.
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The 64-bit parameter lets a caller pass a wider result before narrowing: 32767 is returned,
// 32768 raises.
int16_t checkedInteger(int64_t value) {
  if (value < INT16_MIN || value > INT16_MAX) throw platformError(errc::kOverflow);
  return static_cast<int16_t>(value);
}

int32_t checkedLong(int64_t value) {
  if (value < INT32_MIN || value > INT32_MAX) throw platformError(errc::kOverflow);
  return static_cast<int32_t>(value);
}

}  // namespace kp::platform
