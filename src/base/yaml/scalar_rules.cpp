#include "base/yaml/scalar_rules.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

namespace velmir::yaml_rules {
namespace {

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Strings that would read back as another kind here, or as a boolean or number for a YAML 1.1 reader
// (the agent's), are written quoted.
bool needs_quotes(std::string_view text) {
  if (plain_scalar_kind(text) != YamlKind::string) return true;
  static const std::set<std::string_view> kYaml11Words = {"y",  "Y",  "yes", "Yes", "YES", "n",   "N",   "no",
                                                          "No", "NO", "on",  "On",  "ON",  "off", "Off", "OFF"};
  if (kYaml11Words.count(text)) return true;
  const char first = text[0];
  if (!(is_digit(first) || first == '+' || first == '-' || first == '.')) return false;
  for (char c : text)
    if (!(is_digit(c) || c == '_' || c == ':' || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-' ||
          is_hex(c) || c == 'x' || c == 'o' || c == 'b'))
      return false;
  return true;
}

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

std::string_view strip_sign(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return s;
}

bool is_inf_word(std::string_view s) { return s == ".inf" || s == ".Inf" || s == ".INF"; }
bool is_nan_word(std::string_view s) { return s == ".nan" || s == ".NaN" || s == ".NAN"; }

}  // namespace

bool is_core_int(std::string_view s) {
  if (s.starts_with("0o")) return all_of(s.substr(2), [](char c) { return c >= '0' && c <= '7'; });
  if (s.starts_with("0x")) return all_of(s.substr(2), is_hex);
  return all_of(strip_sign(s), is_digit);
}

// [-+]? ( \.[0-9]+ | [0-9]+ ( \.[0-9]* )? ) ( [eE] [-+]? [0-9]+ )?  or the inf and nan words.
bool is_core_float(std::string_view s) {
  if (is_nan_word(s) || is_inf_word(strip_sign(s))) return true;
  s = strip_sign(s);
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  bool dot = i < s.size() && s[i] == '.';
  if (dot) {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (int_digits == 0 && !dot) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

std::optional<YamlKind> core_tag_kind(const std::string& tag) {
  if (!tag.starts_with(kCoreTagPrefix)) return std::nullopt;
  std::string_view t = std::string_view(tag).substr(kCoreTagPrefix.size());
  if (t == "str") return YamlKind::string;
  if (t == "int") return YamlKind::integer;
  if (t == "float") return YamlKind::floating;
  if (t == "bool") return YamlKind::boolean;
  if (t == "null") return YamlKind::null;
  return std::nullopt;
}

std::optional<int64_t> parse_core_int(std::string_view s) {
  int base = 10;
  bool negative = false;
  if (s.starts_with("0o")) {
    base = 8;
    s.remove_prefix(2);
  } else if (s.starts_with("0x")) {
    base = 16;
    s.remove_prefix(2);
  } else if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  if (negative) {
    if (magnitude > uint64_t(std::numeric_limits<int64_t>::max()) + 1) return std::nullopt;
    return magnitude == uint64_t(std::numeric_limits<int64_t>::max()) + 1 ? std::numeric_limits<int64_t>::min()
                                                                          : -int64_t(magnitude);
  }
  if (magnitude > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return int64_t(magnitude);
}

double parse_core_float(std::string_view s) {
  if (is_nan_word(s)) return std::numeric_limits<double>::quiet_NaN();
  bool negative = !s.empty() && s[0] == '-';
  std::string_view body = strip_sign(s);
  if (is_inf_word(body))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  // from_chars wants digits before an exponent and no sign or trailing dot handling surprises.
  std::string text(body);
  if (text.starts_with(".")) text.insert(0, "0");
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) v = std::numeric_limits<double>::infinity();
  return negative ? -v : v;
}

// A big integer as a floating-point number (used where any number is accepted).
double integer_text_as_double(std::string_view s) {
  if (auto i = parse_core_int(s)) return double(*i);
  int base = 10;
  bool negative = false;
  if (s.starts_with("0o")) base = 8, s.remove_prefix(2);
  else if (s.starts_with("0x")) base = 16, s.remove_prefix(2);
  else if (!s.empty() && (s[0] == '+' || s[0] == '-')) negative = s[0] == '-', s.remove_prefix(1);
  double v = 0;
  for (char c : s) v = v * base + (is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  return negative ? -v : v;
}

std::string float_text(double v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v < 0 ? "-.inf" : ".inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // YAML 1.1 wants a dot in every float and a sign on the exponent: "1e-05" is a string there.
  const size_t e = s.find('e');
  if (s.find('.') == std::string::npos) s.insert(e == std::string::npos ? s.size() : e, ".0");
  return s;
}

// Lines after the first of a scalar written over several lines, indented under a collection at col.
std::string indent_continuations(std::string_view text, size_t col) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] != '\n') out.append(col + 2, ' ');
  }
  return out;
}

std::string block_header(char indicator, char chomp, bool digit) {
  std::string h(1, indicator);
  if (digit) h += '2';
  if (chomp) h += chomp;
  return h;
}

// Lines that begin with spaces (or lead in with lines of spaces) need an indentation indicator.
bool block_needs_digit(std::string_view body) {
  size_t p = 0;
  while (p < body.size()) {
    const size_t e = body.find('\n', p);
    const std::string_view line = body.substr(p, e - p);
    if (line.find_first_not_of(' ') != std::string_view::npos) return line[0] == ' ';
    if (!line.empty()) return true;
    p = e + 1;
  }
  return false;
}

// A block scalar's lines indented under a key at column col (each line ends with a line break).
void append_block_lines(std::string& out, std::string_view body, size_t col) {
  size_t p = 0;
  while (p < body.size()) {
    const size_t e = body.find('\n', p);
    if (e > p) out.append(col + 2, ' ').append(body.substr(p, e - p));
    out += '\n';
    p = e + 1;
  }
}

// A new string is written plain only when it starts with a letter, holds nothing but a few safe
// characters, and is no word either reader takes for another kind: such text reads as the same string
// under YAML 1.1 and 1.2 (no number, date, "=" or "<<" starts with a letter).
bool writes_plain(std::string_view t) {
  if (t.empty() || !(is_ascii_letter(t[0]) || t[0] == '_' || t[0] == '/') || t.back() == ' ') return false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (is_ascii_letter(c) || is_digit(c) || std::string_view(" _-./+@()=~").find(c) != std::string_view::npos)
      continue;
    if (c == ':' && i + 1 < t.size() && t[i + 1] != ' ') continue;
    return false;
  }
  return !needs_quotes(t);
}

}  // namespace velmir::yaml_rules
