/*
 * Builds, classifies and edits the YamlNode tree that the reader fills and the writer prints.
 * yaml_kind settles a scalar's kind: a core-schema tag decides when the text fits it, a quoted
 * scalar is a string, and otherwise plain_scalar_kind matches the text against the core-schema
 * null, boolean, integer and float forms. The typed getters return nullopt unless that kind
 * matches, and lookups match only keys whose kind is string.
 */
#include "base/yaml/scalar_rules.h"
#include "base/yaml_tree.h"

namespace velmir {
namespace {

// The rules the reader, writer and tree share.
using namespace yaml_rules;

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
  // Quoted, so text such as "true" or "12" keeps the string kind.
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
  // float_text always holds a dot or a word, so 3.0 becomes "3.0" and reads back as floating, not
  // integer.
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
  // A core float tag on "12" gives floating; a core int tag on "1.5" does not fit and falls to
  // string.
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
  // Only the boolean words reach here, and just the true ones begin with 't' or 'T'.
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
    // A kept node keeps its tag, style and raw source, so the file's spelling survives.
    if (!keeps_as_written(*existing, value)) *existing = std::move(value);
    return *existing;
  }
  // The new key is a quoted string, so yaml_get finds it again whatever its text.
  map.entries.emplace_back(YamlNode::string(std::string(key)), std::move(value));
  return map.entries.back().second;
}

void yaml_remove(YamlNode& map, std::string_view key) {
  for (size_t i = 0; i < map.entries.size(); ++i) {
    const auto& k = map.entries[i].first;
    if (yaml_kind(k) == YamlKind::string && k.text == key) {
      // Only the first matching entry goes; the last entry takes its slot, so entry order changes.
      if (i + 1 != map.entries.size()) map.entries[i] = std::move(map.entries.back());
      map.entries.pop_back();
      return;
    }
  }
}

}  // namespace velmir
