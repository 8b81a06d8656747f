/*
 * Reads YAML text through yaml-cpp into an owned YamlNode tree and writes such a tree back out as
 * text. parse_yaml first counts documents with a no-op event handler, then loads the single
 * document and converts it with Converter, which caps the node count and depth and refuses
 * duplicate string keys. A scalar keeps its text, a quoted flag and its tag, and yaml_kind works
 * out its kind on demand from the core-schema rules here. The yaml_text, yaml_i64, yaml_number and
 * yaml_flag accessors convert a value only when its kind matches. write_yaml emits the tree,
 * parses the result back and compares the two with same_tree, falling back to quoting every
 * string.
 */
#include "commands/yaml_tree.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>

namespace velmir {
namespace {

// This prefix is stripped by both core_tag_kind and emit_tag; the rest of the tag names the kind,
// such as "int".
constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";
// Aliases are expanded into copies; this bounds what a small file full of aliases can grow into.
constexpr size_t kMaxNodes = 1'000'000;
// An alias inside its own anchor ("&a [*a]") nests without end; a configuration is never this deep.
constexpr size_t kMaxDepth = 512;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Empty input gives false, so a bare "0x" or a lone "-" does not count as a number.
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

// The octal and hex forms take no sign, so "-0x1A" falls through to the decimal test and fails
// there.
bool is_core_int(std::string_view s) {
  if (s.starts_with("0o")) return all_of(s.substr(2), [](char c) { return c >= '0' && c <= '7'; });
  if (s.starts_with("0x")) return all_of(s.substr(2), is_hex);
  return all_of(strip_sign(s), is_digit);
}

bool is_inf_word(std::string_view s) { return s == ".inf" || s == ".Inf" || s == ".INF"; }
bool is_nan_word(std::string_view s) { return s == ".nan" || s == ".NaN" || s == ".NAN"; }

// [-+]? ( \.[0-9]+ | [0-9]+ ( \.[0-9]* )? ) ( [eE] [-+]? [0-9]+ )?  or the inf and nan words.
bool is_core_float(std::string_view s) {
  // The inf words may carry a sign and the nan words may not: "-.inf" matches, while "-.nan" fails
  // here and again in the digit scan below.
  if (is_nan_word(s) || is_inf_word(strip_sign(s))) return true;
  s = strip_sign(s);
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  bool dot = i < s.size() && s[i] == '.';
  if (dot) {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // There must be digits on one side of the dot. "5." passes with one integer digit, ".5" passes
  // with one fraction digit, and "." or "e3" fail. Note that "12" also passes here, which is why
  // plain_scalar_kind tests for integers first.
  if (int_digits == 0 && frac_digits == 0) return false;
  if (int_digits == 0 && !dot) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    // An exponent marker needs at least one digit after it, so "1e" and "1e+" are rejected.
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Only these five core tags map to a kind. Any other tag, including other core ones, gives
// nullopt, and the scalar is then judged by its quoted flag and text.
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

// The text is read as an unsigned magnitude and then range-checked. "-9223372036854775808" has
// magnitude 2^63 and gives INT64_MIN, while the same digits without the sign give nullopt. A
// second sign, or trailing text, makes from_chars fail.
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
  // For example, ".5" becomes "0.5". The sign was already stripped above, since from_chars does
  // not accept a leading "+".
  if (text.starts_with(".")) text.insert(0, "0");
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // Overflowing text such as "1e999" becomes infinity, and the sign is applied afterwards.
  if (r.ec == std::errc::result_out_of_range) v = std::numeric_limits<double>::infinity();
  return negative ? -v : v;
}

// A big integer as a floating-point number (used where any number is accepted).
double integer_text_as_double(std::string_view s) {
  // Text outside the int64 range is accumulated digit by digit in a double, so
  // "18446744073709551616" gives about 1.8e19 at reduced precision. The expression (c | 0x20)
  // folds hex letters to lower case.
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

// to_chars gives the shortest text that reads back as the same double. ".0" is appended when that
// text has no dot or exponent, so 3.0 is written "3.0" and reads back as floating rather than
// integer.
std::string float_text(double v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v < 0 ? "-.inf" : ".inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Both counters are shared by the whole recursion over one document, so each Converter converts a
// single document.
struct Converter {
  size_t nodes = 0;
  size_t depth = 0;

  Status<> convert(const YAML::Node& in, YamlNode& out) {
    // nodes is counted before the depth check and never decremented, so the cap covers every node
    // converted, copies expanded from aliases included.
    if (++nodes > kMaxNodes) return make_error("the document expands to more than a million values");
    if (depth >= kMaxDepth) return make_error("the document nests deeper than 512 levels");
    ++depth;
    auto status = convert_here(in, out);
    --depth;
    return status;
  }

  Status<> convert_here(const YAML::Node& in, YamlNode& out) {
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
        return ok_status();
      case YAML::NodeType::Scalar:
        out.type = YamlNode::Type::scalar;
        out.text = in.Scalar();
        // A scalar tagged "!" is recorded as quoted, and yaml_kind then treats it as a string
        // whatever its text.
        out.quoted = tag == "!";
        out.tag = own_tag(true);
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
        // Only string-kind keys are checked for duplicates. The line and column come from the
        // library's zero-based mark, and 1 is added to each for the message.
        std::set<std::string> seen;
        for (const auto& kv : in) {
          out.entries.emplace_back();
          auto& [k, v] = out.entries.back();
          if (auto s = convert(kv.first, k); !s) return s;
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
  // Any text that the plain-scalar rules here would read as null, a boolean or a number must be
  // quoted. The empty string is null, so text is non-empty below.
  if (plain_scalar_kind(text) != YamlKind::string) return true;
  static const std::set<std::string_view> yaml11_words = {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO",
                                                          "on", "On", "ON", "off", "Off", "OFF"};
  if (yaml11_words.count(text)) return true;
  const char first = text[0];
  // Text that starts with a digit, sign or dot and uses only number-like characters, such as
  // "1:30", "1_000" or "0b101", is quoted because a YAML 1.1 reader may take it as a number.
  if (!(is_digit(first) || first == '+' || first == '-' || first == '.')) return false;
  for (char c : text)
    if (!(is_digit(c) || c == '_' || c == ':' || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-' ||
          is_hex(c) || c == 'x' || c == 'o' || c == 'b'))
      return false;
  return true;
}

// Core tags are written in their short secondary form, tags starting with "!" as local tags
// without that mark, and anything else verbatim.
void emit_tag(YAML::Emitter& e, const std::string& tag) {
  if (tag.empty()) return;
  if (tag.starts_with(kCoreTagPrefix)) e << YAML::SecondaryTag(tag.substr(kCoreTagPrefix.size()));
  else if (tag.starts_with("!")) e << YAML::LocalTag(tag.substr(1));
  else e << YAML::VerbatimTag(tag);
}

void emit(YAML::Emitter& e, const YamlNode& n, bool quote_all_strings) {
  emit_tag(e, n.tag);
  switch (n.type) {
    case YamlNode::Type::null:
      e << YAML::Null;
      return;
    case YamlNode::Type::scalar:
      if (yaml_kind(n) == YamlKind::string) {
        // A string with an explicit tag skips needs_quotes, since its tag already fixes how it
        // reads back.
        if (quote_all_strings || (n.tag.empty() && needs_quotes(n.text)))
          e << YAML::DoubleQuoted;
        e << n.text;
      } else if (yaml_kind(n) == YamlKind::null) {
        e << YAML::Null;
      } else {
        e << n.text;
      }
      return;
    case YamlNode::Type::sequence:
      e << YAML::BeginSeq;
      for (const auto& item : n.items) emit(e, item, quote_all_strings);
      e << YAML::EndSeq;
      return;
    case YamlNode::Type::mapping:
      e << YAML::BeginMap;
      for (const auto& [k, v] : n.entries) {
        e << YAML::Key;
        emit(e, k, quote_all_strings);
        e << YAML::Value;
        emit(e, v, quote_all_strings);
      }
      e << YAML::EndMap;
      return;
  }
}

// The comparison is order-sensitive: mapping entries are compared position by position, and
// scalars by exact text, so "1.0" and "1.00" differ.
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

// Emitter failures arrive either through good() or as exceptions, and both become error results. A
// final newline is appended to the text.
Result<std::string> emit_document(const YamlNode& root, bool quote_all_strings) {
  try {
    YAML::Emitter e;
    e.SetIndent(2);
    emit(e, root, quote_all_strings);
    if (!e.good()) return make_error(e.GetLastError());
    return std::string(e.c_str()) + "\n";
  } catch (const std::exception& ex) {
    return make_error(ex.what());
  }
}

}  // namespace

// quoted makes yaml_kind return string even for text such as "true" or "123".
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

// float_text writes NaN and infinities as the YAML words and keeps a dot on whole numbers.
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

// The order of tests matters, because "12" matches both the integer and the float rules. For
// example, "0x1F" is integer, "1.5e3" is floating and "yes" is string here.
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
  // A !!str or !!null tag fixes the kind whatever the text says. !!float also accepts integer
  // text, so "!!float 3" is floating. !!int and !!bool need the text to agree, so "!!int abc" is a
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
  // The quoted flag is consulted only when there is no recognised core tag.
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
    // Integers go through integer_text_as_double, so values outside the int64 range still give a
    // number here even though yaml_i64 returns nullopt for them.
    case YamlKind::integer: return integer_text_as_double(n->text);
    case YamlKind::floating: return parse_core_float(n->text);
    default: return std::nullopt;
  }
}

std::optional<bool> yaml_flag(const YamlNode* n) {
  if (!n || yaml_kind(*n) != YamlKind::boolean) return std::nullopt;
  // A boolean kind means the text is one of the six true or false spellings, so its first letter
  // is enough to decide.
  return n->text[0] == 't' || n->text[0] == 'T';
}

// This is a linear scan that returns the first match. Only string-kind keys match, so an integer
// key 1 is never found under "1".
const YamlNode* yaml_get(const YamlNode& map, std::string_view key) {
  if (map.type != YamlNode::Type::mapping) return nullptr;
  for (const auto& [k, v] : map.entries)
    if (yaml_kind(k) == YamlKind::string && k.text == key) return &v;
  return nullptr;
}

YamlNode* yaml_get(YamlNode& map, std::string_view key) {
  return const_cast<YamlNode*>(yaml_get(static_cast<const YamlNode&>(map), key));
}

// An existing key keeps its position and gets the new value; a missing key is appended with a
// quoted string key.
YamlNode& yaml_set(YamlNode& map, std::string_view key, YamlNode value) {
  if (YamlNode* existing = yaml_get(map, key)) {
    *existing = std::move(value);
    return *existing;
  }
  map.entries.emplace_back(YamlNode::string(std::string(key)), std::move(value));
  return map.entries.back().second;
}

void yaml_remove(YamlNode& map, std::string_view key) {
  for (size_t i = 0; i < map.entries.size(); ++i) {
    const auto& k = map.entries[i].first;
    if (yaml_kind(k) == YamlKind::string && k.text == key) {
      // The last entry is moved into the removed slot, so removing "a" from a, b, c leaves c, b.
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
    // The text is parsed a second time into a node tree, but only when exactly one document was
    // counted.
    if (documents == 1) doc = YAML::Load(owned);
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
  if (documents > 1) return make_error("the file holds more than one YAML document");
  YamlNode root;
  // Empty input, or input holding only comments, yields a default-constructed node rather than an
  // error.
  if (documents == 0) return root;
  try {
    Converter c;
    if (auto s = c.convert(doc, root); !s) return make_error(s.error());
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
  return root;
}

Result<std::string> write_yaml(const YamlNode& root) {
  // yaml-cpp picks plain or quoted spelling itself; check that it reads back the same, and quote every
  // string when it does not.
  for (bool quote_all : {false, true}) {
    auto text = emit_document(root, quote_all);
    if (!text) return text;
    // Reading the text back through parse_yaml also applies the node, depth and duplicate-key
    // limits to what was written.
    auto back = parse_yaml(text.value());
    if (back && same_tree(root, back.value())) return text;
  }
  return make_error("the written document does not read back to the same values");
}

}  // namespace velmir
