/*
 * Tests the typed readers of Args through one helper that turns every result into text, so a
 * single table covers all of them. Each case pairs a reader kind and an argument object with the
 * exact error expected, or an empty text when the value must be accepted; the cases cover missing
 * keys, wrong JSON types, integers out of range and nulls. Compile-time asserts check that Args
 * cannot be built from a temporary json. Two further tests check how string values are quoted in
 * errors and what record_text_field reports.
 */
#include "core/args.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace velmir {
namespace {

using nlohmann::json;

// Args reads its arguments in place: one built on a temporary would read a destroyed value.
static_assert(!std::is_constructible_v<Args, std::string, json>);
// The first assert asks about an rvalue json and this one about a const lvalue; both hold only
// when the temporary form is unavailable.
static_assert(std::is_constructible_v<Args, std::string, const json&>);

struct ArgCase {
  const char* kind;
  json args;
  std::string expected_error;  // empty: accepted
};

// args outlives a, which satisfies the rule the asserts above enforce.
Result<std::string> read(const char* kind, const json& args) {
  Args a("cmd", args);
  // Text results pass through unchanged; optional results become their JSON dump or "absent", so
  // optional_i32 given 5 yields "5" and given nothing yields "absent".
  auto as_text = [](auto r) -> Result<std::string> {
    if (!r) return make_error(r.error());
    if constexpr (std::is_same_v<std::decay_t<decltype(r.value())>, std::string>) {
      return r.value();
    } else {
      return r.value() ? json(*r.value()).dump() : std::string("absent");
    }
  };
  std::string k = kind;
  if (k == "text") return as_text(a.required_text("v"));
  if (k == "opt_text") return as_text(a.optional_text("v"));
  if (k == "count") return as_text(a.optional_count("v"));
  if (k == "i32") return as_text(a.optional_i32("v"));
  if (k == "i64") return as_text(a.optional_i64("v"));
  if (k == "number") return as_text(a.optional_number("v"));
  // Any other kind, including "flag", falls through to the boolean reader.
  return as_text(a.optional_flag("v"));
}

TEST(ArgsTest, ErrorTextsNameTheValueFoundAndTheKindExpected) {
  const std::string wrap = "invalid args `v` for command `cmd`: ";
  // The cases sit just past each limit: -2147483649 is one below the i32 minimum,
  // 18446744073709551615 is above the i64 maximum, and 3.0 keeps its ".0" so floats stay apart
  // from integers.
  const ArgCase cases[] = {
      {"text", json::object(), wrap + "command cmd missing required key v"},
      {"text", {{"v", 5}}, wrap + "invalid type: integer `5`, expected a string"},
      {"text", {{"v", -7}}, wrap + "invalid type: integer `-7`, expected a string"},
      {"text", {{"v", 2.5}}, wrap + "invalid type: floating point `2.5`, expected a string"},
      {"text", {{"v", 3.0}}, wrap + "invalid type: floating point `3.0`, expected a string"},
      {"text", {{"v", true}}, wrap + "invalid type: boolean `true`, expected a string"},
      {"text", {{"v", nullptr}}, wrap + "invalid type: null, expected a string"},
      {"text", {{"v", json::array()}}, wrap + "invalid type: sequence, expected a string"},
      {"text", {{"v", json::object()}}, wrap + "invalid type: map, expected a string"},
      {"text", {{"v", ""}}, ""},
      {"opt_text", json::object(), ""},
      {"opt_text", {{"v", nullptr}}, ""},
      {"opt_text", {{"v", false}}, wrap + "invalid type: boolean `false`, expected a string"},
      {"i32", {{"v", 3000000000LL}}, wrap + "invalid value: integer `3000000000`, expected i32"},
      {"i32", {{"v", -2147483649LL}}, wrap + "invalid value: integer `-2147483649`, expected i32"},
      {"i32", {{"v", 2147483647}}, ""},
      {"i32", {{"v", "x"}}, wrap + "invalid type: string \"x\", expected i32"},
      {"i32", {{"v", 2.5}}, wrap + "invalid type: floating point `2.5`, expected i32"},
      {"i64", {{"v", 18446744073709551615ULL}}, wrap + "invalid value: integer `18446744073709551615`, expected i64"},
      {"count", {{"v", -1}}, wrap + "invalid value: integer `-1`, expected usize"},
      {"count", {{"v", 0}}, ""},
      {"number", {{"v", 1}}, ""},
      {"number", {{"v", "1"}}, wrap + "invalid type: string \"1\", expected f64"},
      {"flag", {{"v", 1}}, wrap + "invalid type: integer `1`, expected a boolean"},
      {"flag", {{"v", nullptr}}, ""},
  };
  for (const auto& c : cases) {
    auto r = read(c.kind, c.args);
    // The trace names the kind and the arguments, so a failing case in the loop can be told apart.
    SCOPED_TRACE(std::string(c.kind) + " " + c.args.dump());
    if (c.expected_error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      // Stopping on an accepted value keeps the next line from reading an error out of a success.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.expected_error);
    }
  }
}

TEST(ArgsTest, StringValuesAreQuotedWithEscapes) {
  // Quotes, backslashes and newlines come back escaped inside double quotes, after the word
  // "string".
  EXPECT_EQ(describe_json_value(json("a\"b\\c\nd")), "string \"a\\\"b\\\\c\\nd\"");
}

TEST(ArgsTest, RecordFieldsReportMissingAndMistypedMembers) {
  json rec = {{"name", "x"}, {"description", 1}};
  EXPECT_EQ(record_text_field(rec, "name").value(), "x");
  // Record field errors carry no command prefix, unlike those from Args, and a missing field is
  // named in backticks.
  EXPECT_EQ(record_text_field(rec, "description").error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(record_text_field(rec, "examples").error(), "missing field `examples`");
}

}  // namespace
}  // namespace velmir
