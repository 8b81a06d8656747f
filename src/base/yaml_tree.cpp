#include "base/yaml_tree.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>

#include "base/text.h"

namespace velmir {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";
// Aliases are expanded into copies; this bounds what a small file full of aliases can grow into.
constexpr size_t kMaxNodes = 1'000'000;
// An alias inside its own anchor ("&a [*a]") nests without end; a configuration is never this deep.
constexpr size_t kMaxDepth = 512;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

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

bool is_core_int(std::string_view s) {
  if (s.starts_with("0o")) return all_of(s.substr(2), [](char c) { return c >= '0' && c <= '7'; });
  if (s.starts_with("0x")) return all_of(s.substr(2), is_hex);
  return all_of(strip_sign(s), is_digit);
}

bool is_inf_word(std::string_view s) { return s == ".inf" || s == ".Inf" || s == ".INF"; }
bool is_nan_word(std::string_view s) { return s == ".nan" || s == ".NaN" || s == ".NAN"; }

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
  if (is_inf_word(body)) return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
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

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The value of the only key of a small document, or nullopt when it is not one scalar.
std::optional<std::string> scalar_of_document(const std::string& doc) {
  try {
    const YAML::Node n = YAML::Load(doc);
    if (!n.IsMap() || n.size() != 1) return std::nullopt;
    for (const auto& kv : n)
      if (kv.second.IsScalar()) return kv.second.Scalar();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Past the tag and anchor in front of a node, and the white space and comments after them.
size_t skip_properties(std::string_view s, size_t p) {
  while (p < s.size() && (s[p] == '!' || s[p] == '&')) {
    size_t q = p;
    if (s.substr(p, 2) == "!<") q = std::min(s.find('>', p), s.size() - 1) + 1;  // a verbatim tag
    while (q < s.size() && !is_blank(s[q]) && s[q] != '\n' && s[q] != '\r') ++q;
    p = q;
    while (p < s.size()) {
      if (is_blank(s[p]) || s[p] == '\n' || s[p] == '\r') ++p;
      else if (s[p] == '#')
        while (p < s.size() && s[p] != '\n') ++p;
      else break;
    }
  }
  return p;
}

// A quoted scalar at p, quotes included, with the white space that begins each line after the first
// removed (both readers drop it); empty when it does not end.
std::string quoted_source(std::string_view s, size_t p) {
  const char q = s[p];
  for (size_t j = p + 1; j < s.size(); ++j) {
    const char c = s[j];
    if (q == '"' && c == '\\') {
      ++j;
    } else if (c == q) {
      if (q == '\'' && j + 1 < s.size() && s[j + 1] == '\'') {
        ++j;
        continue;
      }
      std::string out;
      const std::string_view span = s.substr(p, j + 1 - p);
      for (size_t i = 0; i < span.size(); ++i) {
        if (span[i] == '\r' && i + 1 < span.size() && span[i + 1] == '\n') continue;
        out += span[i];
        if (span[i] == '\n')
          while (i + 1 < span.size() && is_blank(span[i + 1])) ++i;
      }
      return out;
    }
  }
  return {};
}

// A line break for a YAML 1.1 reader, which also breaks lines at NEL, LS and PS.
bool has_yaml11_break(std::string_view t) {
  return t.find_first_of("\n\r") != std::string_view::npos || t.find("\xC2\x85") != std::string_view::npos ||
         t.find("\xE2\x80\xA8") != std::string_view::npos || t.find("\xE2\x80\xA9") != std::string_view::npos;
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

// A block scalar at p ("|", ">-", "|2+" ...) as header and lines without their indentation, when those
// read back as the expected value; empty otherwise.
std::string block_source(std::string_view s, size_t p, const std::string& expected, size_t& checks_left) {
  const char indicator = s[p++];
  char chomp = 0;
  int digit = 0;
  for (int i = 0; i < 2 && p < s.size(); ++i) {
    if ((s[p] == '+' || s[p] == '-') && !chomp) chomp = s[p++];
    else if (s[p] >= '1' && s[p] <= '9' && !digit) digit = s[p++] - '0';
    else break;
  }
  while (p < s.size() && is_blank(s[p])) ++p;
  if (p < s.size() && s[p] == '#')
    while (p < s.size() && s[p] != '\n') ++p;
  if (p < s.size() && s[p] == '\r') ++p;
  if (p < s.size() && s[p] != '\n') return {};
  const size_t start = p < s.size() ? p + 1 : p;

  // The first line holding more than spaces fixes the indentation, unless the header gives it; then
  // the candidates below it are tried in turn.
  size_t first_indent = std::string_view::npos;
  for (size_t q = start; q < s.size();) {
    size_t e = s.find('\n', q);
    if (e == std::string_view::npos) e = s.size();
    std::string_view line = s.substr(q, e - q);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t sp = line.find_first_not_of(' ');
    if (sp != std::string_view::npos) {
      first_indent = sp == 0 ? std::string_view::npos : sp;
      break;
    }
    q = e + 1;
  }
  std::vector<size_t> candidates{first_indent};
  if (digit && first_indent != std::string_view::npos)
    for (size_t c = first_indent - 1; c >= 1 && candidates.size() < 10; --c) candidates.push_back(c);

  for (size_t indent : candidates) {
    std::string body;
    bool unterminated = false;  // the last line ends the file without a line break
    for (size_t q = start; q < s.size();) {
      size_t e = s.find('\n', q);
      if (e == std::string_view::npos) e = s.size();
      std::string_view line = s.substr(q, e - q);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const size_t sp = std::min(line.find_first_not_of(' '), line.size());
      if (sp < line.size() && sp < indent) break;
      if (line.size() > indent) body.append(line.substr(indent));
      body += '\n';
      unterminated = e == s.size();
      q = e + 1;
    }
    // Such a last line has no break to keep: clipping it is stripping it once the writer adds one.
    const char written_chomp = unterminated && !chomp ? '-' : chomp;
    if (checks_left == 0) return {};
    --checks_left;
    std::string doc = "k: " + block_header(indicator, written_chomp, block_needs_digit(body)) + "\n";
    append_block_lines(doc, body, 0);
    if (scalar_of_document(doc) == expected)
      return std::string(1, indicator) + (written_chomp ? std::string(1, written_chomp) : "") + "\n" + body;
  }
  return {};
}

struct Converter {
  size_t nodes = 0;
  size_t depth = 0;
  std::string_view source;
  size_t offset = 0;  // bytes before the library's positions (a byte-order mark)
  // Scalars whose source is checked by reading it again; past this many, the rest are written from
  // their values (the same values, possibly in other quotes) so that a huge file stays quick.
  size_t checks_left = 10000;

  // Records how a scalar or null was written, from its place in the source.
  void note_source(const YAML::Node& in, YamlNode& out, bool is_key) {
    const int pos = in.Mark().pos;
    if (pos < 0 || size_t(pos) + offset > source.size()) return;
    const size_t p = skip_properties(source, size_t(pos) + offset);
    if (out.type == YamlNode::Type::null) {
      out.style = YamlNode::Style::plain;
      // The word must end there: before white space, a flow indicator, or a key's colon.
      auto ends_at = [&](size_t i) {
        return i >= source.size() || std::string_view(" \t\r\n,]}").find(source[i]) != std::string_view::npos;
      };
      for (std::string_view word : {"~", "null", "Null", "NULL"}) {
        if (source.substr(p, word.size()) != word) continue;
        const size_t after = p + word.size();
        // A value's position may be the next key's when it was written as nothing ("a:\nnull: 1").
        if (is_key ? source[after] == ':' && ends_at(after + 1) : ends_at(after)) out.raw = word;
      }
      return;
    }
    char c = p < source.size() ? source[p] : '\0';
    // An empty scalar behind a tag at the end of its line: what follows is the next node.
    const size_t start = size_t(pos) + offset;
    if (out.text.empty() && source.substr(start, p - start).find('\n') != std::string_view::npos) c = '\0';
    if (c == '"' || c == '\'') {
      out.style = c == '"' ? YamlNode::Style::double_quoted : YamlNode::Style::single_quoted;
      const std::string raw = quoted_source(source, p);
      if (raw.empty()) return;
      std::string inner(raw.substr(1, raw.size() - 2));
      bool same;
      if (raw.find('\n') != std::string::npos) {
        // Over several lines: checked as the writer puts it.
        same = checks_left > 0 && scalar_of_document("k: " + indent_continuations(raw, 0)) == out.text;
        if (checks_left > 0) --checks_left;
      } else if (c == '\'') {
        std::string text;
        for (size_t i = 0; i < inner.size(); ++i) {
          text += inner[i];
          if (inner[i] == '\'') ++i;
        }
        same = text == out.text;
      } else {
        if (inner.find('\\') == std::string::npos) {
          same = inner == out.text;
        } else {
          same = checks_left > 0 && scalar_of_document("k: " + std::string(raw)) == out.text;
          if (checks_left > 0) --checks_left;
        }
      }
      if (same) out.raw = raw;
    } else if (c == '|' || c == '>') {
      out.style = c == '|' ? YamlNode::Style::literal : YamlNode::Style::folded;
      out.raw = block_source(source, p, out.text, checks_left);
    } else {
      out.style = YamlNode::Style::plain;
    }
  }

  Status<> convert(const YAML::Node& in, YamlNode& out, bool is_key = false) {
    if (++nodes > kMaxNodes) return make_error("the document expands to more than a million values");
    if (depth >= kMaxDepth) return make_error("the document nests deeper than 512 levels");
    ++depth;
    auto status = convert_here(in, out, is_key);
    --depth;
    return status;
  }

  Status<> convert_here(const YAML::Node& in, YamlNode& out, bool is_key) {
    const std::string& tag = in.Tag();
    auto own_tag = [&](bool scalar) -> std::string {
      if (tag.empty() || tag == "?") return {};
      if (tag == "!") return scalar ? std::string() : std::string();
      return tag;
    };
    switch (in.Type()) {
      case YAML::NodeType::Null:
      case YAML::NodeType::Undefined:
        out.type = YamlNode::Type::null;
        out.tag = own_tag(true);
        note_source(in, out, is_key);
        return ok_status();
      case YAML::NodeType::Scalar:
        out.type = YamlNode::Type::scalar;
        out.text = in.Scalar();
        out.quoted = tag == "!";
        out.tag = own_tag(true);
        note_source(in, out, is_key);
        return ok_status();
      case YAML::NodeType::Sequence:
        out.type = YamlNode::Type::sequence;
        out.tag = own_tag(false);
        for (const auto& item : in) {
          out.items.emplace_back();
          if (auto s = convert(item, out.items.back()); !s) return s;
        }
        return ok_status();
      case YAML::NodeType::Map: {
        out.type = YamlNode::Type::mapping;
        out.tag = own_tag(false);
        std::set<std::string> seen;
        for (const auto& kv : in) {
          out.entries.emplace_back();
          auto& [k, v] = out.entries.back();
          if (auto s = convert(kv.first, k, true); !s) return s;
          if (auto s = convert(kv.second, v); !s) return s;
          if (yaml_kind(k) == YamlKind::string && !seen.insert(k.text).second) {
            const auto mark = kv.first.Mark();
            return make_error("duplicate entry with key \"" + k.text + "\" at line " + std::to_string(mark.line + 1) +
                              " column " + std::to_string(mark.column + 1));
          }
        }
        return ok_status();
      }
    }
    return ok_status();
  }
};

// Strings that would read back as another kind here, or as a boolean or number for a YAML 1.1 reader
// (the agent's), are written quoted.
bool needs_quotes(std::string_view text) {
  if (plain_scalar_kind(text) != YamlKind::string) return true;
  static const std::set<std::string_view> yaml11_words = {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO",
                                                          "on", "On", "ON", "off", "Off", "OFF"};
  if (yaml11_words.count(text)) return true;
  const char first = text[0];
  if (!(is_digit(first) || first == '+' || first == '-' || first == '.')) return false;
  for (char c : text)
    if (!(is_digit(c) || c == '_' || c == ':' || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-' ||
          is_hex(c) || c == 'x' || c == 'o' || c == 'b'))
      return false;
  return true;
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

void append_hex(std::string& out, const char* prefix, uint32_t v, int digits) {
  static const char* hex = "0123456789ABCDEF";
  out += prefix;
  for (int i = digits - 1; i >= 0; --i) out += hex[(v >> (4 * i)) & 0xF];
}

// Double quotes with every character that a reader could refuse, fold or cut as an escape: C0 and C1
// controls, DEL, the Unicode line and paragraph separators, the byte-order mark and the non-characters
// U+FFFE and U+FFFF. nullopt when the text is not UTF-8.
std::optional<std::string> double_quoted(std::string_view t) {
  std::string out = "\"";
  for (size_t i = 0; i < t.size();) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\0': out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7F) append_hex(out, "\\x", c, 2);
          else out += char(c);
      }
      ++i;
      continue;
    }
    const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > t.size() || !is_valid_utf8(t.substr(i, len))) return std::nullopt;
    uint32_t cp = c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
    if (cp <= 0x9F) append_hex(out, "\\x", cp, 2);
    else if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF)
      append_hex(out, "\\u", cp, 4);
    else out.append(t.substr(i, len));
    i += len;
  }
  return out + "\"";
}

std::string tag_text(const std::string& tag) {
  if (tag.empty()) return {};
  auto shorthand = [](std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
      if (!(is_ascii_letter(c) || is_digit(c) || std::string_view("-_./:").find(c) != std::string_view::npos))
        return false;
    return true;
  };
  if (tag.starts_with(kCoreTagPrefix) && shorthand(std::string_view(tag).substr(kCoreTagPrefix.size())))
    return "!!" + tag.substr(kCoreTagPrefix.size());
  if (tag[0] == '!' && shorthand(std::string_view(tag).substr(1))) return tag;
  return "!<" + tag + ">";
}

// Block-style writer. Scalars read from a file go back as they were written (with use_raw), or at
// least in the same plain or quoted form; collections are always written in block style.
struct Writer {
  bool use_raw = true;
  bool valid = true;  // false once a text was not UTF-8
  std::string out;

  std::string quoted(std::string_view t) {
    auto q = double_quoted(t);
    if (!q) valid = false;
    return q.value_or("\"\"");
  }

  bool is_block(const YamlNode& n) const {
    return use_raw && n.type == YamlNode::Type::scalar && !n.raw.empty() &&
           (n.style == YamlNode::Style::literal || n.style == YamlNode::Style::folded);
  }

  // A scalar or null on one line, its tag in front; empty for a null written as nothing.
  std::string inline_scalar(const YamlNode& n) {
    std::string body;
    if (n.type == YamlNode::Type::null) {
      if (use_raw) body = n.raw;
    } else if (use_raw && !n.raw.empty() && (n.style == YamlNode::Style::single_quoted ||
                                             n.style == YamlNode::Style::double_quoted)) {
      body = n.raw;
    } else {
      switch (n.style) {
        case YamlNode::Style::plain:
          // A plain scalar that was read as a string stood behind the non-specific tag "!".
          body = n.text.find('\n') == std::string::npos ? (n.quoted ? "! " : "") + n.text : quoted(n.text);
          break;
        case YamlNode::Style::any:
          body = !n.quoted || writes_plain(n.text) ? n.text : quoted(n.text);
          break;
        default: body = quoted(n.text);
      }
    }
    std::string tag = tag_text(n.tag);
    if (!tag.empty() && !body.empty()) tag += ' ';
    return tag + body;
  }

  // A key written on one line before its colon; YAML 1.1 readers take at most 1024 characters.
  std::optional<std::string> simple_key(const YamlNode& k) {
    if (k.type != YamlNode::Type::scalar && k.type != YamlNode::Type::null) return std::nullopt;
    if (is_block(k)) return std::nullopt;
    std::string text = inline_scalar(k);
    // A YAML 1.1 reader takes a one-line key only.
    if (has_yaml11_break(text)) return std::nullopt;
    if (text.empty()) text = "~";
    // An empty key behind a tag: the colon must not run into the tag.
    if (!k.tag.empty() && text == tag_text(k.tag)) text += ' ';
    if (text.size() > 1000) return std::nullopt;
    return text;
  }

  // The node after an indicator ("key:", "-", "?") of a collection at column col, up to its line end.
  void after_indicator(const YamlNode& n, size_t col) {
    const std::string tag = tag_text(n.tag);
    const std::string tag_sep = tag.empty() ? "" : " " + tag;
    switch (n.type) {
      case YamlNode::Type::mapping:
      case YamlNode::Type::sequence: {
        const bool map = n.type == YamlNode::Type::mapping;
        if (map ? n.entries.empty() : n.items.empty()) {
          out += tag_sep + (map ? " {}\n" : " []\n");
          return;
        }
        out += tag_sep + "\n";
        if (map) write_mapping(n, col + 2, false);
        else write_sequence(n, col + 2);
        return;
      }
      case YamlNode::Type::scalar:
        if (is_block(n)) {
          const size_t cut = n.raw.find('\n');
          const std::string_view header(n.raw.data(), cut), body = std::string_view(n.raw).substr(cut + 1);
          const char chomp = header.size() > 1 ? header[1] : 0;
          out += tag_sep + " " + block_header(header[0], chomp, block_needs_digit(body)) + "\n";
          append_block_lines(out, body, col);
          return;
        }
        [[fallthrough]];
      case YamlNode::Type::null: {
        const std::string text = inline_scalar(n);
        if (!text.empty()) out += " " + indent_continuations(text, col);
        out += "\n";
        return;
      }
    }
  }

  void write_mapping(const YamlNode& m, size_t col, bool first_inline) {
    for (size_t i = 0; i < m.entries.size(); ++i) {
      const auto& [k, v] = m.entries[i];
      if (i > 0 || !first_inline) out.append(col, ' ');
      if (auto key = simple_key(k)) {
        out += *key + ":";
      } else {
        out += "?";
        after_indicator(k, col);
        out.append(col, ' ') += ":";
      }
      after_indicator(v, col);
    }
  }

  void write_sequence(const YamlNode& s, size_t col) {
    for (const auto& item : s.items) {
      out.append(col, ' ') += "-";
      if (item.is_plain_mapping() && !item.entries.empty()) {
        out += " ";
        write_mapping(item, col + 2, true);
      } else {
        after_indicator(item, col);
      }
    }
  }

  void write_document(const YamlNode& root) {
    const std::string tag = tag_text(root.tag);
    if ((root.type == YamlNode::Type::mapping && !root.entries.empty()) ||
        (root.type == YamlNode::Type::sequence && !root.items.empty())) {
      if (!tag.empty()) out += tag + "\n";
      if (root.type == YamlNode::Type::mapping) write_mapping(root, 0, false);
      else write_sequence(root, 0);
      return;
    }
    if (root.type == YamlNode::Type::mapping || root.type == YamlNode::Type::sequence || is_block(root)) {
      // Written as the value of an indicator: only the leading space is dropped.
      after_indicator(root, 0);
      out.erase(0, 1);
      return;
    }
    std::string text = inline_scalar(root);
    out += (text.empty() ? "~" : indent_continuations(text, 0)) + "\n";
  }
};

bool same_tree(const YamlNode& a, const YamlNode& b) {
  const YamlKind ka = yaml_kind(a);
  if (ka != yaml_kind(b) || a.tag != b.tag) return false;
  switch (ka) {
    case YamlKind::null: return true;
    case YamlKind::sequence:
      if (a.items.size() != b.items.size()) return false;
      for (size_t i = 0; i < a.items.size(); ++i)
        if (!same_tree(a.items[i], b.items[i])) return false;
      return true;
    case YamlKind::mapping:
      if (a.entries.size() != b.entries.size()) return false;
      for (size_t i = 0; i < a.entries.size(); ++i)
        if (!same_tree(a.entries[i].first, b.entries[i].first) || !same_tree(a.entries[i].second, b.entries[i].second))
          return false;
      return true;
    default: return a.text == b.text;
  }
}

// A scalar that holds this value for both readers already: an edit that sets it again leaves it as written.
bool keeps_as_written(const YamlNode& old, const YamlNode& fresh) {
  if (old.type != YamlNode::Type::scalar || fresh.type != YamlNode::Type::scalar) return false;
  if (!old.tag.empty() || !fresh.tag.empty() || old.text != fresh.text) return false;
  const YamlKind kind = yaml_kind(old);
  if (kind != yaml_kind(fresh)) return false;
  // A plain string that a YAML 1.1 reader takes for something else is not the string being set.
  return kind != YamlKind::string || old.quoted || writes_plain(old.text);
}

}  // namespace

YamlNode YamlNode::string(std::string s) {
  YamlNode n{Type::scalar};
  n.text = std::move(s);
  n.quoted = true;
  return n;
}

YamlNode YamlNode::integer(int64_t v) {
  YamlNode n{Type::scalar};
  n.text = std::to_string(v);
  return n;
}

YamlNode YamlNode::number(double v) {
  YamlNode n{Type::scalar};
  n.text = float_text(v);
  return n;
}

YamlNode YamlNode::flag(bool v) {
  YamlNode n{Type::scalar};
  n.text = v ? "true" : "false";
  return n;
}

YamlKind plain_scalar_kind(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return YamlKind::null;
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE")
    return YamlKind::boolean;
  if (is_core_int(s)) return YamlKind::integer;
  if (is_core_float(s)) return YamlKind::floating;
  return YamlKind::string;
}

YamlKind yaml_kind(const YamlNode& n) {
  switch (n.type) {
    case YamlNode::Type::null: return YamlKind::null;
    case YamlNode::Type::sequence: return YamlKind::sequence;
    case YamlNode::Type::mapping: return YamlKind::mapping;
    case YamlNode::Type::scalar: break;
  }
  if (auto tagged = core_tag_kind(n.tag)) {
    const YamlKind plain = plain_scalar_kind(n.text);
    switch (*tagged) {
      case YamlKind::string:
      case YamlKind::null: return *tagged;
      case YamlKind::floating:
        return plain == YamlKind::floating || plain == YamlKind::integer ? YamlKind::floating : YamlKind::string;
      default: return plain == *tagged ? plain : YamlKind::string;
    }
  }
  if (n.quoted) return YamlKind::string;
  return plain_scalar_kind(n.text);
}

std::optional<std::string> yaml_text(const YamlNode* n) {
  if (!n || yaml_kind(*n) != YamlKind::string) return std::nullopt;
  return n->text;
}

std::optional<int64_t> yaml_i64(const YamlNode* n) {
  if (!n || yaml_kind(*n) != YamlKind::integer) return std::nullopt;
  return parse_core_int(n->text);
}

std::optional<double> yaml_number(const YamlNode* n) {
  if (!n) return std::nullopt;
  switch (yaml_kind(*n)) {
    case YamlKind::integer: return integer_text_as_double(n->text);
    case YamlKind::floating: return parse_core_float(n->text);
    default: return std::nullopt;
  }
}

std::optional<bool> yaml_flag(const YamlNode* n) {
  if (!n || yaml_kind(*n) != YamlKind::boolean) return std::nullopt;
  return n->text[0] == 't' || n->text[0] == 'T';
}

const YamlNode* yaml_get(const YamlNode& map, std::string_view key) {
  if (map.type != YamlNode::Type::mapping) return nullptr;
  for (const auto& [k, v] : map.entries)
    if (yaml_kind(k) == YamlKind::string && k.text == key) return &v;
  return nullptr;
}

YamlNode* yaml_get(YamlNode& map, std::string_view key) {
  return const_cast<YamlNode*>(yaml_get(static_cast<const YamlNode&>(map), key));
}

YamlNode& yaml_set(YamlNode& map, std::string_view key, YamlNode value) {
  if (YamlNode* existing = yaml_get(map, key)) {
    if (!keeps_as_written(*existing, value)) *existing = std::move(value);
    return *existing;
  }
  map.entries.emplace_back(YamlNode::string(std::string(key)), std::move(value));
  return map.entries.back().second;
}

void yaml_remove(YamlNode& map, std::string_view key) {
  for (size_t i = 0; i < map.entries.size(); ++i) {
    const auto& k = map.entries[i].first;
    if (yaml_kind(k) == YamlKind::string && k.text == key) {
      if (i + 1 != map.entries.size()) map.entries[i] = std::move(map.entries.back());
      map.entries.pop_back();
      return;
    }
  }
}

namespace {

// Counts documents without building them.
struct IgnoreEvents : YAML::EventHandler {
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

}  // namespace

Result<YamlNode> parse_yaml(std::string_view text) {
  // The library would read on past a NUL as if it were another character and the agent's reader
  // refuses it: the file is refused here too.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    const std::string_view before = text.substr(0, nul);
    const size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    return make_error("a NUL character at line " + std::to_string(std::count(before.begin(), before.end(), '\n') + 1) +
                      " column " + std::to_string(nul - line_start + 1));
  }
  if (!is_valid_utf8(text)) return make_error("the text is not valid UTF-8");
  // At most two documents are read: on some malformed texts (",Z") the library reports empty
  // documents without end, so reading them all never returns.
  const std::string owned(text);
  size_t documents = 0;
  YAML::Node doc;
  try {
    std::istringstream in(owned);
    YAML::Parser parser(in);
    IgnoreEvents ignore;
    while (documents < 2 && parser.HandleNextDocument(ignore)) ++documents;
    if (documents == 1) doc = YAML::Load(owned);
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
  if (documents > 1) return make_error("the file holds more than one YAML document");
  YamlNode root;
  if (documents == 0) return root;
  try {
    Converter c;
    c.source = owned;
    // The library's positions start after a byte-order mark.
    if (owned.starts_with("\xEF\xBB\xBF")) c.offset = 3;
    if (auto s = c.convert(doc, root); !s) return make_error(s.error());
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
  return root;
}

Result<std::string> write_yaml(const YamlNode& root, bool* kept_sources) {
  // Check that the text reads back the same; when a scalar kept as it was written does not, write
  // every scalar again from its value instead.
  for (bool use_raw : {true, false}) {
    Writer w;
    w.use_raw = use_raw;
    w.write_document(root);
    if (!w.valid) return make_error("a text is not valid UTF-8");
    auto back = parse_yaml(w.out);
    if (back && same_tree(root, back.value())) {
      if (kept_sources) *kept_sources = use_raw;
      return w.out;
    }
  }
  return make_error("the written document does not read back to the same values");
}

}  // namespace velmir
