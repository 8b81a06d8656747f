#include <optional>
#include <string>

#include "base/escape.h"
#include "base/text.h"
#include "base/yaml/scalar_rules.h"
#include "base/yaml_tree.h"

namespace velmir {
namespace {

// The rules the reader, writer and tree share.
using namespace yaml_rules;

// A line break for a YAML 1.1 reader, which also breaks lines at NEL, LS and PS.
bool has_yaml11_break(std::string_view t) {
  return t.find_first_of("\n\r") != std::string_view::npos || t.find("\xC2\x85") != std::string_view::npos ||
         t.find("\xE2\x80\xA8") != std::string_view::npos || t.find("\xE2\x80\xA9") != std::string_view::npos;
}

constexpr HexSpelling kHex2{"\\x", "", 2, true};
constexpr HexSpelling kHex4{"\\u", "", 4, true};
constexpr EscapeStyle kYamlAscii = make_escape_style(
    {{'"', '"'}, {'\\', '\\'}, {'\n', 'n'}, {'\t', 't'}, {'\r', 'r'}, {'\0', '0'}}, true, kHex2);

// Double quotes with every character that a reader could refuse, fold or cut as an escape: C0 and C1
// controls, DEL, the Unicode line and paragraph separators, the byte-order mark and the non-characters
// U+FFFE and U+FFFF. nullopt when the text is not UTF-8.
std::optional<std::string> double_quoted(std::string_view t) {
  std::string out = "\"";
  for (size_t i = 0; i < t.size();) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) {
      append_escaped_byte(kYamlAscii, c, out);
      ++i;
      continue;
    }
    const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > t.size() || !is_valid_utf8(t.substr(i, len))) return std::nullopt;
    uint32_t cp = c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
    if (cp <= 0x9F) append_hex_escape(kHex2, cp, out);
    else if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF)
      append_hex_escape(kHex4, cp, out);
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
    } else if (use_raw && !n.raw.empty() &&
               (n.style == YamlNode::Style::single_quoted || n.style == YamlNode::Style::double_quoted)) {
      body = n.raw;
    } else {
      switch (n.style) {
        case YamlNode::Style::plain:
          // A plain scalar that was read as a string stood behind the non-specific tag "!".
          body = n.text.find('\n') == std::string::npos ? (n.quoted ? "! " : "") + n.text : quoted(n.text);
          break;
        case YamlNode::Style::any: body = !n.quoted || writes_plain(n.text) ? n.text : quoted(n.text); break;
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
          const char chomp = header.size() > 1 ? header[1] : '\0';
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

}  // namespace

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
