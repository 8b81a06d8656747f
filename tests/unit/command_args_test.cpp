// A call's arguments read from their text: an object below the top level that repeats a member is
// marked wherever it sits, the top level keeps the last value.
#include <gtest/gtest.h>

#include "core/args.h"

namespace velmir {
namespace {

using nlohmann::json;

TEST(CommandArgsTest, MarksEveryNestedObjectThatRepeatsAMember) {
  json a = parse_command_args(R"({"k":1,"k":2,"a":{"x":1,"x":2,"y":3},"list":[{"u":1},{"v":1,"w":2,"v":3}],)"
                              R"("deep":{"b":{"c":1,"c":1}},"a/b~0":{"q":1,"q":2},"ok":{"m":{"n":1}}})");
  ASSERT_TRUE(a.is_object());
  EXPECT_EQ(a["k"], 2);
  EXPECT_EQ(duplicate_field(a["a"]), "x");
  EXPECT_EQ(a["list"][0], json({{"u", 1}}));
  EXPECT_EQ(duplicate_field(a["list"][1]), "v");
  ASSERT_TRUE(a["deep"].is_object());
  EXPECT_EQ(duplicate_field(a["deep"]["b"]), "c");
  EXPECT_EQ(duplicate_field(a["a/b~0"]), "q");
  EXPECT_EQ(a["ok"], json::parse(R"({"m":{"n":1}})"));
  EXPECT_EQ(duplicate_field(a["ok"]), std::nullopt);
  // What a repeated top-level member held before its last value is gone with it.
  json shadowed = parse_command_args(R"({"r":{"x":{"k":1,"k":2}},"r":{"x":{"m":1}}})");
  EXPECT_EQ(shadowed, json::parse(R"({"r":{"x":{"m":1}}})"));
  // A field read from a mark meets a map, not a string.
  EXPECT_EQ(invalid_type(a["a"], "a string"), "invalid type: map, expected a string");
}

TEST(CommandArgsTest, RefusesTextThatIsNotJsonOrTooDeep) {
  for (std::string bad : {std::string("{"), std::string("{\"a\":1}x"), std::string(600, '[') + std::string(600, ']')})
    EXPECT_TRUE(parse_command_args(bad).is_discarded()) << bad.substr(0, 20);
  EXPECT_EQ(parse_command_args(R"({"a":"é"})")["a"], "é");
}

}  // namespace
}  // namespace velmir
