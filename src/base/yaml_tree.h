#pragma once
// The agent's configuration as a YAML value tree: mappings keep their key order, scalars keep their
// text, whether they were quoted and how they were written, and kinds are resolved by the YAML 1.2 core
// schema (so "yes" and "on" are strings, "0x1F" is an integer). The agent itself reads the file as
// YAML 1.1, where "off" is false and "1_000" a number: the writer puts a scalar it read back exactly as
// it was written, and writes new strings so that both readings agree.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace velmir {

struct YamlEntry;

struct YamlNode {
  enum class Type { null, scalar, sequence, mapping };
  // How a scalar read from a file was written there; `any` for values built here.
  enum class Style : uint8_t { any, plain, single_quoted, double_quoted, literal, folded };
  Type type = Type::null;
  std::string text;     // scalar text as written (without quotes)
  bool quoted = false;  // a quoted or block scalar: always a string unless tagged otherwise
  std::string tag;      // empty when untagged; "tag:yaml.org,2002:str", "!custom", ...
  Style style = Style::any;
  // The scalar's own text in the file when the writer can put it back as it was: a one-line flow
  // scalar with its quotes ("~" or "" for a null), or a block scalar's header ("|-") and, after a line
  // break, its lines without their indentation. Empty otherwise.
  std::string raw;
  std::vector<YamlNode> items;
  std::vector<YamlEntry> entries;

  static YamlNode mapping();
  static YamlNode string(std::string s);
  static YamlNode integer(int64_t v);
  static YamlNode number(double v);
  static YamlNode flag(bool v);

  bool is_mapping() const { return type == Type::mapping; }
  // A mapping that carries no tag: the only kind of section the writer edits.
  bool is_plain_mapping() const { return type == Type::mapping && tag.empty(); }
};

// One key and its value. Not a std::pair: clang cannot instantiate a pair of a type that holds pairs of
// itself (the fuzz and sanitizer builds use clang).
struct YamlEntry {
  YamlNode first, second;
  YamlEntry() = default;
  YamlEntry(YamlNode key, YamlNode value) : first(std::move(key)), second(std::move(value)) {}
};

inline YamlNode YamlNode::mapping() { return YamlNode{Type::mapping}; }

enum class YamlKind { null, boolean, integer, floating, string, sequence, mapping };

// The kind of a value; a tag other than the core schema's is looked through.
YamlKind yaml_kind(const YamlNode& n);
// The kind a plain (unquoted, untagged) scalar of this text has.
YamlKind plain_scalar_kind(std::string_view text);

// Typed reads; nullopt when the value is missing or of another kind.
std::optional<std::string> yaml_text(const YamlNode* n);
std::optional<int64_t> yaml_i64(const YamlNode* n);  // integers outside 64 bits read as missing
std::optional<double> yaml_number(const YamlNode* n);
std::optional<bool> yaml_flag(const YamlNode* n);

// Mapping lookup by a text key (a key of another kind never matches).
const YamlNode* yaml_get(const YamlNode& map, std::string_view key);
YamlNode* yaml_get(YamlNode& map, std::string_view key);
// Replaces the value in place when the key exists, else appends it. A scalar that already holds the same
// value under both readings is left as it was written.
YamlNode& yaml_set(YamlNode& map, std::string_view key, YamlNode value);
// Removes the key by moving the mapping's last entry into its place.
void yaml_remove(YamlNode& map, std::string_view key);

// One YAML document; an empty text is a null document. The error describes the fault.
Result<YamlNode> parse_yaml(std::string_view text);
// One block-style document that parse_yaml reads back to the same tree; scalars read from a file are
// written as they were, new strings plain only when no YAML 1.1 or 1.2 reader could take them for
// anything else, otherwise in double quotes with every control or non-printable character escaped.
// kept_sources, when given, tells whether scalars were written from their kept source text (false when
// that text did not read back and every scalar was written from its value instead).
Result<std::string> write_yaml(const YamlNode& root, bool* kept_sources = nullptr);

}  // namespace velmir
