#pragma once
// The pieces of JSON's grammar that the text paths (CanonicalJson, the session page) read alike: white
// space, UTF-8 in strings, escapes, numbers and literals. Each accepts no more than nlohmann's reader.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmir::json_lex {

// Bytes a string holds as they are: printable ASCII except quote and backslash.
inline constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// Moves p past the plain bytes at it, many at a time: strings in events are mostly plain, and a
// byte-by-byte loop was the writer's largest cost.
inline void skip_plain(const char*& p, const char* end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: bytes of 0x80 and above count as below 0x20.
    const __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, space),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const int mask = _mm_movemask_epi8(stop);
    if (mask != 0) {
      p += __builtin_ctz(static_cast<unsigned>(mask));
      return;
    }
    p += 16;
  }
#endif
  while (p < end && kPlainByte[static_cast<uint8_t>(*p)]) ++p;
}

inline void skip_space(const char*& p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
}
// After an object's member: past its "," (more members follow) or past the closing "}", closed then
// set; false when neither is there.
inline bool after_member(const char*& p, const char* end, bool& closed) {
  skip_space(p, end);
  if (p == end) return false;
  closed = *p == '}';
  if (!closed && *p != ',') return false;
  ++p;
  return true;
}
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline uint8_t byte_at(const char* p) { return static_cast<uint8_t>(*p); }

// Length of the well-formed UTF-8 sequence at p (lead byte 0x80 or above), 0 when there is none.
inline size_t utf8_sequence(const char* p, const char* end) {
  const uint8_t b0 = byte_at(p);
  auto in = [&](size_t i, uint8_t lo, uint8_t hi) {
    return p + i < end && byte_at(p + i) >= lo && byte_at(p + i) <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (b0 == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (b0 == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (b0 == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (b0 >= 0xF1 && b0 <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (b0 == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

inline void append_utf8(uint32_t cp, std::string& out) {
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

// Four hex digits at p (either case); -1 when they are not there.
inline int32_t hex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  int32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return -1;
    v = v * 16 + d;
  }
  return v;
}

// The escape at p (on its backslash) as the code point it stands for; p ends after it. False for an
// unknown escape, bad hex digits, or a lone surrogate: a high one counts only with a low one right after.
inline bool read_escape(const char*& p, const char* end, uint32_t& cp) {
  if (end - p < 2) return false;
  switch (p[1]) {
    case '"': cp = '"'; break;
    case '\\': cp = '\\'; break;
    case '/': cp = '/'; break;
    case 'b': cp = '\b'; break;
    case 'f': cp = '\f'; break;
    case 'n': cp = '\n'; break;
    case 'r': cp = '\r'; break;
    case 't': cp = '\t'; break;
    case 'u': {
      const int32_t u1 = hex4(p + 2, end);
      if (u1 < 0 || (u1 >= 0xDC00 && u1 <= 0xDFFF)) return false;
      p += 4;
      if (u1 >= 0xD800 && u1 <= 0xDBFF) {
        if (end - p < 4 || p[2] != '\\' || p[3] != 'u') return false;
        const int32_t u2 = hex4(p + 4, end);
        if (u2 < 0xDC00 || u2 > 0xDFFF) return false;
        p += 6;
        cp = 0x10000 + ((static_cast<uint32_t>(u1) - 0xD800) << 10) + (static_cast<uint32_t>(u2) - 0xDC00);
      } else {
        cp = static_cast<uint32_t>(u1);
      }
      break;
    }
    default: return false;
  }
  p += 2;
  return true;
}

// The number at p (on its sign or first digit) by JSON's grammar; p ends after it. integral tells
// whether it has neither fraction nor exponent. Its value is the caller's business.
inline bool read_number(const char*& p, const char* end, bool& integral) {
  if (*p == '-') ++p;
  if (p == end) return false;
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    while (p < end && is_digit(*p)) ++p;
  } else {
    return false;
  }
  integral = true;
  if (p < end && *p == '.') {
    ++p;
    if (p == end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p)) ++p;
    integral = false;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p)) ++p;
    integral = false;
  }
  return true;
}

// The number text [first, last) as a double; false unless from_chars reads all of it as a finite one
// (the reader's out-of-range error, and underflow, which is left to the tree path).
inline bool finite_double(const char* first, const char* last, double& value) {
  value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && ptr == last && std::isfinite(value);
}

// The literal true, false or null at p, p then after it; empty when there is none.
inline std::string_view read_literal(const char*& p, const char* end) {
  for (std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
    if (static_cast<size_t>(end - p) >= word.size() && std::memcmp(p, word.data(), word.size()) == 0) {
      p += word.size();
      return word;
    }
  }
  return {};
}

}  // namespace velmir::json_lex
