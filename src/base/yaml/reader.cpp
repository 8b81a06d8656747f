#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "base/text.h"
#include "base/yaml/scalar_rules.h"
#include "base/yaml_tree.h"

namespace velmir {
namespace {

// The rules the reader, writer and tree share.
using namespace yaml_rules;

// Aliases are expanded into copies; this bounds what a small file full of aliases can grow into.
constexpr size_t kMaxNodes = 1'000'000;
// An alias inside its own anchor ("&a [*a]") nests without end; a configuration is never this deep.
constexpr size_t kMaxDepth = 512;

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

// The indentation of the first line from start that holds more than spaces; npos when there is none
// or it is not indented.
size_t first_content_indent(std::string_view s, size_t start) {
  for (size_t q = start; q < s.size();) {
    size_t e = s.find('\n', q);
    if (e == std::string_view::npos) e = s.size();
    std::string_view line = s.substr(q, e - q);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t sp = line.find_first_not_of(' ');
    if (sp != std::string_view::npos) return sp == 0 ? std::string_view::npos : sp;
    q = e + 1;
  }
  return std::string_view::npos;
}

// A block scalar's lines from start with indent spaces removed, up to the first line indented less;
// unterminated tells whether the last of them ends the text without a line break.
std::string block_body(std::string_view s, size_t start, size_t indent, bool& unterminated) {
  std::string body;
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
  return body;
}

// The indentation a block scalar's lines must exceed, for the header at p: the column of the key or the
// last indicator ("-", "?", ":") in front of it on its line, else the line's own indentation. Without it
// an empty block followed by its parent's next key took that key's lines for its own.
size_t block_parent_indent(std::string_view s, size_t p) {
  const size_t newline = p == 0 ? std::string_view::npos : s.rfind('\n', p - 1);
  const size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  size_t q = line_start;
  while (q < p && s[q] == ' ') ++q;
  size_t bound = q - line_start;
  while (q < p) {
    const bool indicator = (s[q] == '-' || s[q] == '?' || s[q] == ':') && (q + 1 == p || is_blank(s[q + 1]));
    bound = q - line_start;
    if (!indicator) break;  // a key: the mapping's indentation
    ++q;
    while (q < p && is_blank(s[q])) ++q;
  }
  return bound;
}

// A block scalar at p ("|", ">-", "|2+" ...) as header and lines without their indentation, when those
// read back as the expected value; empty otherwise.
std::string block_source(std::string_view s, size_t p, const std::string& expected, size_t& checks_left) {
  const size_t parent_indent = block_parent_indent(s, p);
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
  size_t first_indent = first_content_indent(s, start);
  // A first line not indented past the parent belongs to the parent: the block is empty.
  if (first_indent != std::string_view::npos && first_indent <= parent_indent) first_indent = std::string_view::npos;
  std::vector<size_t> candidates{first_indent};
  if (digit && first_indent != std::string_view::npos)
    for (size_t c = first_indent - 1; c > parent_indent && candidates.size() < 10; --c) candidates.push_back(c);

  for (size_t indent : candidates) {
    bool unterminated = false;  // the last line ends the file without a line break
    const std::string body = block_body(s, start, indent, unterminated);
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
  // Flow collections around the node being read: only inside one do ",", "]" and "}" end a word.
  size_t flow = 0;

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
      // A value's word is the whole scalar: nothing but blanks, then the line's end, a comment or (in a
      // flow collection) a flow indicator. A value written as nothing has the next token's position, and
      // that may be a key ("a:\nnull: 1") or a longer plain scalar that begins with the word ("~ ?", or
      // "~ ," outside a flow collection).
      const std::string_view enders = flow > 0 ? "\r\n,]}" : "\r\n";
      auto ends_value = [&](size_t i) {
        size_t q = i;
        while (q < source.size() && is_blank(source[q])) ++q;
        return q >= source.size() || enders.find(source[q]) != std::string_view::npos || (source[q] == '#' && q > i);
      };
      for (std::string_view word : {"~", "null", "Null", "NULL"}) {
        if (source.substr(p, word.size()) != word) continue;
        const size_t after = p + word.size();
        if (is_key ? after < source.size() && source[after] == ':' && ends_at(after + 1) : ends_value(after))
          out.raw = word;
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
    const bool in_flow = (in.IsMap() || in.IsSequence()) && in.Style() == YAML::EmitterStyle::Flow;
    ++depth;
    flow += in_flow;
    auto status = convert_here(in, out, is_key);
    flow -= in_flow;
    --depth;
    return status;
  }

  Status<> convert_here(const YAML::Node& in, YamlNode& out, bool is_key) {
    const std::string& tag = in.Tag();
    // "?" and "!" are the non-specific tags: no tag of the node's own.
    auto own_tag = [&]() -> std::string { return tag == "?" || tag == "!" ? std::string() : tag; };
    switch (in.Type()) {
      case YAML::NodeType::Null:
      case YAML::NodeType::Undefined:
        out.type = YamlNode::Type::null;
        out.tag = own_tag();
        note_source(in, out, is_key);
        return ok_status();
      case YAML::NodeType::Scalar:
        out.type = YamlNode::Type::scalar;
        out.text = in.Scalar();
        out.quoted = tag == "!";
        out.tag = own_tag();
        note_source(in, out, is_key);
        return ok_status();
      case YAML::NodeType::Sequence:
        out.type = YamlNode::Type::sequence;
        out.tag = own_tag();
        for (const auto& item : in) {
          out.items.emplace_back();
          if (auto s = convert(item, out.items.back()); !s) return s;
        }
        return ok_status();
      case YAML::NodeType::Map: {
        out.type = YamlNode::Type::mapping;
        out.tag = own_tag();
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

// CRLF and a lone CR as LF, as YAML reads every line break (the library and the rules above take
// only LF and CRLF): "language: zh\r" is "zh", and a file with CR line ends has its keys.
std::string line_feeds_only(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace

Result<YamlNode> parse_yaml(std::string_view raw) {
  const std::string normalised = raw.find('\r') == std::string_view::npos ? std::string() : line_feeds_only(raw);
  const std::string_view text = normalised.empty() ? raw : std::string_view(normalised);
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
  } catch (const YAML::DeepRecursion& e) {
    // The library's own text for this is "bad file".
    return make_error("the document nests too deeply at line " + std::to_string(e.mark.line + 1) + " column " +
                      std::to_string(e.mark.column + 1));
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

}  // namespace velmir
