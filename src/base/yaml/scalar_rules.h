#pragma once
// The rules the YAML reader, writer and tree share: the core schema's scalar kinds and numbers, when a
// new string must be quoted, and the layout of a scalar written over several lines. Not for use
// outside base/yaml; the public face is base/yaml_tree.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/yaml_tree.h"

namespace velmir::yaml_rules {

inline constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a plain scalar's text is a core-schema integer or float.
bool is_core_int(std::string_view s);
bool is_core_float(std::string_view s);
// The kind a core-schema tag ("tag:yaml.org,2002:int") names; nullopt for any other tag.
std::optional<YamlKind> core_tag_kind(const std::string& tag);
// A core-schema integer's value; nullopt outside 64 bits or when the text is no integer.
std::optional<int64_t> parse_core_int(std::string_view s);
// A core-schema float's value (out of range is infinity).
double parse_core_float(std::string_view s);
// A core-schema integer of any size as a double.
double integer_text_as_double(std::string_view s);
// A double as a float both YAML 1.1 and 1.2 read back as the same float.
std::string float_text(double v);

// True when a new string may be written plain: it reads as the same string under YAML 1.1 and 1.2.
bool writes_plain(std::string_view t);

// Lines after the first of a scalar written over several lines, indented under a collection at col.
std::string indent_continuations(std::string_view text, size_t col);
// A block scalar's header: indicator ('|' or '>'), an indentation digit when asked, the chomping sign.
std::string block_header(char indicator, char chomp, bool digit);
// True when a block scalar's lines need an indentation indicator (they begin with spaces).
bool block_needs_digit(std::string_view body);
// Appends a block scalar's lines indented under a key at column col (each line ends with a line break).
void append_block_lines(std::string& out, std::string_view body, size_t col);

}  // namespace velmir::yaml_rules
