#pragma once
// One escaping core for the quoted forms (log records, Python literals, JSON, YAML): a format is a
// table of the bytes it escapes and how it spells a hex escape.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velmir {

// How a format spells a character by its number: prefix, hex digits, suffix.
struct HexSpelling {
  std::string_view prefix;
  std::string_view suffix;
  int width = 2;  // digits, 0 for as few as the value needs
  bool upper = false;
};

// Appends v in the spelling.
inline void append_hex_escape(const HexSpelling& hex, uint32_t v, std::string& out) {
  const char* digits = hex.upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int n = hex.width;
  if (n == 0)
    for (n = 1; n < 8 && (v >> (4 * n)) != 0;) ++n;
  out.append(hex.prefix);
  for (int i = n - 1; i >= 0; --i) out.push_back(digits[(v >> (4 * i)) & 0xF]);
  out.append(hex.suffix);
}

struct EscapeStyle {
  static constexpr char kPlain = 0;
  static constexpr char kHex = 1;
  // Per ASCII byte: kPlain, kHex, or the letter after the backslash.
  std::array<char, 128> table{};
  HexSpelling hex;

  bool escapes(uint8_t c) const { return c < 0x80 && table[c] != kPlain; }
};

struct ShortEscape {
  char byte;
  char letter;
};

// A format that escapes the control characters (and DEL when escape_del) in hex but for its short
// escapes, which also name the other bytes it escapes (the quote, the backslash).
constexpr EscapeStyle make_escape_style(std::initializer_list<ShortEscape> shorts, bool escape_del, HexSpelling hex) {
  EscapeStyle style{{}, hex};
  for (int c = 0; c < 0x20; ++c) style.table[c] = EscapeStyle::kHex;
  if (escape_del) style.table[0x7F] = EscapeStyle::kHex;
  for (const ShortEscape& e : shorts) style.table[static_cast<uint8_t>(e.byte)] = e.letter;
  return style;
}

// Appends the ASCII byte c as the format spells it (itself when the format does not escape it).
inline void append_escaped_byte(const EscapeStyle& style, uint8_t c, std::string& out) {
  const char e = style.table[c];
  if (e == EscapeStyle::kPlain) {
    out.push_back(static_cast<char>(c));
  } else if (e == EscapeStyle::kHex) {
    append_hex_escape(style.hex, c, out);
  } else {
    const char pair[2] = {'\\', e};
    out.append(pair, 2);
  }
}

// Appends text with every byte the format escapes escaped; bytes from 0x80 up go through as they are.
inline void append_escaped(const EscapeStyle& style, std::string_view text, std::string& out) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (!style.escapes(c)) continue;
    out.append(text.substr(run, i - run));
    append_escaped_byte(style, c, out);
    run = i + 1;
  }
  out.append(text.substr(run));
}

// The text between double quotes, escaped in the format.
inline std::string double_quoted_escaped(const EscapeStyle& style, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  append_escaped(style, text, out);
  out.push_back('"');
  return out;
}

}  // namespace velmir
