// The configuration's YAML tree: core-schema kinds, in-place edits, and a writer whose output reads back
// to the same values.
#include "base/yaml_tree.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmir {
namespace {

// On a parse error this records a test failure with the parser's message and returns a default
// YamlNode, so the test keeps running. Later lookups then see an empty node instead of crashing.
YamlNode parse_ok(std::string_view text) {
  auto r = parse_yaml(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : YamlNode{};
}

// Key texts are returned in stored order, which lets the tests check where yaml_set appends and
// where yaml_remove moves entries.
std::vector<std::string> keys(const YamlNode& map) {
  std::vector<std::string> out;
  for (const auto& [k, v] : map.entries) out.push_back(k.text);
  return out;
}

// Only true and false (in lower, capitalised or upper case) resolve as booleans. YAML 1.1 words
// like yes and off stay strings, and so does 1_000. Quoting, a block scalar or !!str forces a
// string, and !!float forces floating even on "1". An unknown tag such as !custom leaves the plain
// text to resolve normally, so 12 stays integer. An empty value is null.
TEST(YamlKinds, CoreSchemaResolution) {
  struct Case {
    const char* yaml;
    YamlKind kind;
  };
  const Case cases[] = {
      {"v: true", YamlKind::boolean},
      {"v: False", YamlKind::boolean},
      {"v: TRUE", YamlKind::boolean},
      {"v: yes", YamlKind::string},
      {"v: off", YamlKind::string},
      {"v: tRue", YamlKind::string},
      {"v: 12", YamlKind::integer},
      {"v: -5", YamlKind::integer},
      {"v: 0x1F", YamlKind::integer},
      {"v: 0o17", YamlKind::integer},
      {"v: 1_000", YamlKind::string},
      {"v: 1.5", YamlKind::floating},
      {"v: 1e3", YamlKind::floating},
      {"v: .5", YamlKind::floating},
      {"v: -.inf", YamlKind::floating},
      {"v: .NaN", YamlKind::floating},
      {"v: 1.", YamlKind::floating},
      {"v: e3", YamlKind::string},
      {"v: ~", YamlKind::null},
      {"v:", YamlKind::null},
      {"v: Null", YamlKind::null},
      {"v: '12'", YamlKind::string},
      {"v: \"true\"", YamlKind::string},
      {"v: !!str 12", YamlKind::string},
      {"v: !!float 1", YamlKind::floating},
      {"v: !custom 12", YamlKind::integer},
      {"v: |\n  12\n", YamlKind::string},
      {"v: [1]", YamlKind::sequence},
      {"v: {a: 1}", YamlKind::mapping},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    YamlNode root = parse_ok(c.yaml);
    const YamlNode* v = yaml_get(root, "v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(yaml_kind(*v), c.kind);
  }
}

// yaml_i64 accepts INT64_MIN but returns nullopt for 2^63, one past INT64_MAX; yaml_number still
// reads that value as a double. Hex 0xff gives 255. yaml_text answers only for strings, so the
// integer 1 gives nullopt, and yaml_number of the quoted '7' gives nullopt.
TEST(YamlKinds, TypedReads) {
  YamlNode root = parse_ok(
      "big: 9223372036854775808\nmin: -9223372036854775808\nhex: 0xff\nf: 2.5\ni: 1\nq: '7'\nb: True\nnan: .nan\n");
  EXPECT_EQ(yaml_i64(yaml_get(root, "big")), std::nullopt);
  EXPECT_EQ(yaml_i64(yaml_get(root, "min")), INT64_MIN);
  EXPECT_EQ(yaml_i64(yaml_get(root, "hex")), 255);
  EXPECT_EQ(yaml_i64(yaml_get(root, "f")), std::nullopt);
  EXPECT_EQ(yaml_number(yaml_get(root, "i")), 1.0);
  EXPECT_DOUBLE_EQ(*yaml_number(yaml_get(root, "big")), 9223372036854775808.0);
  EXPECT_EQ(yaml_number(yaml_get(root, "q")), std::nullopt);
  EXPECT_EQ(yaml_text(yaml_get(root, "q")), "7");
  EXPECT_EQ(yaml_text(yaml_get(root, "i")), std::nullopt);
  EXPECT_EQ(yaml_flag(yaml_get(root, "b")), true);
  EXPECT_TRUE(std::isnan(*yaml_number(yaml_get(root, "nan"))));
  EXPECT_EQ(yaml_get(root, "missing"), nullptr);
}

// Lookup matches only keys that resolve to strings. Plain 1 is an integer key and plain true a
// boolean key, so looking up "1" or "true" finds nothing, while the quoted '2' matches.
TEST(YamlTree, LookupMatchesTextKeysOnly) {
  YamlNode root = parse_ok("1: int key\n'2': text key\ntrue: flag key\n");
  EXPECT_EQ(yaml_get(root, "1"), nullptr);
  EXPECT_EQ(yaml_text(yaml_get(root, "2")), "text key");
  EXPECT_EQ(yaml_get(root, "true"), nullptr);
}

// yaml_set replaces an existing value at its position and appends a new key at the end.
// yaml_remove moves the last entry into the freed slot: removing b from a,b,c,d,e gives a,e,c,d.
// Removing the last entry just drops it, and a missing key changes nothing.
TEST(YamlTree, SetInPlaceOrAppendRemoveMovesLastEntry) {
  YamlNode m = parse_ok("a: 1\nb: 2\nc: 3\nd: 4\n");
  yaml_set(m, "b", YamlNode::string("x"));
  yaml_set(m, "e", YamlNode::integer(5));
  EXPECT_EQ(keys(m), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(yaml_text(yaml_get(m, "b")), "x");
  yaml_remove(m, "b");
  EXPECT_EQ(keys(m), (std::vector<std::string>{"a", "e", "c", "d"}));
  yaml_remove(m, "d");  // the last entry itself
  EXPECT_EQ(keys(m), (std::vector<std::string>{"a", "e", "c"}));
  yaml_remove(m, "zz");
  EXPECT_EQ(keys(m), (std::vector<std::string>{"a", "e", "c"}));
}

// In order, the bad documents are an unclosed flow sequence, a wrongly indented key, a second
// document, a duplicate key and an undefined alias. Each must fail with a non-empty message. An
// empty or comment-only document is not an error: it parses to a null node.
TEST(YamlTree, ParseFaults) {
  for (const char* bad : {"a: [1, 2\n", "a: 1\nb: 2\n  c: 3\n", "a: 1\n---\nb: 2\n", "a: 1\na: 2\n", "a: *nope\n"}) {
    SCOPED_TRACE(bad);
    auto r = parse_yaml(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
  }
  EXPECT_EQ(parse_ok("").type, YamlNode::Type::null);
  EXPECT_EQ(parse_ok("# only a comment\n").type, YamlNode::Type::null);
}

TEST(YamlTree, AliasBombIsRefused) {
  // Each level holds ten aliases of the previous one: 10^9 values once expanded.
  std::string doc = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // These are levels a1..a8, each listing ten aliases of the level before. Over a0's ten scalars
  // that makes 10^9 values, far past the limit named in the error text.
  for (int i = 1; i < 9; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    doc += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) doc += (k ? ", " : "") + prev;
    doc += "]\n";
  }
  auto r = parse_yaml(doc);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("more than a million"), std::string::npos);
}

// Every value here is a string that a careless writer could print plain and have read back as a
// boolean, number, null, alias, anchor, tag or directive. Scalars are mixed in with large, hex,
// special-float and tagged forms.
TEST(YamlTree, WriterRoundTripsValuesThatLookLikeOtherKinds) {
  const char* doc = R"(strings:
  t: "true"
  n: "123"
  nl: "null"
  e: ""
  tilde: "~"
  f: "1e3"
  hex: "0x1F"
  inf: ".inf"
  neg: "-5"
  yes_word: yes
  lead: " padded "
  colon: "a: b"
  hash: "x #y"
  multi: "line one\nline two"
  quote: "it's \"quoted\""
  backslash: "C:\\path\\"
  unicode: "模型 ✅"
  control: "bell\a"
  dash: "-"
  star: "*ref"
  amp: "&anchor"
  bang: "!tag"
  pct: "%x"
scalars:
  i: 42
  big: 99999999999999999999
  hx: 0x1F
  fl: 2.5
  ex: 1e-7
  nan: .nan
  ninf: -.inf
  b: FALSE
  nothing: ~
tagged:
  s: !!str 12
  c: !custom {a: 1}
  q: !!float 3
seq: [1, "2", three, {k: v}]
"quoted key": 1
7: seven
)";
  YamlNode tree = parse_ok(doc);
  auto written = write_yaml(tree);
  ASSERT_TRUE(written.ok()) << written.error();
  YamlNode back = parse_ok(written.value());
  auto again = write_yaml(back);
  ASSERT_TRUE(again.ok());
  // Writing the re-parsed tree must give the same bytes, so the writer is stable on its own
  // output. This catches a value that changes kind between passes.
  EXPECT_EQ(written.value(), again.value());
  // Spot checks through the typed readers: every value kept its kind.
  const YamlNode* s = yaml_get(back, "strings");
  ASSERT_NE(s, nullptr);
  // A value here comes from yaml_text only if it was read back as a string, which shows its
  // quoting kept it from resolving as another kind.
  for (const char* k : {"t", "n", "nl", "e", "tilde", "f", "hex", "inf", "neg", "yes_word", "dash"})
    EXPECT_TRUE(yaml_text(yaml_get(*s, k)).has_value()) << k;
  EXPECT_EQ(yaml_text(yaml_get(*s, "backslash")), "C:\\path\\");
  EXPECT_EQ(yaml_text(yaml_get(*s, "multi")), "line one\nline two");
  EXPECT_EQ(yaml_text(yaml_get(*s, "lead")), " padded ");
  EXPECT_EQ(yaml_text(yaml_get(*s, "unicode")), "模型 ✅");
  const YamlNode* sc = yaml_get(back, "scalars");
  EXPECT_EQ(yaml_i64(yaml_get(*sc, "i")), 42);
  EXPECT_EQ(yaml_i64(yaml_get(*sc, "hx")), 31);
  // A value beyond int64 still reads back as an integer, even though yaml_i64 would refuse it.
  EXPECT_EQ(yaml_kind(*yaml_get(*sc, "big")), YamlKind::integer);
  EXPECT_EQ(yaml_flag(yaml_get(*sc, "b")), false);
  EXPECT_EQ(yaml_kind(*yaml_get(*sc, "nothing")), YamlKind::null);
  const YamlNode* tg = yaml_get(back, "tagged");
  EXPECT_EQ(yaml_text(yaml_get(*tg, "s")), "12");
  EXPECT_EQ(yaml_get(*tg, "c")->tag, "!custom");
  EXPECT_EQ(yaml_number(yaml_get(*tg, "q")), 3.0);
  // The last entry's key is the plain 7, and it is still an integer after the round trip, so key
  // kinds survive as well as value kinds.
  EXPECT_EQ(yaml_kind(back.entries.back().first), YamlKind::integer);
}

// Values built in code have no original text, so the writer picks a spelling for each. 2.0 must
// come back as floating rather than integer, 1e-300 and infinity must come back exactly, and the
// string "false" must not read back as a boolean.
TEST(YamlTree, BuiltValuesWriteAsTheirKinds) {
  YamlNode m = YamlNode::mapping();
  yaml_set(m, "s", YamlNode::string("false"));
  yaml_set(m, "i", YamlNode::integer(-3));
  yaml_set(m, "whole", YamlNode::number(2.0));
  yaml_set(m, "tiny", YamlNode::number(1e-300));
  yaml_set(m, "inf", YamlNode::number(INFINITY));
  yaml_set(m, "b", YamlNode::flag(true));
  yaml_set(m, "empty", YamlNode::mapping());
  auto text = write_yaml(m);
  ASSERT_TRUE(text.ok());
  YamlNode back = parse_ok(text.value());
  EXPECT_EQ(yaml_text(yaml_get(back, "s")), "false");
  EXPECT_EQ(yaml_i64(yaml_get(back, "i")), -3);
  EXPECT_EQ(yaml_kind(*yaml_get(back, "whole")), YamlKind::floating);
  EXPECT_EQ(yaml_number(yaml_get(back, "whole")), 2.0);
  EXPECT_EQ(yaml_number(yaml_get(back, "tiny")), 1e-300);
  EXPECT_EQ(yaml_number(yaml_get(back, "inf")), INFINITY);
  EXPECT_EQ(yaml_flag(yaml_get(back, "b")), true);
  EXPECT_TRUE(yaml_get(back, "empty")->is_plain_mapping());
}

// When the input already matches the writer's layout, each scalar keeps its original text and
// style. This holds for plain YAML 1.1 words, dates, sexagesimal and old-octal spellings, quoted
// and block scalars with their chomping and indentation indicators, tags, nested lists and the
// "<<" key.
TEST(YamlTree, ScalarsReadFromAFileAreWrittenBackAsTheyWere) {
  // Already in the writer's own layout: every byte comes back, whatever the scalar's style or its
  // reading under YAML 1.1.
  const std::string doc =
      "feature: off\n"
      "restrict: no\n"
      "yes_word: Yes\n"
      "on_word: ON\n"
      "y: y\n"
      "sexagesimal: 1:20\n"
      "underscores: 1_000\n"
      "date: 2001-12-14\n"
      "stamp: 2001-12-14t21:59:43.10-05:00\n"
      "octal: 0o17\n"
      "old_octal: 017\n"
      "hex: 0x1F\n"
      "inf: .inf\n"
      "sci: 1e-05\n"
      "eq: =\n"
      "tilde: ~\n"
      "NULL: null key\n"
      "null_word: Null\n"
      "empty:\n"
      "single: 'it''s  '\n"
      "double: \"tab\\there \\u00e9 \\x85\"\n"
      "'quoted key': \"\"\n"
      "literal: |\n"
      "  line one\n"
      "    indented\n"
      "keep: |+\n"
      "  kept\n"
      "\n"
      "folded: >-\n"
      "  folded\n"
      "  text\n"
      "\n"
      "  paragraph\n"
      "leading_spaces: |2\n"
      "     four\n"
      "tagged: !!str 123\n"
      "custom: !thing x\n"
      "list:\n"
      "  - no\n"
      "  - 'off'\n"
      "  - a: 1\n"
      "    b: |\n"
      "      in a list\n"
      "  -\n"
      "    - nested\n"
      "empty_map: {}\n"
      "<<:\n"
      "  merged: on\n";
  YamlNode tree = parse_ok(doc);
  auto written = write_yaml(tree);
  ASSERT_TRUE(written.ok()) << written.error();
  // Exact byte equality: any restyling of an unchanged scalar fails here.
  EXPECT_EQ(written.value(), doc);
}

// Other layouts are normalised, while each scalar keeps its quoting. The BOM is dropped, flow
// collections become block form, a multi-line plain scalar folds to "one two", and deep
// indentation shrinks to two spaces. The explicit indicator is recomputed: content at indent 1
// with lines "  a" and " b" is rewritten at indent 2, so ">1" becomes ">2".
TEST(YamlTree, FlowCollectionsAndOtherLayoutsKeepEachScalarsForm) {
  YamlNode tree = parse_ok(
      "\xEF\xBB\xBFtop: {a: off, b: 'x', c: \"y\", d: [1_000, ~, null]}\n"
      "multi_line_plain: one\n  two\n"
      "multi_line_quoted: 'one\n  two'\n"
      "deep:\n        lit: |\n           x\n            y\n"
      "explicit: >1\n   a\n  b\n");
  auto written = write_yaml(tree);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written.value(),
            "top:\n  a: off\n  b: 'x'\n  c: \"y\"\n  d:\n    - 1_000\n    - ~\n    - null\n"
            "multi_line_plain: one two\n"
            "multi_line_quoted: 'one\n  two'\n"
            "deep:\n  lit: |\n    x\n     y\n"
            "explicit: >2\n    a\n   b\n");

  struct Case {
    const char* in;
    const char* out;
  };
  // With keep chomping and no final line break the value is "x" with no newline. No block scalar
  // ending in a written line break can hold that, so the writer uses a double-quoted string.
  const Case cases[] = {
      // A last line without a line break: clipping is stripping once the writer ends the line.
      {"a: |\n  x\n  y", "a: |-\n  x\n  y\n"},
      {"a: |+\n  x", "a: \"x\"\n"},
      // A value written as nothing stays nothing, whatever the next key is.
      {"a:\nnull: 1\nb:\n~: 2\n", "a:\nnull: 1\nb:\n~: 2\n"},
      {"a:\n~ b: 1\n? c\n:\nnull d: 2\n", "a:\n~ b: 1\nc:\nnull d: 2\n"},
      // An empty key behind a tag keeps a space before its colon.
      {"!!str : v\nk: !!null\n", "!!str : v\nk: !!null\n"},
      {"a: !!str\n\"b\": x\n", "a: !!str\n\"b\": x\n"},
      {"!<tag:example.com,2000:x#y> : v\n", "!<tag:example.com,2000:x#y> : v\n"},
      // An empty block scalar ends where its parent's next entry begins, not one indentation deeper.
      {"a:\n  f: |\n  g: 1\n", "a:\n  f: |\n  g: 1\n"},
      {"- f: >\n  g: 1\n- |\n- x\n", "- f: >\n  g: 1\n- |\n- x\n"},
      {"0  :\n ~:\n :\n f: |\n#~ :\n tne~r* ~:\n o~r*", "0:\n  ~:\n    ~:\n  f: |\n  tne~r* ~:\n  o~r*:\n"},
  };
  // Each output is also written again from its own parse and must not change, the same stability
  // check as the round-trip test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto out = write_yaml(parse_ok(c.in));
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out.value(), c.out);
    EXPECT_EQ(write_yaml(parse_ok(out.value())).value(), out.value());
  }
}

TEST(YamlTree, SettingTheSameValueKeepsTheScalarAsWritten) {
  // The kept-or-rewritten outcome per key shows when a set value keeps the existing scalar's text
  // and style and when that text is replaced.
  YamlNode m = parse_ok("t: 0.10\nu: 0.1\nname: 'x'\nword: off\nplain: gpt\n");
  yaml_set(m, "t", YamlNode::number(0.1));       // another spelling: rewritten
  yaml_set(m, "u", YamlNode::number(0.1));       // same text: kept
  yaml_set(m, "name", YamlNode::string("x"));    // kept in its quotes
  yaml_set(m, "word", YamlNode::string("off"));  // false for YAML 1.1: written as the string now set
  yaml_set(m, "plain", YamlNode::string("gpt"));
  auto written = write_yaml(m);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value(), "t: 0.1\nu: 0.1\nname: 'x'\nword: \"off\"\nplain: gpt\n");
}

// A new string is written plain only when both a core-schema and a YAML 1.1 reader would read it
// as that same string; otherwise it is double-quoted. Floats always get a fraction and a signed
// two-digit exponent, so 1e-05 becomes 1.0e-05. DEL, NEL, U+2028, U+2029, U+FFFE, control bytes
// and NUL are escaped, while ordinary non-ASCII text stays as is.
TEST(YamlTree, NewValuesAreWrittenInFormsBothReadersAgreeOn) {
  struct Case {
    YamlNode node;
    const char* text;
  };
  const Case cases[] = {
      {YamlNode::number(1e-05), "1.0e-05"},
      {YamlNode::number(1e21), "1.0e+21"},
      {YamlNode::number(2.0), "2.0"},
      {YamlNode::string("deepseek-chat"), "deepseek-chat"},
      {YamlNode::string("https://api.example.com/v1"), "https://api.example.com/v1"},
      {YamlNode::string("off"), "\"off\""},
      {YamlNode::string("y"), "\"y\""},
      {YamlNode::string("="), "\"=\""},
      {YamlNode::string("<<"), "\"<<\""},
      {YamlNode::string("1:20"), "\"1:20\""},
      {YamlNode::string("2001-12-14"), "\"2001-12-14\""},
      {YamlNode::string("1e-05"), "\"1e-05\""},
      {YamlNode::string("a: b"), "\"a: b\""},
      {YamlNode::string("\x7f\xc2\x85\xe2\x80\xa8\xe2\x80\xa9\xef\xbf\xbe\x01\t\"\\"),
       "\"\\x7F\\x85\\u2028\\u2029\\uFFFE\\x01\\t\\\"\\\\\""},
      {YamlNode::string(std::string("a\0b", 3)), "\"a\\0b\""},
      {YamlNode::string("模型 😀"), "\"模型 😀\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    YamlNode m = YamlNode::mapping();
    yaml_set(m, "v", c.node);
    auto written = write_yaml(m);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(written.value(), std::string("v: ") + c.text + "\n");
  }
  // A key too long for a YAML 1.1 reader's one-line keys is written as an explicit key.
  YamlNode m = YamlNode::mapping();
  yaml_set(m, std::string(1500, 'k'), YamlNode::integer(1));
  auto written = write_yaml(m);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value(), "? " + std::string(1500, 'k') + "\n: 1\n");
  // The explicit-key form must read back to the same key and be written the same way again.
  EXPECT_EQ(write_yaml(parse_ok(written.value())).value(), written.value());
}

TEST(YamlTree, NulCharacterIsAParseError) {
  // The length 12 is needed so the std::string keeps the NUL and the "y\n" after it. A plain C
  // string would stop at the NUL.
  auto r = parse_yaml(std::string("a: 1\nb: x\0y\n", 12));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "a NUL character at line 2 column 5");
  EXPECT_FALSE(parse_yaml(std::string("a: \"x\0\"\n", 8)).ok());
}

}  // namespace
}  // namespace velmir
